#include "app/UserPrompts.h"

#include "settings/AppConfig.h"
#include "text/StringTable.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

namespace qm {
namespace {

TUserPrompts* g_prompts = nullptr;
std::function<QScreen*()> g_dialog_screen;
// Set once the program ends: a dialog opened after that (a second logger's retry question, say) is answered
// as Cancel without being shown, since no loop would ever end it.
bool g_ending = false;

constexpr char kLastFolderKey[] = "ui/last_report_folder";

// Centres a dialog on a screen as it appears. A message box takes its final size only while it is being
// shown, after every size known before: it is centred again on each resize until it is on the screen.
class TCentreOnScreen : public QObject {
public:
    TCentreOnScreen(QWidget& dialog, QScreen* screen)
        : QObject(&dialog)
        , dialog_(dialog)
        , screen_(screen) {
        dialog.installEventFilter(this);
        centre();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &dialog_ && !placed_ &&
            (event->type() == QEvent::Show || event->type() == QEvent::Resize)) {
            centre();
            if (event->type() == QEvent::Show)
                QTimer::singleShot(0, this, [this] { placed_ = true; });
        }
        return false;
    }

private:
    void centre() {
        const QRect area = screen_->availableGeometry();
        dialog_.move(area.center() - QPoint(dialog_.width() / 2, dialog_.height() / 2));
    }
    QWidget& dialog_;
    QScreen* screen_;
    bool placed_ = false;
};

// A window that is kept off the screen, hidden, or none gives its dialog no place: centre it on the screen
// the person is looking at, the tray icon's. Every box so stands where the others do.
void place(QWidget& dialog, QWidget* parent) {
    if (parent != nullptr && parent->isVisible() && !parent->testAttribute(Qt::WA_DontShowOnScreen))
        return;
    QScreen* screen = g_dialog_screen ? g_dialog_screen() : nullptr;
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    dialog.adjustSize();
    new TCentreOnScreen(dialog, screen);
}

QMessageBox::StandardButton ask(QWidget* parent, const QString& text, QMessageBox::StandardButtons buttons,
                                QMessageBox::Icon icon = QMessageBox::Critical) {
    QMessageBox box(icon, ids(icon == QMessageBox::Critical ? IDS_ERROR : IDS_INFORMATION), text, buttons,
                    parent);
    if (g_ending)
        return QMessageBox::Cancel;
    place(box, parent);
    return QMessageBox::StandardButton(box.exec());
}

} // namespace

QString save_dialog_folder() {
    const QString last = user_preference(QLatin1String(kLastFolderKey));
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    // A documents folder that does not exist yet would send the dialog to the working folder.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
}

void remember_saved_file(const QString& path) {
    store_user_preference(QLatin1String(kLastFolderKey), QFileInfo(path).absolutePath());
}

void set_dialog_screen_source(std::function<QScreen*()> source) {
    g_dialog_screen = std::move(source);
}

void answer_dialogs_as_cancel_from_now() {
    g_ending = true;
    answer_open_dialogs_as_cancel();
}

void answer_open_dialogs_as_cancel() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog->isVisible())
            dialog->reject();
}

QString qt_file_filter(const QString& filter) {
    // The part before "|" already reads "Name (*.EXT)"; match either case of the extension.
    QString shown = filter.section(QLatin1Char('|'), 0, 0);
    const QString pattern = filter.section(QLatin1Char('|'), 1, 1);
    if (!pattern.isEmpty() && pattern.toLower() != pattern)
        shown.replace(pattern, pattern + QLatin1Char(' ') + pattern.toLower());
    return shown;
}

bool TDialogPrompts::ask_retry(QWidget* parent, const QString& text) {
    return ask(parent, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void TDialogPrompts::show_error(QWidget* parent, const QString& text) {
    ask(parent, text, QMessageBox::Ok);
}

void TDialogPrompts::show_info(QWidget* parent, const QString& text) {
    ask(parent, text, QMessageBox::Ok, QMessageBox::Information);
}

bool TDialogPrompts::ask_confirm(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, ids(IDS_CONFIRM), text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    if (g_ending)
        return false;
    place(box, parent);
    return box.exec() == QMessageBox::Yes;
}

TUserPrompts::TKeepRunning TDialogPrompts::ask_keep_running(QWidget* parent) {
    if (g_ending)
        return TKeepRunning::Cancel;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Quellmark2"), ids(IDS_KEEP_RUNNING_QUESTION),
                    QMessageBox::NoButton, parent);
    QPushButton* keep = box.addButton(ids(IDS_KEEP_RUNNING), QMessageBox::AcceptRole);
    QPushButton* exit = box.addButton(ids(IDS_EXIT), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(keep);
    // Escape, like the window's close box, is a change of mind: the window stays.
    box.setEscapeButton(cancel);
    place(box, parent);
    box.exec();
    if (box.clickedButton() == keep)
        return TKeepRunning::Keep;
    return box.clickedButton() == exit ? TKeepRunning::Exit : TKeepRunning::Cancel;
}

QString TDialogPrompts::save_file(QWidget* parent, const QString& proposed_name, const QString& filter,
                                  const QString& default_suffix) {
    if (g_ending)
        return QString();
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(qt_file_filter(filter));
    dialog.setDefaultSuffix(default_suffix);
    // Never the temporary folder the program runs from.
    dialog.setDirectory(save_dialog_folder());
    dialog.selectFile(proposed_name);
    // With two loggers handed in together, the title tells whose file this is.
    dialog.setWindowTitle(ids(IDS_SAVE_AS) + QStringLiteral(" — ") + proposed_name);
    // Modal to its window only: the tray menu, and its Exit, stay usable while the person chooses.
    dialog.setWindowModality(Qt::WindowModal);
    place(dialog, parent);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    const QString path = dialog.selectedFiles().front();
    remember_saved_file(path);
    return path;
}

QString TDialogPrompts::open_file(QWidget* parent, const QString& filter) {
    if (g_ending)
        return QString();
    return QFileDialog::getOpenFileName(parent, QString(), QString(), qt_file_filter(filter));
}

void TDialogPrompts::open_with_desktop(const QString& path) {
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        return;
    // The file is where the person asked for it: nothing failed that they could mend here.
    const QString suffix = QFileInfo(path).suffix().toUpper();
    const QString shown = QDir::toNativeSeparators(path);
    show_info(nullptr, suffix == QLatin1String("PDF") ? ids(IDS_REPORT_NOT_OPENED).arg(shown)
                                                      : ids(IDS_CANNOT_OPEN).arg(shown, suffix));
}

TUserPrompts& user_prompts() {
    static TDialogPrompts dialogs;
    return g_prompts != nullptr ? *g_prompts : dialogs;
}

void set_user_prompts(TUserPrompts* prompts) {
    g_prompts = prompts;
}

} // namespace qm
