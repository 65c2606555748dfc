/*
 * The radio window: a tree of radio loggers on the left, a chart of their readings on the right,
 * and below them the summary boxes and the clone and channel controls. It registers as the
 * engine's observer and reacts to its callbacks. PingReceived creates or updates a node, plots the
 * logger's queued points and may forward the newest reading to the telematics server;
 * ReportReceived adds a trip node; WakeupPeriodExpired marks silent loggers as out of touch; the
 * Fhss callbacks edit the title. Each TNode ties one logger to its tree item, chart series,
 * colour, telematics state and trips window. Closing stops the engine once and emits closing with
 * the Apply flag and the channel.
 */
#include "radio/RadioFrm.h"

#include "chart/ChartWidget.h"
#include "device/Clock.h"
#include "device/Device.h"
#include "device/DeviceUSB.h"
#include "radio/DeviceRadioLister.h"
#include "text/Formats.h"
#include "text/StringTable.h"
#include "text/WindowPlacement.h"
#include "trips/DeviceTrips.h"
#include "trips/TripTexts.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>

namespace qm {
namespace {

constexpr int kStateColumn = 0; // the colour, clicked to change it
constexpr int kTextColumn = 1;  // check box, state picture, name and temperature

// The logger as the window draws it, in grey tones: the state images are this picture recoloured.
QImage logger_picture() {
    // RGB32 has no alpha, so transparency is keyed later on the white background rather than
    // stored.
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(Qt::white); // the top-left pixel: what the state images leave transparent
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 40, 40), 1.5));
    painter.setBrush(QColor(200, 200, 200));
    painter.drawRoundedRect(QRectF(7.5, 3.5, 17, 25), 3, 3);
    painter.setBrush(QColor(250, 250, 250));
    painter.drawRect(QRectF(10.5, 7.5, 11, 7));
    painter.setBrush(QColor(90, 90, 90));
    painter.drawEllipse(QRectF(13.5, 18.5, 5, 5));
    painter.drawLine(QPointF(16, 3.5), QPointF(16, 0.5)); // the aerial
    return image;
}

// Each pixel becomes the colour scaled by the pixel's grey level; the top-left pixel's colour is left
// transparent.
QImage recoloured(const QImage& picture, const TRgb& colour) {
    QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    // Every pixel equal to the top-left one becomes fully transparent, whatever its position in
    // the picture.
    const QRgb transparent = picture.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            if (pixel == transparent) {
                line[x] = qRgba(0, 0, 0, 0);
                continue;
            }
            // The body's grey (200) takes the chart's colour exactly; lighter and darker parts follow.
            const int grey = int(0.322 * qRed(pixel) + 0.55 * qGreen(pixel) + 0.071 * qBlue(pixel));
            // Each channel is scaled by grey/200 and capped at 255, so parts brighter than the
            // reference grey may saturate.
            const auto tone = [grey](int c) { return std::min(255, grey * c / 200); };
            line[x] = qRgb(tone(colour.r), tone(colour.g), tone(colour.b));
        }
    }
    return image;
}

// Images 2..5 of the tree: the thermo-monitor state, with overlay 1 while the telematics has the node.
// The logger's picture beside it carries its chart colour; so that no one takes this for that colour, the
// state is a mark on a square (reset, OK, OK, violation), not a coloured dot.
QIcon monitor_image(uint8_t state, bool forwarding) {
    // Indexed by the low two bits of the state. States 1 and 2 share the tick drawing and differ
    // only in colour.
    static const QColor kStates[] = {QColor(150, 150, 150), QColor(40, 160, 60), QColor(230, 160, 20),
                                     QColor(210, 40, 40)};
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kStates[state & 3].darker(140), 1));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(1.5, 1.5, 12, 12), 2, 2);
    painter.setPen(QPen(kStates[state & 3], 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (state & 3) {
    case 0: // reset: nothing counted yet
        painter.drawLine(QPointF(4.5, 7.5), QPointF(10.5, 7.5));
        break;
    case 3: // violation
        painter.drawLine(QPointF(4.5, 4.5), QPointF(10.5, 10.5));
        painter.drawLine(QPointF(10.5, 4.5), QPointF(4.5, 10.5));
        break;
    default: // within its limits
        painter.drawPolyline(QPolygonF({QPointF(4, 7.5), QPointF(6.5, 10), QPointF(11, 4.5)}));
        break;
    }
    if (forwarding) { // overlay 1: an arrow out to the server
        painter.setPen(QPen(QColor(20, 60, 200), 2));
        painter.drawLine(QPointF(9, 14), QPointF(15, 8));
        painter.drawLine(QPointF(11, 8), QPointF(15, 8));
        painter.drawLine(QPointF(15, 8), QPointF(15, 12));
    }
    return QIcon(pixmap);
}

QString celsius(double value) {
    // One decimal place, followed by the unit text from the string table.
    return QString::number(value, 'f', 1) + ids(IDS_92);
}

QString local_clock(int64_t local_seconds) {
    return short_date(local_seconds) + QLatin1Char(' ') + clock_time(local_seconds);
}

} // namespace

QIcon TRadioFrm::state_image(int colour) {
    // Recoloured once, then shared by every node: a repaint only picks one.
    static const std::array<QIcon, kRadioColours> images = [] {
        const QImage picture = logger_picture();
        std::array<QIcon, kRadioColours> made;
        for (int c = 0; c < kRadioColours; ++c)
            made[std::size_t(c)] =
                QIcon(QPixmap::fromImage(recoloured(picture, kRadioPalette[std::size_t(c)])));
        return made;
    }();
    // The index is wrapped modulo the palette size, so a node's colour always picks one of the 20
    // icons.
    return images[std::size_t(colour) % kRadioColours];
}

TRadioFrm::TRadioFrm(TDeviceUSB& master, TRadioLogic& engine, TLocationReader read_location,
                     std::optional<TWialonEndpoint> server)
    : QWidget(nullptr, Qt::Tool)
    , master_(master)
    , engine_(engine)
    , read_location_(std::move(read_location))
    , server_(std::move(server)) {
    // The window outlives its closing, so that it can be opened again with its nodes and chart
    // intact.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Escape closes it as its close box does: without applying the channel.
    new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &QWidget::close);
    // build must come first: build_texts and the language callback find their widgets by object
    // name.
    build();
    build_texts();
    texts_.attach();
    setFixedSize(890, 474);
    // The window becomes the observer only once it is fully built, since callbacks may then arrive
    // at any time.
    engine_.set_observer(this);
}

TRadioFrm::~TRadioFrm() {
    // A closed window may be freed after its engine, which the device window frees with itself: from the
    // closing on, nothing here touches the engine or its radio loggers.
    if (!closed_)
        engine_.set_observer(nullptr);
    // Each trips window still alive (the pointer is not null) was made with this window as its
    // parent for browsing and is deleted here.
    for (const auto& node : nodes_)
        if (node->trips)
            delete node->trips.data();
}

void TRadioFrm::build() {
    auto* layout = new QHBoxLayout(this);
    tree_ = new QTreeWidget(this);
    tree_->setColumnCount(2);
    tree_->setHeaderHidden(true);
    tree_->setIconSize(QSize(16, 16));
    tree_->header()->setStretchLastSection(true);
    tree_->setColumnWidth(kStateColumn, 44);
    tree_->setFixedWidth(250);
    tree_->setRootIsDecorated(true);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(tree_);

    auto* right = new QVBoxLayout;
    chart_ = new TChartWidget(this);
    chart_->set_navigable(true);
    chart_->chart().left_title = QStringLiteral("ºС");
    chart_->chart().line_width = 3.0f;
    // The x values were shifted by the UTC offset when plotted, so flooring them gives local
    // seconds for the date and the clock.
    chart_->set_series_tip([this](std::size_t series, std::size_t point) {
        const TChartSeries& line = chart_->chart().series[series];
        const auto local = int64_t(std::floor(line.points[point].x));
        return line.name + QLatin1Char('\n') + short_date(local) + QLatin1Char('\n') +
               QStringLiteral("%1 • %2").arg(clock_time(local), celsius(line.points[point].y));
    });
    right->addWidget(chart_, 1);

    auto* boxes = new QGridLayout;
    // Beacon spans two grid columns and the others one each: Beacon takes columns 0–1, WithAlarm
    // 2, and so on up to Geolocation at 6. These object names are what refresh_counters and the
    // texts look up.
    const char* const kValues[] = {"Beacon", "WithAlarm", "WithViolation", "InTouch", "Total", "Geolocation"};
    int column = 0;
    for (const char* name : kValues) {
        auto* box = new QGroupBox(this);
        box->setObjectName(QStringLiteral("%1Box").arg(QLatin1String(name)));
        auto* inside = new QVBoxLayout(box);
        auto* value = new QLabel(box);
        value->setObjectName(QLatin1String(name));
        value->setAlignment(Qt::AlignCenter);
        inside->addWidget(value);
        boxes->addWidget(box, 0, column, 1, column == 0 ? 2 : 1);
        column += column == 0 ? 2 : 1;
    }
    findChild<QLabel*>("Beacon")->setText(QStringLiteral("—"));
    findChild<QLabel*>("Geolocation")->setText(QStringLiteral("—"));
    for (const char* name : {"WithAlarm", "WithViolation", "InTouch", "Total"})
        findChild<QLabel*>(name)->setText(QStringLiteral("0"));

    auto* clone = new QPushButton(this);
    clone->setObjectName("Clone");
    remote_monitor_ = new QCheckBox(this);
    remote_monitor_->setObjectName("RemoteMonitor");
    // Forwards need a server: without one in the settings there is nothing to turn on.
    remote_monitor_->setChecked(server_.has_value());
    auto* channel_label = new QLabel(this);
    channel_label->setObjectName("ChannelLabel");
    channel_ = new QSpinBox(this);
    // The range matches the clamp in Open; wrapping is off so the arrows stop at 1 and 25.
    channel_->setRange(1, 25);
    channel_->setWrapping(false);
    // Changed only by the arrows: the text cannot be typed.
    channel_->findChild<QLineEdit*>()->setReadOnly(true);
    auto* apply = new QPushButton(this);
    apply->setObjectName("Apply");
    auto* controls = new QHBoxLayout;
    controls->addWidget(clone);
    controls->addWidget(remote_monitor_);
    controls->addStretch(1);
    controls->addWidget(channel_label);
    controls->addWidget(channel_);
    controls->addWidget(apply);
    right->addLayout(boxes);
    right->addLayout(controls);
    layout->addLayout(right, 1);

    connect(clone, &QPushButton::clicked, this, [this] { Clone(); });
    connect(apply, &QPushButton::clicked, this, [this] { Apply(); });
    // Checking the box does nothing at once; only later pings forward. Unchecking clears every
    // node's forward id, so a forward that finishes later matches no node in forward_done.
    connect(remote_monitor_, &QCheckBox::toggled, this, [this](bool checked) {
        if (checked)
            return;
        for (const auto& node : nodes_) {
            node->telematics = TTelematics::None;
            node->forward = 0;
            paint(*node);
        }
    });
    // A click on the colour column cycles that logger's colour; clicks elsewhere do nothing here.
    connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int column) {
        for (const auto& node : nodes_)
            if (node->item == item && column == kStateColumn)
                next_colour(*node->logger);
    });
    // Only check-state edits on the text column change a series' visibility, and follow runs only
    // on a real change. Items changed in code are changed under a QSignalBlocker, so they do not
    // reach this handler.
    connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (column != kTextColumn)
            return;
        for (const auto& node : nodes_) {
            if (node->item != item)
                continue;
            const bool visible = item->checkState(kTextColumn) == Qt::Checked;
            if (chart_->chart().series[node->series].visible != visible) {
                chart_->chart().series[node->series].visible = visible;
                chart_->follow();
            }
        }
    });
    // Only children count, not the last child that carries the report button. The child's index is
    // the node index open_trip maps to a trip.
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        QTreeWidgetItem* parent = item->parent();
        if (parent == nullptr || tree_->itemWidget(item, kTextColumn) != nullptr)
            return;
        for (const auto& node : nodes_)
            if (node->item == parent)
                open_trip(*node->logger, parent->indexOfChild(item));
    });

    clone_dialog_ = new QDialog(this);
    clone_dialog_->setObjectName("CloneDialog");
    // Window-modal: it blocks this window only, and open() returns at once, so the timer keeps
    // polling progress.
    clone_dialog_->setWindowModality(Qt::WindowModal);
    auto* dialog_layout = new QGridLayout(clone_dialog_);
    auto* icon = new QLabel(clone_dialog_);
    icon->setPixmap(state_image(11).pixmap(32, 32));
    clone_label_ = new QLabel(clone_dialog_);
    clone_label_->setObjectName("CloneText");
    clone_label_->setMinimumWidth(260);
    clone_bar_ = new QProgressBar(clone_dialog_);
    clone_bar_->setRange(0, 100);
    auto* cancel = new QPushButton(clone_dialog_);
    cancel->setObjectName("CloneCancel");
    clone_done_ = new QPushButton(clone_dialog_); // "button 1": pressed by the dialog itself when done
    clone_done_->setObjectName("CloneDone");
    clone_done_->setVisible(false);
    dialog_layout->addWidget(icon, 0, 0, 2, 1);
    dialog_layout->addWidget(clone_label_, 0, 1);
    dialog_layout->addWidget(clone_bar_, 1, 1);
    dialog_layout->addWidget(cancel, 2, 1, Qt::AlignRight);
    connect(cancel, &QPushButton::clicked, clone_dialog_, &QDialog::reject);
    connect(clone_done_, &QPushButton::clicked, clone_dialog_, &QDialog::accept);
    // finished fires on both accept and reject, so every way out stops polling and withdraws the
    // clone offer.
    connect(clone_dialog_, &QDialog::finished, this, [this] { clone_closed(); });
    clone_timer_ = new QTimer(this);
    // The progress is polled every 100 ms; the engine's CloneProgress callback is not used for it.
    clone_timer_->setInterval(100);
    connect(clone_timer_, &QTimer::timeout, this, [this] { clone_tick(); });
}

void TRadioFrm::build_texts() {
    // Object names of the group boxes paired with their titles in both languages.
    const struct {
        const char* name;
        const char* russian;
        const char* english;
    } kBoxes[] = {
        {"BeaconBox", "Маячок:", "Beacon:"},
        {"WithAlarmBox", "С тревогой:", "With alarm:"},
        {"WithViolationBox", "С нарушением:", "With violation:"},
        {"InTouchBox", "На связи:", "In touch"},
        {"TotalBox", "Всего:", "Total:"},
        {"GeolocationBox", "Геолокация:", "Geolocation:"},
    };
    for (const auto& box : kBoxes)
        texts_.text(findChild<QGroupBox*>(box.name), "title", QString::fromUtf8(box.russian),
                    QString::fromUtf8(box.english));
    texts_.text(findChild<QPushButton*>("Clone"), "text", QStringLiteral("Клонировать"),
                QStringLiteral("Clone"));
    texts_.text(remote_monitor_, "text", QStringLiteral("Удаленный монитор"),
                QStringLiteral("Remote monitor"));
    // The tooltip is set only when no server is configured, to tell why forwards go nowhere.
    if (!server_)
        texts_.text(
            remote_monitor_, "toolTip",
            QStringLiteral(
                "Сервер телематики не задан: host в разделе [telematics] файла настроек программы"),
            QStringLiteral("No telematics server is set: host in the [telematics] section of the program's "
                           "settings file"));
    texts_.text(findChild<QLabel*>("ChannelLabel"), "text", QStringLiteral("Радиоканал:"),
                QStringLiteral("Radio channel:"));
    texts_.text(findChild<QPushButton*>("Apply"), "text", QStringLiteral("Применить"),
                QStringLiteral("Change"));
    texts_.text(clone_dialog_, "windowTitle", QStringLiteral("Клонирование"), QStringLiteral("Cloning"));
    texts_.text(findChild<QPushButton*>("CloneCancel"), "text", QStringLiteral("Отмена"),
                QStringLiteral("Cancel"));
    // Runs on every language switch: it rebuilds the caption and widths, then every text this
    // window composes itself.
    texts_.custom(this, [this](int language) {
        caption_ = TWindowTable::pick(language, QStringLiteral("Радио"), QStringLiteral("Radio"));
        // A box is never narrower than its title.
        for (auto* box : findChildren<QGroupBox*>())
            box->setMinimumWidth(box->fontMetrics().horizontalAdvance(box->title()) + 12);
        // The Beacon box holds the longest of its texts whole.
        auto* beacon = findChild<QLabel*>("Beacon");
        // The width is sized for a four-character name, the text of state 3 and a three-digit
        // count.
        beacon->setMinimumWidth(beacon->fontMetrics().horizontalAdvance(
            QStringLiteral("R104 : ") + monitor_state_text(3) + QStringLiteral(" # 999")));
        update_title();
        show_beacon(); // its state word in the new language
        // located_ is empty until the first ping, so the box keeps its dash until then.
        if (located_)
            findChild<QLabel*>("Geolocation")->setText(ids(*located_ ? IDS_80 : IDS_81));
        // TStringId(0) means no clone text has been set yet.
        if (clone_text_id_ != TStringId(0))
            clone_label_->setText(ids(clone_text_id_));
        for (const auto& node : nodes_)
            paint(*node);
    });
}

void TRadioFrm::show_beacon() {
    // A count of 0 means no beacon to show, and the box shows a dash.
    findChild<QLabel*>("Beacon")->setText(
        beacon_count_ == 0 ? QStringLiteral("—")
                           : beacon_name_ + QStringLiteral(" : ") + monitor_state_text(beacon_state_) +
                                 QStringLiteral(" # ") + QString::number(beacon_count_));
}

void TRadioFrm::update_title() {
    const QString old = windowTitle();
    const int mark = int(old.indexOf(QStringLiteral(" | ")));
    // The caption, the master's serial number and the channel are rebuilt. The hop mark and its
    // count of '*' from the old title are carried over, so a language switch does not drop them.
    QString title = QStringLiteral("%1 - %2:%3").arg(caption_, master_.serial_text()).arg(channel());
    if (mark >= 0)
        title +=
            QStringLiteral(" | ") + ids(IDS_85) + QString(int(old.count(QLatin1Char('*'))), QLatin1Char('*'));
    setWindowTitle(title);
}

int TRadioFrm::channel() const {
    return channel_->value();
}

QString TRadioFrm::value_text(const char* name) const {
    const auto* label = findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QString();
}

QString TRadioFrm::clone_text() const {
    return clone_label_->text();
}

void TRadioFrm::Open(const QWidget* over) {
    // The channel comes from the master's info, clamped to 1..25, or 1 when there is no info.
    channel_->setValue(std::clamp(int(master_.info ? master_.info->radio_channel : 1), 1, 25));
    update_title();
    // Until the first ping the chart shows the hour around now, over the range of a cold chain.
    if (!chart_->chart().fit_series()) {
        const double now = double(unix_now() + master_.utc_offset.count());
        TChart& chart = chart_->chart();
        chart.bottom_min = now - 1800;
        chart.bottom_max = now + 1800;
        chart.left_min = -20;
        chart.left_max = 10;
    }
    place_over(*this, over);
    show();
    raise();
    activateWindow();
    // The engine starts only after the window is shown, so its first callbacks find the window
    // visible.
    engine_.Start();
}

const TRadioFrm::TNode* TRadioFrm::node_of(const TDeviceRadio& logger) const {
    for (const auto& node : nodes_)
        if (node->logger == &logger)
            return node.get();
    return nullptr;
}

QToolButton* TRadioFrm::report_button(const TDeviceRadio& logger) const {
    const TNode* node = node_of(logger);
    // The button lives on the node's last child, so a node without children has none.
    if (node == nullptr || node->item->childCount() == 0)
        return nullptr;
    return qobject_cast<QToolButton*>(
        tree_->itemWidget(node->item->child(node->item->childCount() - 1), kTextColumn));
}

TRadioFrm::TNode& TRadioFrm::node_for(TDeviceRadio& logger) {
    for (const auto& node : nodes_)
        if (node->logger == &logger)
            return *node;
    // A new node takes the colour used least among the existing nodes, lowest index first.
    auto node = std::make_unique<TNode>();
    node->logger = &logger;
    std::vector<int> colours;
    for (const auto& other : nodes_)
        colours.push_back(other->colour);
    node->colour = choose_colour(colours);

    // Blocks itemChanged and the other signals while the item is set up and checked.
    QSignalBlocker quiet(tree_);
    node->item = new QTreeWidgetItem(tree_);
    node->item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    node->item->setCheckState(kTextColumn, Qt::Checked);
    (new QTreeWidgetItem(node->item))->setFlags(Qt::ItemIsEnabled);
    // A request made before the window was last closed still stands in the engine: the button shows it.
    attach_report_button(*node, logger.report_requested());
    node->item->setExpanded(true);

    TChartSeries series;
    series.name = logger.name_text();
    const TRgb rgb = kRadioPalette[std::size_t(node->colour)];
    series.colour = chart_rgb(rgb.r, rgb.g, rgb.b);
    // The index is taken before push_back, so it is the position of the new series.
    node->series = chart_->chart().series.size();
    chart_->chart().series.push_back(std::move(series));
    nodes_.push_back(std::move(node));
    return *nodes_.back();
}

void TRadioFrm::paint(TNode& node) {
    QSignalBlocker quiet(tree_);
    const TDeviceRadio& logger = *node.logger;
    // A logger with no points yet shows its name and the separator only.
    QString text = logger.name_text() + QStringLiteral(" : ");
    if (!logger.points.empty())
        text += celsius(logger.points.back().temperature);
    node.item->setText(kTextColumn, text);
    // The forwarding overlay stays while telematics is Running or Done.
    node.item->setIcon(kTextColumn,
                       monitor_image(logger.info->monitor_state, node.telematics != TTelematics::None));
    node.item->setIcon(kStateColumn, state_image(node.colour));
    node.item->setToolTip(kTextColumn, monitor_state_text(logger.info->monitor_state));
    QFont font = tree_->font();
    font.setBold(node.in_touch);
    node.item->setFont(kTextColumn, font);
    node.item->setForeground(kTextColumn, node.in_touch ? palette().color(QPalette::WindowText)
                                                        : palette().color(QPalette::Dark));
    // The last child holds the report button, so it is not a trip node. Example: with 3 trips and
    // 2 trip nodes, the children read "#2" and "#3", each with the local time of the trip's last
    // point.
    const int nodes = node.item->childCount() - 1;
    for (int i = 0; i < nodes; ++i) {
        const int index = trip_of_node(int(logger.trips.size()), nodes, i);
        if (index < 0)
            continue;
        const TExperiment& trip = *logger.trips[std::size_t(index)];
        const int64_t last = trip.points.empty() ? 0 : int64_t(trip.points.back().time);
        node.item->child(i)->setText(kTextColumn,
                                     QStringLiteral("#%1 [%2] %3")
                                         .arg(index + 1)
                                         .arg(is_violated(trip) ? QLatin1Char('x') : QLatin1Char('v'))
                                         .arg(local_clock(last + logger.utc_offset.count())));
    }
}

void TRadioFrm::regroup() {
    // stable_partition puts in-touch nodes first and keeps each group's order; the loop then moves
    // tree items until row i holds nodes_[i].
    std::stable_partition(nodes_.begin(), nodes_.end(), [](const auto& node) { return node->in_touch; });
    QSignalBlocker quiet(tree_);
    for (int i = 0; i < int(nodes_.size()); ++i) {
        QTreeWidgetItem* item = nodes_[std::size_t(i)]->item;
        if (tree_->indexOfTopLevelItem(item) == i)
            continue;
        // A moved item loses its widgets: the report button goes back on.
        const bool pressed = nodes_[std::size_t(i)]->logger->report_requested();
        // Expansion is saved before the item is taken out and set again after it is put back.
        const bool expanded = item->isExpanded();
        tree_->takeTopLevelItem(tree_->indexOfTopLevelItem(item));
        tree_->insertTopLevelItem(i, item);
        item->setExpanded(expanded);
        attach_report_button(*nodes_[std::size_t(i)], pressed);
    }
}

void TRadioFrm::attach_report_button(TNode& node, bool pressed) {
    auto* button = new QToolButton(tree_);
    button->setCheckable(true);
    // The state is set before toggled is connected, so showing a standing request does not call
    // set_report_requested again.
    button->setChecked(pressed);
    button->setArrowType(Qt::DownArrow);
    button->setFixedSize(22, 18);
    button->setObjectName("ReportButton");
    // A bare arrow says nothing by itself. Made after the window's texts were put on, it takes the language
    // now and follows later switches.
    const QString russian = QStringLiteral("Запросить отчёт");
    const QString english = QStringLiteral("Ask for its report");
    button->setToolTip(TWindowTable::pick(language_dispatcher().active_language(), russian, english));
    texts_.text(button, "toolTip", russian, english);
    tree_->setItemWidget(node.item->child(node.item->childCount() - 1), kTextColumn, button);
    connect(button, &QToolButton::toggled, this,
            [target = node.logger](bool on) { target->set_report_requested(on); });
}

void TRadioFrm::refresh_counters() {
    TRadioCounters counters;
    // The state comes from the logger's info, so the counts follow its latest ping.
    for (const auto& node : nodes_)
        counters.add(node->in_touch, node->logger->info->monitor_state);
    findChild<QLabel*>("Total")->setText(QString::number(counters.total));
    findChild<QLabel*>("InTouch")->setText(QString::number(counters.in_touch));
    findChild<QLabel*>("WithAlarm")->setText(QString::number(counters.with_alarm));
    findChild<QLabel*>("WithViolation")->setText(QString::number(counters.with_violation));
}

void TRadioFrm::WakeupPeriodExpired(uint8_t) {
    // The master's period in minutes, in seconds: 5 gives 300, so a logger whose newest point is
    // 301 s old drops out of touch. Loggers with no points are not changed.
    const int64_t period = int64_t(master_.settings.period) * 60;
    const int64_t now = unix_now();
    for (const auto& node : nodes_) {
        const point_vector_t& points = node->logger->points;
        if (node->in_touch && !points.empty() && now - int64_t(points.back().time) > period) {
            node->in_touch = false;
            paint(*node);
        }
    }
    // regroup and the counters run on every expiry, even when no node changed.
    regroup();
    refresh_counters();
}

void TRadioFrm::FhssStarted() {
    // The first call adds " | " and the text; each hop after it adds a '*'.
    setWindowTitle(title_with_hop(windowTitle()));
}

void TRadioFrm::FhssHop() {
    setWindowTitle(title_with_hop(windowTitle()));
}

void TRadioFrm::FhssStopped() {
    // Cuts the title at the first " | ", dropping the mark and all its stars.
    setWindowTitle(title_without_hop(windowTitle()));
}

void TRadioFrm::PingReceived(TDeviceRadio& sender, const TPing& ping) {
    // A beacon only updates the Beacon box: it creates no node and plots nothing.
    if (ping.beacon) {
        // The count goes on while the box shows this logger, and starts again at 1 for another.
        beacon_count_ = sender.name_text() == beacon_name_ ? beacon_count_ + 1 : 1;
        beacon_name_ = sender.name_text();
        beacon_state_ = ping.monitor_state;
        show_beacon();
        return;
    }
    // The logger the box shows is a beacon no more (cloned and started, say): the box does not keep an old
    // state beside its readings.
    if (sender.name_text() == beacon_name_) {
        beacon_name_.clear();
        beacon_count_ = 0;
        show_beacon();
    }
    TNode& node = node_for(sender);
    // Regrouping and counting are done only when a logger comes back into touch.
    if (!node.in_touch) {
        node.in_touch = true;
        regroup();
        refresh_counters();
    }
    std::optional<point_t> newest;
    TChartSeries& series = chart_->chart().series[node.series];
    // points_to_plot is newest first, so popping from the back plots the oldest first. Each
    // point's x is local seconds, and source is its index in the series.
    while (!sender.points_to_plot.empty()) {
        const point_t point = sender.points_to_plot.back();
        sender.points_to_plot.pop_back();
        TChartPoint plotted;
        plotted.x = double(int64_t(point.time) + sender.utc_offset.count());
        plotted.y = point.temperature;
        plotted.source = series.points.size();
        series.points.push_back(plotted);
        newest = point;
    }
    // The chart follows once per ping, and only when something was plotted.
    if (newest)
        chart_->follow();
    const int period = master_.settings.period;
    // Without a location reader the fix is empty and the Geolocation box shows the not-located
    // text.
    const std::optional<TLocationFix> fix = read_location_ ? read_location_(period) : std::nullopt;
    located_ = fix.has_value();
    findChild<QLabel*>("Geolocation")->setText(ids(*located_ ? IDS_80 : IDS_81));
    // A ping that brought nothing new is not forwarded: the server would get one reading twice.
    if (remote_monitor_->isChecked() && newest)
        forward(node, *newest, fix);
    paint(node);
}

void TRadioFrm::forward(TNode& node, const point_t& newest, const std::optional<TLocationFix>& fix) {
    // Each forward gets a new id, stored in its node, so an older forward of the same node that
    // finishes later matches no node.
    const uint64_t id = ++forwards_;
    node.forward = id;
    node.telematics = TTelematics::Running;
    // Without a server in the settings the forward has nowhere to go, and fails as one that gets no answer.
    const TWialonEndpoint endpoint = server_.value_or(TWialonEndpoint{QString(), 20332});
    TWialonMonitor* monitor = TWialonMonitor::start(radio_reading(*node.logger, newest, fix), endpoint, this,
                                                    [this](TWialonMonitor& done) { forward_done(done); });
    monitor->setProperty("forward", QVariant::fromValue<qulonglong>(id));
}

void TRadioFrm::forward_done(TWialonMonitor& monitor) {
    // After closing, results are ignored: the nodes' loggers belong to an engine that may be gone.
    if (closed_)
        return;
    const uint64_t id = monitor.property("forward").toULongLong();
    for (const auto& node : nodes_) {
        if (node->forward != id)
            continue;
        // Success leaves the node as it is apart from the Done state, so the overlay stays; a
        // failure clears the state and repaints without the overlay.
        if (monitor.success()) {
            node->telematics = TTelematics::Done;
        } else {
            node->telematics = TTelematics::None;
            node->forward = 0;
            paint(*node);
        }
    }
}

void TRadioFrm::ReportReceived(TDeviceRadio& logger) {
    TNode& node = node_for(logger);
    if (QToolButton* button = report_button(logger)) {
        // Signals are blocked so that unchecking the button does not call set_report_requested
        // again.
        QSignalBlocker quiet(button); // the engine has already cleared the request
        button->setChecked(false);
    }
    // The newest trip's node is added, then all trip labels are repainted, and an open trips
    // window reloads.
    add_trip_node(node, int(logger.trips.size()) - 1);
    paint(node);
    if (node.trips)
        node.trips->TripsChanged();
}

void TRadioFrm::add_trip_node(TNode& node, int index) {
    QSignalBlocker quiet(tree_);
    auto* trip = new QTreeWidgetItem;
    trip->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    trip->setForeground(kTextColumn, palette().color(QPalette::Dark));
    // Clamped so the node goes before the button child. Example: a window opened again with 4
    // trips and no trip nodes gets index 3, which is clamped to 0.
    node.item->insertChild(std::min(index, node.item->childCount() - 1), trip);
}

void TRadioFrm::next_colour(const TDeviceRadio& logger) {
    for (const auto& node : nodes_) {
        if (node->logger != &logger)
            continue;
        // Cycles 0..19 and wraps from 19 back to 0; the chart series and the tree icon follow.
        node->colour = (node->colour + 1) % kRadioColours;
        const TRgb rgb = kRadioPalette[std::size_t(node->colour)];
        chart_->chart().series[node->series].colour = chart_rgb(rgb.r, rgb.g, rgb.b);
        paint(*node);
        chart_->update();
    }
}

TTripsFrm* TRadioFrm::open_trip(const TDeviceRadio& logger, int node_index) {
    for (const auto& node : nodes_) {
        if (node->logger != &logger)
            continue;
        // A node without a trip returns null without opening any window.
        const int trip = trip_of_node(int(logger.trips.size()), node->item->childCount() - 1, node_index);
        if (trip < 0)
            return nullptr;
        // The trips window is made once per node and reused; trips are numbered from 1.
        if (!node->trips)
            node->trips = TTripsFrm::OpenForBrowsing(*node->logger, this);
        node->trips->select_number(trip + 1);
        node->trips->raise();
        node->trips->activateWindow();
        return node->trips;
    }
    return nullptr;
}

void TRadioFrm::Clone() {
    // Progress is reset before the offer is made, so the first tick does not see a finished
    // earlier clone.
    engine_.reset_clone_progress();
    clone_text_id_ = IDS_86;
    clone_label_->setText(ids(IDS_86));
    engine_.set_clone_offer(true);
    // An immediate tick shows the state before the first 100 ms timeout.
    clone_tick();
    clone_timer_->start();
    clone_dialog_->open();
}

void TRadioFrm::clone_tick() {
    const float progress = engine_.clone_progress();
    // Full progress alone does not close the dialog: the timer keeps polling until Broadcast has
    // set IDS_89, then closes it after kCloneEndShown through the hidden button.
    if (progress >= 1.0f) {
        // The copy is made: nothing more is offered, and "Done!" stays on the screen long enough to be
        // read before the dialog closes itself.
        engine_.set_clone_offer(false);
        clone_bar_->setValue(clone_bar_->maximum());
        if (clone_text_id_ == IDS_89) {
            clone_timer_->stop();
            QTimer::singleShot(kCloneEndShown, clone_done_, [this] {
                clone_done_->setEnabled(true);
                clone_done_->click();
            });
        }
        return;
    }
    clone_done_->setEnabled(false);
    // The state property caches the style, so the stylesheet is replaced only when the state
    // changes. IDS_87 uses the default chunk, IDS_88 the second colour, and the others the first.
    const char* state = clone_text_id_ == IDS_88 ? "error" : clone_text_id_ == IDS_86 ? "paused" : "normal";
    if (clone_bar_->property("state").toString() != QLatin1String(state)) {
        clone_bar_->setProperty("state", QLatin1String(state));
        static const char* const kChunks[] = {"#d4a017", "#c62828"};
        clone_bar_->setStyleSheet(clone_text_id_ == IDS_87
                                      ? QString()
                                      : QStringLiteral("QProgressBar::chunk { background: %1; }")
                                            .arg(QLatin1String(kChunks[clone_text_id_ == IDS_88 ? 1 : 0])));
    }
    // Progress is mapped onto 0..100: 0.42 gives 42.
    clone_bar_->setValue(clone_bar_->minimum() +
                         int((clone_bar_->maximum() - clone_bar_->minimum()) * progress));
}

void TRadioFrm::clone_closed() {
    clone_timer_->stop();
    // Also runs when the window closes, since closeEvent rejects a visible dialog.
    engine_.set_clone_offer(false);
}

void TRadioFrm::MasterClone() {
    clone_text_id_ = IDS_87;
    clone_label_->setText(ids(IDS_87));
}

// Ignored: clone_tick polls the progress itself.
void TRadioFrm::CloneProgress(float) {}

void TRadioFrm::Broadcast() {
    // Acts only right after MasterClone: the next broadcast settles the outcome as IDS_89 when
    // progress is exactly 1, and as IDS_88 otherwise.
    if (clone_text_id_ != IDS_87)
        return;
    clone_text_id_ = engine_.clone_progress() == 1.0f ? IDS_89 : IDS_88;
    clone_label_->setText(ids(clone_text_id_));
}

void TRadioFrm::Apply() {
    // Only Apply sets accepted_; Escape and the close box reach closeEvent with it false.
    accepted_ = true;
    close();
}

void TRadioFrm::closeEvent(QCloseEvent* event) {
    // Runs once, however many close events come. Rejecting the dialog runs clone_closed, which
    // withdraws the offer while the engine is still running. The observer is then dropped before
    // closing is emitted, so nothing later reaches this window.
    if (!closed_) {
        closed_ = true;
        for (const auto& node : nodes_)
            if (node->trips)
                node->trips->close();
        if (clone_dialog_->isVisible())
            clone_dialog_->reject();
        engine_.Stop();
        engine_.set_observer(nullptr);
        emit closing(accepted_, channel());
    }
    QWidget::closeEvent(event);
}

} // namespace qm
