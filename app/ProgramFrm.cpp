/*
 * Builds the program's main window on top of the lister. The window holds a list of loggers with
 * report and logger-window buttons, and a lower row with language, history, contacts and exit.
 * Every text is registered in both languages with texts_, whose custom callbacks run again on a
 * change of language, and one of them rebuilds the list. List rows hold bare addresses of the
 * lister's devices, and selected_logger checks each one against the lister's current list before
 * anything acts on it. Lister signals and the window becoming active rebuild the view.
 */
#include "app/ProgramFrm.h"

#include "app/DeviceUSBLister.h"
#include "app/Icons.h"
#include "app/UserPrompts.h"
#include "text/StringTable.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {
namespace {

// The row's logger: its place in the lister's list is no identity, as loggers come and go.
constexpr int kDeviceRole = Qt::UserRole + 1;

// Registers the shared key's Russian and English texts for the button's "text" property, so the
// label follows the language; the parent owns the button.
QPushButton* shared_text_button(TWindowTable& texts, TStringId key, QWidget* parent, const char* name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    texts.text(button, "text", TSharedStringTable::text(key, LANG_RUSSIAN),
               TSharedStringTable::text(key, LANG_ENGLISH));
    return button;
}

} // namespace

TProgramFrm::TProgramFrm(TDeviceListerUsbFrm& lister, QWidget* parent)
    : QWidget(parent)
    , lister_(lister) {
    setObjectName(QStringLiteral("ProgramWindow"));
    setWindowTitle(QStringLiteral("Quellmark2"));
    setWindowIcon(application_icon());

    auto* heading = new QLabel(this);
    texts_.text(heading, "text", TSharedStringTable::text(IDS_MAIN_LOGGERS, LANG_RUSSIAN),
                TSharedStringTable::text(IDS_MAIN_LOGGERS, LANG_ENGLISH));
    loggers_ = new QListWidget(this);
    loggers_->setObjectName(QStringLiteral("Loggers"));
    loggers_->setIconSize(QSize(16, 16));
    loggers_->setMinimumSize(320, 160);
    // A reading the archive could keep nowhere is no footnote: it stands in the window until the program
    // ends.
    archive_trouble_ = new QLabel(this);
    archive_trouble_->setObjectName(QStringLiteral("ArchiveTrouble"));
    archive_trouble_->setWordWrap(true);
    archive_trouble_->setStyleSheet(QStringLiteral("color: #b00000"));
    // Hidden until show_archive_trouble finds lines to show.
    archive_trouble_->hide();
    report_ = shared_text_button(texts_, IDS_MAIN_REPORT, this, "Report");
    device_window_ = shared_text_button(texts_, IDS_MAIN_LOGGER_WINDOW, this, "LoggerWindow");
    logger_windows_ = new QCheckBox(this);
    logger_windows_->setObjectName(QStringLiteral("LoggerWindows"));
    texts_.text(logger_windows_, "text", TSharedStringTable::text(IDS_LOGGER_WINDOWS, LANG_RUSSIAN),
                TSharedStringTable::text(IDS_LOGGER_WINDOWS, LANG_ENGLISH));

    language_ = new QToolButton(this);
    language_->setObjectName(QStringLiteral("Language"));
    language_->setPopupMode(QToolButton::InstantPopup);
    language_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto* languages = new QMenu(language_);
    // One checkable item per language; choosing one passes its tag to the lister's N5Click.
    for (int tag : {LANG_RUSSIAN, LANG_ENGLISH}) {
        QAction* item = languages->addAction(flag_icon(tag), language_name(tag), this,
                                             [this, tag] { lister_.N5Click(tag); });
        // These object names are what the custom callback below matches to tick the current
        // language.
        item->setObjectName(tag == LANG_RUSSIAN ? "LanguageRussian" : "LanguageEnglish");
        item->setCheckable(true);
    }
    language_->setMenu(languages);
    // Runs on each change of language: the button's flag and label follow it, and only the
    // matching item stays checked.
    texts_.custom(language_, [this, languages](int language) {
        language_->setIcon(flag_icon(language));
        language_->setText(TSharedStringTable::text(IDS_LANGUAGE, language));
        for (QAction* item : languages->actions())
            item->setChecked(item->objectName() ==
                             QLatin1String(language == LANG_RUSSIAN ? "LanguageRussian" : "LanguageEnglish"));
    });
    history_ = shared_text_button(texts_, IDS_HISTORY, this, "History");
    contacts_ = shared_text_button(texts_, IDS_CONTACTS, this, "Contacts");
    contacts_->setIcon(contacts_icon());
    exit_ = shared_text_button(texts_, IDS_EXIT, this, "Exit");
    exit_->setIcon(exit_icon());

    auto* actions = new QHBoxLayout;
    actions->addWidget(report_);
    actions->addWidget(device_window_);
    actions->addStretch();
    actions->addWidget(logger_windows_);
    auto* program = new QHBoxLayout;
    for (QWidget* widget : std::initializer_list<QWidget*>{language_, history_, contacts_})
        program->addWidget(widget);
    program->addStretch();
    program->addWidget(exit_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(loggers_, 1);
    layout->addWidget(archive_trouble_);
    layout->addLayout(actions);
    layout->addSpacing(8);
    layout->addLayout(program);

    // Any change of row re-evaluates which buttons can act.
    connect(loggers_, &QListWidget::currentRowChanged, this, [this] { update_buttons(); });
    // Activating a row (double-click or Enter) opens the logger's window when the lister's setting
    // is on, and its report otherwise.
    connect(loggers_, &QListWidget::itemActivated, this,
            [this] { act_on_selected(lister_.show_device_windows()); });
    connect(report_, &QPushButton::clicked, this, [this] { act_on_selected(false); });
    connect(device_window_, &QPushButton::clicked, this, [this] { act_on_selected(true); });
    // The checkbox writes the setting; update_buttons blocks the checkbox's signals while it reads
    // the setting back, so the write never echoes.
    connect(logger_windows_, &QCheckBox::toggled, this,
            [this](bool on) { lister_.set_show_device_windows(on); });
    connect(history_, &QPushButton::clicked, this, [this] { lister_.ShowHistory(); });
    connect(contacts_, &QPushButton::clicked, this, [this] { lister_.ShowContacts(); });
    connect(exit_, &QPushButton::clicked, this, [this] { lister_.RequestExit(); });
    connect(&lister_, &TDeviceListerUsbFrm::loggers_changed, this, [this] { refresh(); });
    connect(&lister_, &TDeviceListerUsbFrm::archive_trouble_changed, this,
            [this] { show_archive_trouble(); });
    // A change of language shows the archive lines again.
    texts_.custom(archive_trouble_, [this](int) { show_archive_trouble(); });
    // The loggers' names and states carry words of the language ("in use by another program").
    texts_.custom(loggers_, [this](int) { refresh(); });
    texts_.attach();
    // The first fill; later fills come from the connections above.
    refresh();
}

void TProgramFrm::refresh() {
    // Taken before clear so the selection can survive the rebuild; it is only compared by address
    // afterwards, never dereferenced.
    const auto* kept = selected_logger();
    loggers_->clear();
    // Disconnected loggers first, then connected ones, each group in list order: as the tray menu has them.
    for (bool connected : {false, true}) {
        for (const auto& device : lister_.lister().devices()) {
            if (device->connected != connected)
                continue;
            auto* row = new QListWidgetItem(state_icon(device->tray_icon_index()), lister_.menu_text(*device),
                                            loggers_);
            // The address is kept as void* in the row, and selected_logger turns it back.
            row->setData(kDeviceRole, QVariant::fromValue(static_cast<void*>(device.get())));
            if (!device->connected)
                row->setFlags(row->flags() & ~Qt::ItemIsEnabled);
            if (device.get() == kept)
                loggers_->setCurrentItem(row);
        }
    }
    // With no loggers a single placeholder row without flags is shown: it cannot be selected, so
    // currentItem stays null and the buttons stay disabled.
    if (loggers_->count() == 0) {
        auto* none = new QListWidgetItem(QLatin1Char('(') + ids(IDS_82) + QLatin1Char(')'), loggers_);
        none->setFlags(Qt::NoItemFlags);
    } else if (loggers_->currentItem() == nullptr) {
        // With no kept selection the last enabled row is chosen, for example C in [disconnected A,
        // B, C]; with no enabled rows nothing is selected.
        for (int i = loggers_->count() - 1; i >= 0; --i)
            if (loggers_->item(i)->flags() & Qt::ItemIsEnabled) {
                loggers_->setCurrentRow(i);
                break;
            }
    }
    update_buttons();
}

void TProgramFrm::show_archive_trouble() {
    const QStringList lines = lister_.archive_trouble();
    // An empty list hides the label, and any lines show it.
    archive_trouble_->setText(lines.join(QLatin1Char('\n')));
    archive_trouble_->setVisible(!lines.isEmpty());
}

TDeviceUSB* TProgramFrm::selected_logger() const {
    const QListWidgetItem* row = loggers_->currentItem();
    if (row == nullptr)
        return nullptr;
    // The address is only compared here and never used until it turns up in the lister's list.
    auto* wanted = static_cast<TDeviceUSB*>(row->data(kDeviceRole).value<void*>());
    // Only a logger the lister still holds: the row may outlive it by a moment.
    for (const auto& device : lister_.lister().devices())
        if (device.get() == wanted)
            return device->connected ? wanted : nullptr;
    return nullptr;
}

void TProgramFrm::update_buttons() {
    // The report and window buttons act only on a connected, still-listed logger; history depends
    // on whether the lister has an archive.
    const bool chosen = selected_logger() != nullptr;
    report_->setEnabled(chosen);
    device_window_->setEnabled(chosen);
    const QSignalBlocker quiet(logger_windows_);
    logger_windows_->setChecked(lister_.show_device_windows());
    history_->setEnabled(lister_.has_archive());
}

void TProgramFrm::act_on_selected(bool device_window) {
    TDeviceUSB* device = selected_logger();
    // Nothing happens without an actionable logger.
    if (device == nullptr)
        return;
    if (device_window)
        lister_.PresentDevice(*device);
    else
        lister_.ProduceReport(*device);
}

void TProgramFrm::present() {
    // Refreshes first, so the list is current even when the window was hidden.
    refresh();
    // Sizing and centring on the primary screen happen only when the window is hidden; a visible
    // window keeps its place.
    if (!isVisible()) {
        adjustSize();
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
    // showNormal also brings back a minimized window before it is raised and focused.
    showNormal();
    raise();
    activateWindow();
}

void TProgramFrm::changeEvent(QEvent* event) {
    // A logger's state may have changed in its own window (a reset, a start) while this one stood behind:
    // the person coming back sees it as it is now.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        refresh();
    QWidget::changeEvent(event);
}

void TProgramFrm::closeEvent(QCloseEvent* event) {
    // With a tray icon the program is there to come back to; without one, the person chooses.
    if (lister_.tray_shown()) {
        event->accept(); // hidden: the program runs on
        return;
    }
    switch (user_prompts().ask_keep_running(this)) {
    case TUserPrompts::TKeepRunning::Keep:
        event->accept();
        return;
    case TUserPrompts::TKeepRunning::Cancel:
        event->ignore(); // a change of mind: the window stays as it was
        return;
    case TUserPrompts::TKeepRunning::Exit:
        // The close itself is refused; ending is left to the lister's exit request.
        event->ignore();
        lister_.RequestExit();
        return;
    }
}

} // namespace qm
