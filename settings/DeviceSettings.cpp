/*
 * Builds and runs the tool window in which a logger's settings record is edited. The window keeps
 * a working copy record_ and loaded_, the copy last loaded or saved; any difference between them
 * counts as unsaved edits. Widget signals write into record_ through the unit conversions, except
 * while updating_ is set as code fills the widgets. refresh_all fills them in a fixed order that
 * ends with the zone rows. Each zone is a row with a range slider and its limits, and the normal
 * zone's row is moved in the layout to sit after row normal_index.
 */
#include "settings/DeviceSettings.h"

#include "app/UserPrompts.h"
#include "archive/Archivist.h"
#include "settings/Conversions.h"
#include "settings/Defaults.h"
#include "settings/RangeSlider.h"
#include "settings/SettingsFile.h"
#include "text/FileNames.h"
#include "text/StringTable.h"
#include "trips/TemperatureColour.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <map>
#include <string>

namespace qm {
namespace {

constexpr int kRadioWidth = 40;
constexpr int kSpinWidth = 64; // at the least

// Wide enough for the words "not limited" in either language beside the arrows.
int limit_spin_width(const QFontMetrics& metrics) {
    int widest = 0;
    for (int language : {LANG_RUSSIAN, LANG_ENGLISH})
        widest = std::max(widest, metrics.horizontalAdvance(TSharedStringTable::text(IDS_84, language)));
    // The 32 pixels leave room for the arrows: a widest text of 50 pixels gives 82, while a
    // shorter text still gets kSpinWidth.
    return std::max(kSpinWidth, widest + 32);
}
constexpr int kTypeWidth = 136;

QString one_decimal(double celsius) {
    return QString::asprintf("%.1f", celsius);
}

} // namespace

TLimitSpin::TLimitSpin(QWidget* parent)
    : QSpinBox(parent) {
    // Typing is refused, so a value changes only by stepping within the box's range.
    lineEdit()->setReadOnly(true);
    setAlignment(Qt::AlignRight);
}

QString TLimitSpin::textFromValue(int value) const {
    // When a hidden value is set and the box holds it, the not-limited text stands in place of the
    // number.
    return hidden_ && value == *hidden_ ? ids(IDS_84) : QSpinBox::textFromValue(value);
}

void TLimitSpin::refresh_text() {
    // Setting the same suffix makes the box format its value again, so textFromValue is asked anew
    // after the language or the hidden value has changed.
    setSuffix(suffix()); // the box writes its text anew
}

TSettingsFrm::TSettingsFrm(TDeviceUSB& device, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowCloseButtonHint)
    , device_(device)
    , record_(device.settings)
    , loaded_(device.settings) {
    // Computed before build(), because make_row and the headings take their widths from it.
    spin_width_ = limit_spin_width(fontMetrics());
    build();
    build_texts();
    texts_.attach();
    // The window opens on the General section, with the Zones section folded.
    expand_general(true);
}

TSettingsFrm::~TSettingsFrm() = default;

double TSettingsFrm::t_min() const {
    return lower_temperature_limit(record_.sensor);
}
double TSettingsFrm::step() const {
    return record_.sensor == kSensorExternal ? 1.0 : 0.5;
}
int TSettingsFrm::position_of(double celsius) const {
    // Counts whole steps above t_min(), truncated: 3.2 °C above t_min at a step of 0.5 gives
    // trunc(6.4) = 6.
    return int(std::trunc((celsius - t_min()) / step()));
}

TSettingsFrm::TZoneRow TSettingsFrm::make_row(int index, bool normal) {
    TZoneRow row;
    row.panel = new QWidget;
    // Object names tell the panels apart: Panel_Zone followed by the slot number for zone rows,
    // and Panel_Normal for the row made with index -1.
    row.panel->setObjectName(normal ? QStringLiteral("Panel_Normal")
                                    : QStringLiteral("Panel_Zone%1").arg(index));
    auto* layout = new QHBoxLayout(row.panel);
    layout->setContentsMargins(2, 1, 2, 1);
    row.radio = new QRadioButton;
    // arrange_rows sets every radio's checked state itself, and only the normal row's radio is
    // left checked.
    row.radio->setAutoExclusive(false);
    row.radio->setFixedWidth(kRadioWidth);
    row.slider = new TRangeSlider;
    row.slider->setMinimumWidth(200);
    row.band = new QLabel;
    row.band->setMinimumWidth(120);
    layout->addWidget(row.radio);
    layout->addWidget(row.slider, 1);
    layout->addWidget(row.band);
    if (!normal) {
        row.entries = new TLimitSpin;
        // One past each end of the entries range lets limits_changed see a step beyond it and wrap
        // it: -1 becomes 255 and 256 becomes 0.
        row.entries->setRange(-1, 256);
        row.entries->set_hidden_value(kEntriesNotLimited);
        row.hours = new TLimitSpin;
        // Hours and minutes likewise reach one past 999 and 59, so limits_changed can tell a step
        // up out of the not-limited display.
        row.hours->setRange(-1, 1000);
        row.minutes = new TLimitSpin;
        row.minutes->setRange(-1, 60);
        row.type = new QComboBox;
        for (QWidget* w : std::initializer_list<QWidget*>{row.entries, row.hours, row.minutes})
            w->setFixedWidth(spin_width_);
        row.type->setFixedWidth(kTypeWidth);
        layout->addWidget(row.entries);
        layout->addWidget(row.hours);
        layout->addWidget(row.minutes);
        layout->addWidget(row.type);
        // Each lambda captures its slot index, so one handler serves every row.
        connect(row.slider, &TRangeSlider::moved, this, [this, index] { slider_changed(index); });
        connect(row.radio, &QRadioButton::clicked, this, [this, index] { normal_clicked(index); });
        connect(row.entries, &QSpinBox::valueChanged, this, [this, index] { limits_changed(index, false); });
        connect(row.hours, &QSpinBox::valueChanged, this, [this, index] { limits_changed(index, true); });
        connect(row.minutes, &QSpinBox::valueChanged, this, [this, index] { limits_changed(index, true); });
        connect(row.type, &QComboBox::currentIndexChanged, this, [this, index](int type) {
            // Ignored while widgets are being filled and for slots past the threshold count; an
            // empty box's -1 is stored as 0.
            if (!updating_ && index < record_.threshold_count)
                record_.zones[index].counter_type = uint8_t(std::max(type, 0));
        });
    } else {
        // The normal zone has no limits; its thumbs follow its neighbours.
        auto* spacer = new QWidget;
        // Takes the place of the three limit boxes and the type box, so the normal row's slider
        // column lines up with the zone rows'.
        spacer->setFixedWidth(3 * spin_width_ + kTypeWidth + 3 * layout->spacing());
        layout->addWidget(spacer);
        // arrange_rows sets the normal slider's thumbs back onto rows normal_index and
        // normal_index + 1, undoing any drag.
        connect(row.slider, &TRangeSlider::moved, this, [this] { arrange_rows(); });
    }
    return row;
}

void TSettingsFrm::build() {
    auto* layout = new QVBoxLayout(this);
    general_heading_ = new QToolButton;
    zones_heading_ = new QToolButton;
    for (QToolButton* heading : {general_heading_, zones_heading_}) {
        heading->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        heading->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        QFont font = heading->font();
        font.setBold(true);
        heading->setFont(font);
    }
    connect(general_heading_, &QToolButton::clicked, this, [this] { expand_general(true); });
    connect(zones_heading_, &QToolButton::clicked, this, [this] { expand_general(false); });

    general_ = new QWidget;
    auto* general_layout = new QHBoxLayout(general_);
    auto* logger_box = new QGroupBox;
    logger_box->setObjectName("LoggerBox");
    auto* logger_form = new QFormLayout(logger_box);
    // Every box in the General section is a TLimitSpin, so typing is refused and the suffix
    // refresh in build_texts reaches these boxes too.
    auto spin = [](int minimum, int maximum) {
        auto* box = new TLimitSpin;
        box->setRange(minimum, maximum);
        return box;
    };
    period_ = spin(1, 255);
    max_dt_ = spin(0, 15);
    // These maxima hold only until period_changed sets the ones that depend on the period.
    dtdt_ = spin(0, 7680);
    delay_ = spin(0, 255);
    sensor_ = new QComboBox;
    zones_ = new QComboBox;
    // The items name zone counts 3 to 9. refresh_all picks index threshold_count - 2, so 7
    // thresholds show item 5, "8", and a choice goes back to set_zone_count as index + 3.
    for (int k = 3; k <= 9; ++k)
        zones_->addItem(QString::number(k));
    const char* logger_labels[] = {"PeriodLabel", "MaxDtLabel", "DtDtLabel"};
    QSpinBox* logger_spins[] = {period_, max_dt_, dtdt_};
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel;
        // Labels get only object names here; build_texts finds them by name and writes the words
        // of the language.
        label->setObjectName(QLatin1String(logger_labels[i]));
        logger_form->addRow(label, logger_spins[i]);
    }
    auto* device_box = new QGroupBox;
    device_box->setObjectName("DeviceBox");
    auto* device_form = new QFormLayout(device_box);
    const char* device_labels[] = {"SensorLabel", "DelayLabel", "ZonesLabel"};
    QWidget* device_controls[] = {sensor_, delay_, zones_};
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel;
        label->setObjectName(QLatin1String(device_labels[i]));
        device_form->addRow(label, device_controls[i]);
    }
    general_layout->addWidget(logger_box);
    general_layout->addWidget(device_box);

    zones_section_ = new QWidget;
    auto* zones_layout = new QVBoxLayout(zones_section_);
    // The headings stand over the rows' columns: the same margins and widths as a row.
    auto* headings = new QHBoxLayout;
    headings->setContentsMargins(2, 1, 2, 1);
    const char* heading_names[] = {"NormalHeading", "BandHeading",    "LimitsHeading", "EntriesHeading",
                                   "HoursHeading",  "MinutesHeading", "TypeHeading"};
    // Kept by name so that the headings can be placed into different layouts below.
    std::map<std::string, QLabel*> heading_labels;
    for (const char* name : heading_names) {
        auto* label = new QLabel(zones_section_);
        label->setObjectName(QLatin1String(name));
        label->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        label->setWordWrap(true);
        heading_labels[name] = label;
    }
    auto heading = [&heading_labels](const char* name) {
        return heading_labels.at(name);
    };
    heading("NormalHeading")->setFixedWidth(kRadioWidth + 56);
    heading("NormalHeading")->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    headings->addWidget(heading("NormalHeading"));
    headings->addWidget(heading("BandHeading"), 1);
    auto* limits = new QGridLayout;
    // The same spacing as the row layouts keeps each heading above its box.
    limits->setHorizontalSpacing(headings->spacing());
    limits->addWidget(heading("LimitsHeading"), 0, 0, 1, 3);
    for (int c = 0; c < 3; ++c) {
        QLabel* label = heading(c == 0 ? "EntriesHeading" : c == 1 ? "HoursHeading" : "MinutesHeading");
        label->setFixedWidth(spin_width_);
        limits->addWidget(label, 1, c);
    }
    headings->addLayout(limits);
    heading("TypeHeading")->setFixedWidth(kTypeWidth);
    headings->addWidget(heading("TypeHeading"));
    zones_layout->addLayout(headings);
    rows_layout_ = new QVBoxLayout;
    rows_layout_->setSpacing(0);
    // A row is made for every slot; zones_count_changed later hides the ones not in use.
    for (int i = 0; i < kZoneSlots; ++i) {
        rows_[std::size_t(i)] = make_row(i, false);
        rows_layout_->addWidget(rows_[std::size_t(i)].panel);
    }
    normal_ = make_row(-1, true);
    // Placed first for now; place_normal_row moves it after row normal_index.
    rows_layout_->insertWidget(0, normal_.panel);
    zones_layout->addLayout(rows_layout_);

    auto* buttons = new QHBoxLayout;
    auto* load = new QPushButton;
    load->setObjectName("Load");
    auto* save = new QPushButton;
    save->setObjectName("Save");
    reason_ = new QLineEdit;
    reason_->setObjectName("Reason");
    buttons->addWidget(reason_, 1);
    buttons->addWidget(load);
    buttons->addWidget(save);
    load_menu_ = new QMenu(this);
    load_menu_->addAction(QString(), this, [this] { LoadFromDevice(); })->setObjectName("FromDevice");
    load_menu_->addAction(QString(), this, [this] { LoadFromFile(); })->setObjectName("FromFile");
    load_menu_->addAction(QString(), this, [this] { LoadDefault(); })->setObjectName("Default");
    save_menu_ = new QMenu(this);
    // Kept so that update_in_device can enable or disable it.
    in_device_ = save_menu_->addAction(QString(), this, [this] { SaveToDevice(); });
    in_device_->setObjectName("InDevice");
    save_menu_->addAction(QString(), this, [this] { SaveToFile(); })->setObjectName("InFile");
    // The menus open below their buttons, never under the pointer: the second click of a double click
    // must not choose an item (the first one writes the logger).
    load->setMenu(load_menu_);
    save->setMenu(save_menu_);
    // Checked each time the menu opens, because the connection, the ownership and the record may
    // all have changed since the last edit.
    connect(save_menu_, &QMenu::aboutToShow, this, [this] { update_in_device(); });

    layout->addWidget(general_heading_);
    layout->addWidget(general_);
    layout->addWidget(zones_heading_);
    layout->addWidget(zones_section_);
    layout->addLayout(buttons);
    layout->addStretch(1);

    connect(period_, &QSpinBox::valueChanged, this, [this](int value) {
        if (updating_)
            return;
        // The stored max_dt and max_dtdt stay as they were; period_changed shows them anew at the
        // new period, so 5 periods read 5 minutes at period 1 and 10 at period 2.
        record_.period = uint8_t(value);
        period_changed();
    });
    connect(max_dt_, &QSpinBox::valueChanged, this, [this](int minutes) {
        if (updating_)
            return;
        // Rounds to whole periods: at period 2, 7 minutes stores 4. A refused value leaves the
        // record alone.
        if (const auto stored = max_dt_from_minutes(minutes, record_.period))
            record_.max_dt = *stored;
        // Shows the stored value back, 8 minutes in that case; the blocker stops this setValue
        // from coming back into this handler.
        const QSignalBlocker block(max_dt_);
        max_dt_->setValue(max_dt_to_minutes(record_.max_dt, record_.period));
    });
    connect(dtdt_, &QSpinBox::valueChanged, this, [this](int per_hour) {
        if (updating_)
            return;
        // The box's maximum is the period's limit, and a refused value leaves max_dtdt as it was.
        if (const auto stored = max_dtdt_from_per_hour(per_hour, record_.period))
            record_.max_dtdt = *stored;
    });
    connect(delay_, &QSpinBox::valueChanged, this, [this](int minutes) {
        if (!updating_)
            record_.start_delay = uint8_t(minutes);
    });
    connect(sensor_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (updating_ || index < 0)
            return;
        // Index 1 is External, as refresh_all maps it; sensor_changed then rescales every slider
        // to the new step and lower limit.
        record_.sensor = uint8_t(index);
        sensor_changed();
    });
    connect(zones_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (updating_ || index < 0)
            return;
        // Item index k stands for k + 3 zones.
        set_zone_count(record_, index + 3);
        zones_count_changed();
    });
}

void TSettingsFrm::build_texts() {
    texts_.custom(this, [this](int language) {
        // The spin boxes go first, so those showing the not-limited text switch to the new
        // language's words.
        for (TLimitSpin* spin : findChildren<TLimitSpin*>())
            spin->refresh_text();
        // Every language but English gets the Russian words.
        const bool en = language == LANG_ENGLISH;
        auto text = [this](const char* name, const char* ru, const char* eng, bool english) {
            if (auto* label = findChild<QLabel*>(QLatin1String(name)))
                label->setText(QString::fromUtf8(english ? eng : ru));
        };
        setWindowTitle((en ? QStringLiteral("Parameters") : QStringLiteral("Параметры")) +
                       QStringLiteral(" - ") + device_.serial_text());
        general_heading_->setText(en ? QStringLiteral("General") : QStringLiteral("Основные"));
        zones_heading_->setText(en ? QStringLiteral("Zones") : QStringLiteral("Зоны"));
        findChild<QGroupBox*>("LoggerBox")
            ->setTitle(en ? QStringLiteral("Logger:") : QStringLiteral("Логгер:"));
        findChild<QGroupBox*>("DeviceBox")
            ->setTitle(en ? QStringLiteral("Device:") : QStringLiteral("Устройство:"));
        text("PeriodLabel", "Период:", "Period:", en);
        text("MaxDtLabel", "Макс. dt:", "Max. dt:", en);
        text("DtDtLabel", "Макс. dT/dt:", "Max. dT/dt:", en);
        text("SensorLabel", "Сенсор:", "Sensor:", en);
        text("DelayLabel", "Задержка:", "Delay:", en);
        text("ZonesLabel", "Число зон:", "Zones count:", en);
        text("NormalHeading", "Нормальная зона", "Normal zone", en);
        text("BandHeading", "Термо- диапазон", "Thermo- band", en);
        text("LimitsHeading", "Ограничения", "Restrictions", en);
        text("EntriesHeading", "Входов", "Entries", en);
        text("HoursHeading", "Часов", "Hours", en);
        text("MinutesHeading", "Минут", "Minutes", en);
        text("TypeHeading", "Тип зоны", "Zone type", en);
        const QString minutes = en ? QStringLiteral(" min.") : QStringLiteral(" мин.");
        for (QSpinBox* box : {period_, max_dt_, delay_})
            box->setSuffix(minutes);
        dtdt_->setSuffix(en ? QStringLiteral(" ºС/hr.") : QStringLiteral(" ºС/час."));
        // Clearing and refilling the box changes its index; the blocker keeps record_.sensor
        // untouched while the old index is restored.
        const QSignalBlocker block(sensor_);
        const int sensor = sensor_->currentIndex();
        sensor_->clear();
        sensor_->addItems(en ? QStringList{"Internal", "External"} : QStringList{"Внутренний", "Внешний"});
        sensor_->setCurrentIndex(sensor);
        for (TZoneRow& row : rows_) {
            // The same for each row's type box, which would otherwise write counter_type.
            const QSignalBlocker block_type(row.type);
            const int type = row.type->currentIndex();
            row.type->clear();
            row.type->addItems(en ? QStringList{"Cumulative", "Resettable"}
                                  : QStringList{"Кумулятивный", "Сбрасываемый"});
            row.type->setCurrentIndex(type);
        }
        findChild<QPushButton*>("Load")->setText(en ? QStringLiteral("Load") : QStringLiteral("Загрузить"));
        findChild<QPushButton*>("Save")->setText(en ? QStringLiteral("Save") : QStringLiteral("Сохранить"));
        reason_->setPlaceholderText(TSharedStringTable::text(IDS_REASON, en ? LANG_ENGLISH : LANG_RUSSIAN));
        const std::pair<const char*, std::pair<const char*, const char*>> actions[] = {
            {"FromDevice", {"Из устройства", "From device"}},
            {"FromFile", {"Из файла", "From file"}},
            {"Default", {"По-умолчанию", "Default"}},
            {"InDevice", {"В устройство", "In device"}},
            {"InFile", {"В файл", "In file"}}};
        for (const auto& [name, words] : actions)
            findChild<QAction*>(QLatin1String(name))
                ->setText(QString::fromUtf8(en ? words.second : words.first));
        // The band labels carry the unit of the language.
        for (int i = 0; i < kZoneSlots; ++i)
            refresh_band(i);
        refresh_normal_band();
    });
}

void TSettingsFrm::expand_general(bool general) {
    // Only one section is shown at a time, and the heading arrows point down at the open one.
    general_->setVisible(general);
    zones_section_->setVisible(!general);
    general_heading_->setArrowType(general ? Qt::DownArrow : Qt::RightArrow);
    zones_heading_->setArrowType(general ? Qt::RightArrow : Qt::DownArrow);
    fit_height();
}

bool TSettingsFrm::general_expanded() const {
    // isHidden rather than isVisible: it gives the section's own state even while the window
    // itself is not shown.
    return !general_->isHidden();
}

void TSettingsFrm::fit_height() {
    // The sections' own layouts first: a row just hidden has not yet left their size hints.
    for (QWidget* section : {general_, zones_section_})
        section->layout()->activate();
    layout()->activate();
    // Both ways: the Zones section is the wider, and the window narrows again when it folds.
    resize(sizeHint());
}

void TSettingsFrm::ShowWindow() {
    // Each showing starts from the device's current record and drops edits left from before
    // without asking.
    record_ = device_.settings;
    loaded_ = record_;
    show();
    raise();
    activateWindow(); // the person opened it to work in it
    // Called after show(): slider_changed ends in update_in_device, which enables In device only
    // for a visible window.
    refresh_all();
    // The log's own record was refused: say why the window shows the defaults instead.
    if (device_.settings_problem)
        user_prompts().show_error(this, *device_.settings_problem);
}

void TSettingsFrm::refresh_all() {
    // updating_ keeps the handlers from writing the values being set back into record_. It is
    // cleared before period_changed and zones_count_changed, which set it themselves.
    updating_ = true;
    sensor_->setCurrentIndex(record_.sensor == kSensorExternal ? 1 : 0);
    sensor_->setEnabled(device_.info && (device_.info->hardware & kHardwareExternalSensor) != 0);
    delay_->setValue(record_.start_delay);
    period_->setValue(record_.period);
    updating_ = false;
    period_changed();
    updating_ = true;
    // Counts outside 2..8 are clamped to the box's seven items.
    zones_->setCurrentIndex(std::clamp<int>(record_.threshold_count, 2, 8) - 2);
    updating_ = false;
    zones_count_changed();
}

void TSettingsFrm::period_changed() {
    updating_ = true;
    // Maxima are set before values, so a new value is not cut to the old period's maximum.
    dtdt_->setMaximum(max_dtdt_per_hour_limit(record_.period));
    dtdt_->setValue(max_dtdt_to_per_hour(record_.max_dtdt, record_.period));
    // One arrow step is one period, and 15 periods is the most max_dt holds, so at period 3 the
    // box steps by 3 up to 45.
    max_dt_->setSingleStep(std::max<int>(record_.period, 1));
    max_dt_->setMaximum(15 * record_.period);
    max_dt_->setValue(max_dt_to_minutes(record_.max_dt, record_.period));
    updating_ = false;
}

void TSettingsFrm::zones_count_changed() {
    // Only slots_in_use rows take part; the rest are disabled and hidden.
    const int count = slots_in_use(record_);
    for (int i = 0; i < kZoneSlots; ++i) {
        TZoneRow& row = rows_[std::size_t(i)];
        row.panel->setEnabled(i < count);
        // The window ends below the last enabled row: the rows past it are left out of the layout.
        row.panel->setVisible(i < count);
        // The radios of the first and last rows in use stay disabled; with 7 rows in use, rows 1
        // to 5 can be clicked.
        row.radio->setEnabled(i < count && i != 0 && i != count - 1);
    }
    sensor_changed();
    fit_height();
}

void TSettingsFrm::sensor_changed() {
    updating_ = true;
    // The number of steps from t_min() up to the upper limit; all nine sliders, the normal one
    // included, share this track.
    const int top = int(std::trunc((kUpperTemperatureLimit - t_min()) / step()));
    for (TZoneRow* row :
         {&rows_[0], &rows_[1], &rows_[2], &rows_[3], &rows_[4], &rows_[5], &rows_[6], &rows_[7], &normal_})
        row->slider->set_range(0, top);
    // The normal row goes back to the top while the zone rows are refilled; place_normal_row puts
    // it in its place again.
    rows_layout_->removeWidget(normal_.panel);
    rows_layout_->insertWidget(0, normal_.panel);
    const int count = slots_in_use(record_);
    for (int i = 0; i < kZoneSlots; ++i) {
        TZoneRow& row = rows_[std::size_t(i)];
        const int position = position_of(threshold_celsius(record_, i));
        // Both thumbs start together at the threshold; arrange_rows then stretches the band to the
        // end of the track on the row's side.
        row.slider->set_positions(position, position);
        // Rows past the count in use show their entries as not limited.
        row.entries->setValue(i < count ? record_.zones[i].entries_allowed : kEntriesNotLimited);
        row.type->setCurrentIndex(record_.zones[i].counter_type == kCounterResettable ? 1 : 0);
        show_limits(i);
    }
    // Each thumb stands strictly below the one above it.
    for (int i = count - 2; i >= 0; --i) {
        TRangeSlider* slider = rows_[std::size_t(i)].slider;
        const int above = rows_[std::size_t(i + 1)].slider->upper();
        // Walking down from the top row in use makes a push cascade: with rows 3 and 4 both at
        // position 40, row 3 moves to 39, and then row 2 moves if it stands at 39 or above.
        if (slider->upper() >= above)
            slider->set_positions(above - 1, above - 1);
    }
    updating_ = false;
    // updating_ is cleared first, because place_normal_row calls slider_changed, which writes the
    // positions into record_.
    place_normal_row();
}

void TSettingsFrm::show_limits(int i) {
    TZoneRow& row = rows_[std::size_t(i)];
    // Rows past the count in use show as not limited, whatever their record holds.
    const uint16_t minutes =
        i < slots_in_use(record_) ? uint16_t{record_.zones[i].minutes_allowed} : kMinutesNotLimited;
    const bool not_limited = minutes == kMinutesNotLimited;
    // Not limited is shown as 999 h 59 min, with the not-limited text over both numbers.
    row.hours->set_hidden_value(not_limited ? std::optional<int>(999) : std::nullopt);
    row.minutes->set_hidden_value(not_limited ? std::optional<int>(59) : std::nullopt);
    // Blocked so that these setValue calls do not come back through limits_changed.
    const QSignalBlocker block_hours(row.hours);
    const QSignalBlocker block_minutes(row.minutes);
    row.hours->setValue(not_limited ? 999 : minutes / 60);
    row.minutes->setValue(not_limited ? 59 : minutes % 60);
    // Repainted even when the number did not change, since the hidden value and the text with it
    // may have.
    row.hours->update();
    row.minutes->update();
}

void TSettingsFrm::place_normal_row() {
    const int n = record_.normal_index;
    rows_layout_->removeWidget(normal_.panel);
    // Layout index n + 1 puts the normal row right after row n: with n = 2 the order is rows 0, 1,
    // 2, the normal row, then row 3.
    rows_layout_->insertWidget(n + 1, normal_.panel);
    arrange_rows();
    // Every slider position goes through the record's rules again.
    for (int i = 0; i < slots_in_use(record_); ++i)
        slider_changed(i);
}

void TSettingsFrm::arrange_rows() {
    const int n = record_.normal_index;
    updating_ = true;
    for (int i = 0; i < kZoneSlots; ++i) {
        TZoneRow& row = rows_[std::size_t(i)];
        const bool cold = i <= n;
        // The numbers run through the normal row: with n = 2, rows 0 to 2 are numbered 1 to 3, the
        // normal row 4, and row 3 is 5.
        row.radio->setText(QString::number(cold ? i + 1 : i + 2));
        row.radio->setChecked(false);
        // The threshold is the thumb shown so far; a row that changes sides takes it to its other thumb.
        const int threshold = row.slider->upper_shown() ? row.slider->upper() : row.slider->lower();
        row.slider->set_thumbs_shown(!cold, cold);
        // A cold row's band runs from the track's start up to its threshold, and a warm row's from
        // its threshold to the end.
        row.slider->set_positions(cold ? row.slider->minimum() : threshold,
                                  cold ? threshold : row.slider->maximum());
        refresh_band(i);
    }
    normal_.radio->setText(QString::number(n + 2));
    normal_.radio->setChecked(true);
    normal_.slider->set_thumbs_shown(true, true);
    // With the normal zone after the last slot there is no row n + 1, and the normal slider keeps
    // its positions.
    if (n < kZoneSlots - 1)
        normal_.slider->set_positions(rows_[std::size_t(n)].slider->upper(),
                                      rows_[std::size_t(n + 1)].slider->lower());
    normal_.slider->set_fill(QColor(192, 255, 192));
    refresh_normal_band();
    updating_ = false;
}

void TSettingsFrm::refresh_band(int i) {
    TZoneRow& row = rows_[std::size_t(i)];
    const double t = threshold_celsius(record_, i);
    const QString unit = ids(IDS_92);
    // Rows up to normal_index bound their zone from above and the others from below: a threshold
    // of 2.0 reads (-∞, 2.0) on a cold row and (2.0, +∞) on a warm one.
    row.band->setText(i <= record_.normal_index
                          ? QStringLiteral("(-∞, ") + one_decimal(t) + QLatin1Char(')') + unit
                          : QLatin1Char('(') + one_decimal(t) + QStringLiteral(", +∞)") + unit);
    // The fill is the colour that the threshold temperature gets for this sensor.
    const TRgb colour = temperature_colour(t, record_.sensor);
    row.slider->set_fill(QColor(colour.red, colour.green, colour.blue));
}

void TSettingsFrm::refresh_normal_band() {
    const int n = record_.normal_index;
    // With the default record, n = 2 gives the thresholds of slots 2 and 3, [2.0, 8.0].
    normal_.band->setText(
        QString::asprintf("[%.1f, %.1f]", threshold_celsius(record_, n), threshold_celsius(record_, n + 1)) +
        ids(IDS_92));
}

void TSettingsFrm::slider_changed(int i) {
    TZoneRow& row = rows_[std::size_t(i)];
    const bool cold = i <= record_.normal_index;
    // The hidden thumb stays at its end of the track.
    const int visible = cold ? row.slider->upper() : row.slider->lower();
    // Position to temperature: position 6 at a step of 0.5 is t_min + 3.0.
    set_threshold(record_, i, visible * step() + t_min());
    // Read back from the record, so the thumb shows what set_threshold kept rather than what was
    // dragged.
    const int position = position_of(threshold_celsius(record_, i));
    row.slider->set_positions(cold ? row.slider->minimum() : position,
                              cold ? position : row.slider->maximum());
    refresh_band(i);
    const int n = record_.normal_index;
    // Only rows n and n + 1 bound the normal zone, so only their moves move its slider.
    if (i == n || i == n + 1) {
        normal_.slider->set_positions(rows_[std::size_t(n)].slider->upper(),
                                      n + 1 < kZoneSlots ? rows_[std::size_t(n + 1)].slider->lower() : 0);
        refresh_normal_band();
    }
    // A slider move may make the record differ from the device's, or make it equal again.
    update_in_device();
}

void TSettingsFrm::move_slider(int i, int position) {
    TRangeSlider* slider = rows_[std::size_t(i)].slider;
    // Sets the shown thumb as a drag would, then takes the same path as a drag.
    if (i <= record_.normal_index)
        slider->set_positions(slider->minimum(), position);
    else
        slider->set_positions(position, slider->maximum());
    slider_changed(i);
}

void TSettingsFrm::normal_clicked(int i) {
    // A cold row i makes the normal zone follow row i - 1, and a warm row makes it follow row i:
    // with n = 2, clicking row 1 gives n = 0 and clicking row 4 gives n = 4.
    const int target = i <= record_.normal_index ? i - 1 : i;
    // Targets outside 0 .. threshold_count - 2 are ignored; place_normal_row still runs and puts
    // the checked radio back on the normal row.
    if (target >= 0 && target <= record_.threshold_count - 2)
        record_.normal_index = uint8_t(target);
    place_normal_row();
}

void TSettingsFrm::limits_changed(int i, bool from_time) {
    if (updating_ || i >= slots_in_use(record_))
        return;
    TZoneRow& row = rows_[std::size_t(i)];
    zone_limit_t& zone = record_.zones[i];
    if (!from_time) {
        int value = row.entries->value();
        // Wraps a step past either end: -1 becomes 255 and 256 becomes 0.
        value = value < 0 ? 255 : value > 255 ? 0 : value;
        zone.entries_allowed = uint8_t(value);
        const QSignalBlocker block(row.entries);
        row.entries->setValue(value);
        row.entries->update();
    } else if (zone.minutes_allowed == kMinutesNotLimited &&
               (row.hours->value() > 999 || row.minutes->value() > 59)) {
        zone.minutes_allowed = 0; // stepping up past "not limited" starts again at nothing
    } else {
        // Other edits become hours · 60 + minutes: 2 h 30 gives 150, 1 h with the minutes stepped
        // to -1 gives 59, and 999 h 60 gives 60000, which is not limited.
        zone.minutes_allowed = minutes_allowed_from_hours(row.hours->value(), row.minutes->value());
    }
    // The boxes are set again from the stored minutes, so 1 h -1 min shows as 0 h 59.
    show_limits(i);
    update_in_device();
}

int TSettingsFrm::row_place(const QWidget* panel) const {
    // The panel's index in the rows layout; QLayout gives -1 for a panel not in it.
    return rows_layout_->indexOf(const_cast<QWidget*>(panel));
}

bool TSettingsFrm::has_unsaved_edits() const {
    // Unsaved means the working record differs from the copy last loaded or saved.
    return !(record_ == loaded_);
}

bool TSettingsFrm::may_replace_edits() {
    // Asks only when there is something to lose.
    return !has_unsaved_edits() || user_prompts().ask_confirm(this, ids(IDS_DISCARD_EDITS_QUESTION));
}

void TSettingsFrm::take(const TParameters& record) {
    // Both copies take the record, so a fresh load has no unsaved edits.
    record_ = record;
    loaded_ = record;
    refresh_all();
}

bool TSettingsFrm::LoadFromDevice() {
    if (!may_replace_edits())
        return false;
    take(device_.settings);
    return true;
}

bool TSettingsFrm::LoadFromFile() {
    if (!may_replace_edits())
        return false;
    const QString path = user_prompts().open_file(this, QString::fromLatin1(kSettingsFileFilter));
    if (path.isEmpty())
        return false;
    const TSettingsFileRead read = read_settings_file(path);
    // Only a file that could not be opened or was refused is reported here; whether the record is
    // taken rests on read.loaded() alone.
    if (read.status == TSettingsFileRead::Status::OpenFailed ||
        read.status == TSettingsFileRead::Status::Refused)
        user_prompts().show_error(this, read.message);
    if (!read.loaded())
        return false;
    take(read.parameters);
    return true;
}

bool TSettingsFrm::LoadDefault() {
    if (!may_replace_edits())
        return false;
    QString problem;
    // The record is taken first, and any problem with it is shown after.
    take(device_.sound_first_log_settings(&problem));
    if (!problem.isEmpty())
        user_prompts().show_error(this, problem);
    // True once the person has agreed, even when a problem was shown.
    return true;
}

bool TSettingsFrm::SaveToDevice() {
    const QString reason = reason_->text().trimmed();
    // The reason is checked before the confirmation, so a missing reason costs no question.
    if (reason.isEmpty() && reason_required()) {
        user_prompts().show_error(this, ids(IDS_REASON_REQUIRED));
        return false;
    }
    const QString serial = device_.serial_text();
    if (!user_prompts().ask_confirm(this, ids(IDS_WRITE_SETTINGS_QUESTION).arg(serial)))
        return false;
    // The device's record before the write, so the archived entry lists what this write changed.
    const TParameters before = device_.settings;
    const bool taken = device_.WriteSettings(record_);
    // Archived whether or not the device took the record; the outcome goes with the entry.
    archive_change(serial, QStringLiteral("settings"), settings_changes(before, record_), reason, taken);
    // On failure the edits and the reason stay, so the write can be tried again.
    if (!taken)
        return false;
    loaded_ = record_;
    // The reason was this change's: the next one gets its own.
    reason_->clear();
    update_in_device();
    user_prompts().show_info(this, ids(IDS_SETTINGS_WRITTEN).arg(serial));
    return true;
}

bool TSettingsFrm::SaveToFile() {
    // The suggested file name comes from the device's serial.
    const QString path = user_prompts().save_file(this, safe_file_name(device_.serial_text()),
                                                  QString::fromLatin1(kSettingsFileFilter),
                                                  QString::fromLatin1(kSettingsFileExtension));
    if (path.isEmpty())
        return false;
    QString error;
    if (!write_settings_file(path, record_, &error)) {
        user_prompts().show_error(this, error);
        return false;
    }
    loaded_ = record_; // kept in the file: nothing is lost by loading another
    return true;
}

// In device needs an owned, connected device, a shown window and a record that differs from the
// device's.
bool TSettingsFrm::in_device_allowed() const {
    return device_.owner() && device_.connected && isVisible() && !(record_ == device_.settings);
}

void TSettingsFrm::update_in_device() {
    in_device_->setEnabled(in_device_allowed());
}

} // namespace qm
