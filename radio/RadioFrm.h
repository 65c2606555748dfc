#pragma once

#include "radio/RadioLogic.h"
#include "telematics/RemoteMonitorThread.h"
#include "text/StringIds.h"
#include "text/WindowTable.h"

#include <QIcon>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qm {

class TChartWidget;
class TTripsFrm;

// The radio network of a master logger: every radio logger heard, their temperatures on one chart, the
// counters, the last beacon, report requests, cloning, the channel and the forwarding to the telematics
// server. It hears the engine while it is open and stops the engine when it closes.
class TRadioFrm : public QWidget, public TRadioObserver {
    Q_OBJECT
public:
    using TLocationReader = std::function<std::optional<TLocationFix>(int max_age_minutes)>;

    TRadioFrm(TDeviceUSB& master, TRadioLogic& engine, TLocationReader read_location,
              std::optional<TWialonEndpoint> server);
    ~TRadioFrm() override;

    // Centred over `over`, wholly on the screen, shown, and the engine started.
    void Open(const QWidget* over);

    // What the engine brings, on the main thread.
    void WakeupPeriodExpired(uint8_t pings) override;
    void FhssStarted() override;
    void FhssHop() override;
    void FhssStopped() override;
    void PingReceived(TDeviceRadio& sender, const TPing& ping) override;
    void ReportReceived(TDeviceRadio& logger) override;
    void MasterClone() override;
    void CloneProgress(float progress) override;
    void Broadcast() override;

    // The Clone button: offers cloning and opens the cloning dialog.
    void Clone();
    // The Apply button: closes the window as accepted.
    void Apply();
    bool accepted() const { return accepted_; }
    int channel() const;

    enum class TTelematics { None, Running, Done };
    // A logger's line in the tree.
    struct TNode {
        TDeviceRadio* logger = nullptr;
        QTreeWidgetItem* item = nullptr;
        std::size_t series = 0;
        QPointer<TTripsFrm> trips;
        bool in_touch = false;
        int colour = 0;
        TTelematics telematics = TTelematics::None;
        uint64_t forward = 0; // the forward the node waits for
    };
    const TNode* node_of(const TDeviceRadio& logger) const;
    const std::vector<std::unique_ptr<TNode>>& nodes() const { return nodes_; }

    // The controls, for tests.
    QTreeWidget* tree() const { return tree_; }
    TChartWidget* chart() const { return chart_; }
    QString value_text(const char* name) const;
    QSpinBox* channel_selector() const { return channel_; }
    QCheckBox* remote_monitor() const { return remote_monitor_; }
    QDialog* clone_dialog() const { return clone_dialog_; }
    QString clone_text() const;
    QToolButton* report_button(const TDeviceRadio& logger) const;
    // A click on a logger's state image: its next colour.
    void next_colour(const TDeviceRadio& logger);
    // A double click on a trip node: the logger's trips window with that trip.
    TTripsFrm* open_trip(const TDeviceRadio& logger, int node_index);

    static QIcon state_image(int colour);

signals:
    // The window has ended its part of closing; the engine is stopped.
    void closing(bool accepted, int channel);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void build_texts();
    TNode& node_for(TDeviceRadio& logger);
    void show_beacon();
    void paint(TNode& node);
    void regroup();
    void refresh_counters();
    void forward(TNode& node, const point_t& newest, const std::optional<TLocationFix>& fix);
    void forward_done(TWialonMonitor& monitor);
    void add_trip_node(TNode& node, int index);
    void attach_report_button(TNode& node, bool pressed);
    void update_title();
    void clone_tick();
    void clone_closed();

    TDeviceUSB& master_;
    TRadioLogic& engine_;
    TLocationReader read_location_;
    std::optional<TWialonEndpoint> server_;
    TWindowTable texts_;
    std::vector<std::unique_ptr<TNode>> nodes_; // in the tree's order
    // The last beacon heard, and how many in a row from it; none (0) shows "—".
    QString beacon_name_;
    uint8_t beacon_state_ = 0;
    int beacon_count_ = 0;
    std::optional<bool> located_; // whether the last ping came with a location fix
    QTreeWidget* tree_ = nullptr;
    TChartWidget* chart_ = nullptr;
    QCheckBox* remote_monitor_ = nullptr;
    QSpinBox* channel_ = nullptr;
    QDialog* clone_dialog_ = nullptr;
    QLabel* clone_label_ = nullptr;
    QProgressBar* clone_bar_ = nullptr;
    QPushButton* clone_done_ = nullptr;
    QTimer* clone_timer_ = nullptr;
    // How long "Done!" stays on the screen before the cloning dialog closes itself, in ms.
    static constexpr int kCloneEndShown = 2000;
    TStringId clone_text_id_ = TStringId(0); // which of the cloning texts the dialog shows
    QString caption_;
    bool hop_mark_ = false;
    int hop_stars_ = 0;
    bool accepted_ = false;
    bool closed_ = false;
    uint64_t forwards_ = 0;
};

} // namespace qm
