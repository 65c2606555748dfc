// The radio window on a master of the simulated bus: the engine's notifications made by the test, one at a
// time, with a set clock.
#include "ScriptedPrompts.h"
#include "SimLink.h"
#include "app/DeviceMain.h"
#include "chart/ChartWidget.h"
#include "device/Clock.h"
#include "radio/DeviceRadioLister.h"
#include "radio/RadioFrm.h"
#include "settings/Defaults.h"
#include "sim/Scenarios.h"
#include "text/StringTable.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QUdpSocket>
#include <cstring>
#include <numeric>

namespace qm {

// Drives the radio window with a hand-run engine: each test builds its own TMaster, feeds the
// engine pings and reports through its Handle calls, and moves the shared clock by adding seconds
// to now_.
class RadioWindowTest : public QObject {
    Q_OBJECT

private:
    // The clock's starting value; init puts now_ back to it before every test, so the times one
    // test reaches never carry into the next.
    static constexpr int64_t kT0 = 1'780'000'000;
    // Read by the clock installed in initTestCase, so whatever a test writes here is the current
    // time the engine and window see.
    int64_t now_ = kT0;

    // A master A1B2 with a radio, on channel 3, and an engine that steps only when told.
    struct TMaster {
        // If the link fails to connect or yields no device, the constructor returns early and
        // leaves engine null, which is why a test can check master.engine before opening; open()
        // itself does not check.
        TMaster() {
            TSimLoggerSetup setup = demo_logger_setup(test::kPassword);
            setup.name = "A1B2";
            // The OR keeps the demo setup's other hardware bits and adds the radio one.
            setup.hardware |= kHardwareRadio;
            setup.radio = std::make_shared<TSimRadioNetwork>(4);
            link = std::make_unique<test::TSimLink>(std::move(setup));
            // The device is only asked for once connect() has succeeded, and either failure stops
            // construction here.
            if (!link->connect() || !(device = link->connected_device()))
                return;
            device->settings.period = 1;
            // Manual events mean the engine does nothing on its own timer; every step in these
            // tests comes from an explicit Handle call on it.
            engine =
                std::make_unique<TRadioLogic>(*device, TRadioOptions{nullptr, TMMTimer::TEvents::Manual});
        }
        // Window first, then engine, then device: the window is built over both, and the engine
        // over the device, so each goes before what it was built on.
        ~TMaster() {
            window.reset();
            engine.reset();
            device.reset();
        }
        // Builds a fresh window over the same device and engine; assigning to window destroys any
        // earlier one, so engine state such as loggers, trips and requests survives a reopen. A
        // null server leaves the window without a telematics endpoint.
        TRadioFrm& open(std::optional<TWialonEndpoint> server = std::nullopt,
                        TRadioFrm::TLocationReader location = {}) {
            window = std::make_unique<TRadioFrm>(*device, *engine, std::move(location), server);
            window->Open(nullptr);
            return *window;
        }
        // Owns the simulated connection the device came from; it is destroyed last, after the
        // explicit resets in the destructor.
        std::unique_ptr<test::TSimLink> link;
        std::unique_ptr<TDeviceUSB> device;
        std::unique_ptr<TRadioLogic> engine;
        std::unique_ptr<TRadioFrm> window;
    };

    // A ping from `name` with the newest `count` of the `taken` samples of its run (all of them by default),
    // a minute apart, the newest now (no samples: a beacon). The ring's write index moves on by one a sample.
    static TRadioFrame ping(const char* name, uint8_t state, int count, double celsius = 4.0,
                            int taken = -1) {
        // By default every sample of the run is carried, so ping("R101", 1, 3) is a run of three,
        // all three in the frame.
        if (taken < 0)
            taken = count;
        // Zero-initialised, so a beacon (count 0) sends ring_info, samples and data_word as zero.
        _ping_msg_t message{};
        message.monitor_state = state;
        std::memcpy(message.sender_id, name, 4);
        if (count > 0) {
            // The high nibble is 16 minus the number carried, the low nibble the write index.
            // Example: count 3 of taken 4 gives (13 << 4) | 4.
            message.ring_info = uint8_t((16 - count) << 4 | (taken % 16));
            for (int j = 0; j < count; ++j) {
                // k runs from taken - count to taken - 1. Example: count 3, taken 4 gives k = 1,
                // 2, 3 with 4.5, 5.0 and 5.5 degrees; count 3, taken 3 gives 4.0, 4.5, 5.0, so the
                // newest shown is 5.0 C.
                const int k = taken - count + j; // the sample's number in the run
                // The slot wraps at 16, the ring's size.
                put_ring_sample(message.samples, k % 16, celsius + 0.5 * k);
            }
            // The run's total sample count, cut to 16 bits.
            message.data_word = uint16_t(taken);
        }
        TRadioFrame frame;
        // A raw byte copy: the frame's buffer must hold at least sizeof message.
        std::memcpy(frame.data(), &message, sizeof message);
        return frame;
    }

    // The first four characters form the id, and the lookup's result is dereferenced unchecked, so
    // call this only for a name the engine has already heard with readings.
    static TDeviceRadio& logger(TMaster& master, const char* name) {
        return *master.engine->find_logger({name[0], name[1], name[2], name[3]});
    }

    // Counts the points the window's chart holds for the logger's series, as against the logger's
    // own points list, which is what the engine kept.
    static std::size_t plotted(const TRadioFrm& window, const TDeviceRadio& logger) {
        return window.chart()->chart().series[window.node_of(logger)->series].points.size();
    }

private slots:
    // Runs once before all tests; the clock lambda captures this, and cleanupTestCase removes it
    // so it never outlives the test object.
    void initTestCase() {
        language_dispatcher().register_table(&shared_strings());
        language_dispatcher().set_active_language(LANG_ENGLISH);
        set_unix_clock([this] { return now_; });
    }
    void cleanupTestCase() { set_unix_clock({}); }
    // Runs before each test.
    void init() { now_ = kT0; }

    void opensWithTheMastersChannelInItsTitle() {
        TMaster master;
        QVERIFY(master.engine);
        TRadioFrm& window = master.open();
        QCOMPARE(window.size(), QSize(890, 474));
        // The title carries the channel the window reports; frequency-hopping start and hop append
        // a suffix, and stopping restores the plain title.
        QCOMPARE(window.windowTitle(), QString("Radio - A1B2:%1").arg(window.channel()));
        QCOMPARE(window.value_text("Beacon"), QString("—"));
        window.FhssStarted();
        window.FhssHop();
        QVERIFY(window.windowTitle().endsWith(" | Frequency adjust*"));
        window.FhssStopped();
        QCOMPARE(window.windowTitle(), QString("Radio - A1B2:%1").arg(window.channel()));
    }

    // Escape closes the radio window as its close box does, without applying a channel.
    void escapeClosesTheWindow() {
        TMaster master;
        TRadioFrm& window = master.open();
        bool applied = true;
        // applied starts true so the check fails both when closing reports acceptance and when
        // closing is never emitted at all.
        connect(&window, &TRadioFrm::closing, this, [&applied](bool accepted, int) { applied = accepted; });
        window.activateWindow();
        // Key events need the window active, so the test waits for activation before sending
        // Escape.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(!window.isVisible());
        QVERIFY(!applied);
    }

    // The Beacon box shows the last beacon; a logger that reports readings (cloned and started) is no
    // beacon any more, and its state word follows the language.
    void theBeaconBoxStaysTrue() {
        TMaster master;
        TRadioFrm& window = master.open();
        master.engine->HandlePingReceived(ping("R104", 0, 0));
        master.engine->HandlePingReceived(ping("R104", 0, 0));
        // Two beacons from the same logger count up to 2.
        QCOMPARE(window.value_text("Beacon"), QString("R104 : RESET # 2"));
        // Switching language alone re-renders the shown text with no new ping.
        language_dispatcher().set_active_language(LANG_RUSSIAN);
        QCOMPARE(window.value_text("Beacon"), QString("R104 : СБРОС # 2"));
        language_dispatcher().set_active_language(LANG_ENGLISH);
        QCOMPARE(window.value_text("Beacon"), QString("R104 : RESET # 2"));
        master.engine->HandlePingReceived(ping("R105", 1, 2)); // another logger's readings change nothing
        QCOMPARE(window.value_text("Beacon"), QString("R104 : RESET # 2"));
        // A ping with readings from the beacon's own logger clears the box to the dash.
        master.engine->HandlePingReceived(ping("R104", 1, 2));
        QCOMPARE(window.value_text("Beacon"), QString("—"));
        QCOMPARE(window.value_text("Geolocation"), QString("No"));
        language_dispatcher().set_active_language(LANG_RUSSIAN);
        QCOMPARE(window.value_text("Geolocation"), QString("Нет"));
        language_dispatcher().set_active_language(LANG_ENGLISH);
    }

    // The beacon box shows state and a count: R101 reaches 2 on its second beacon, yet after
    // R102's beacon R101 is back at 1 (with state 0 again), so the count is not a plain total per
    // name, which would give 3.
    void beaconsCountPerLogger() {
        TMaster master;
        TRadioFrm& window = master.open();
        const struct {
            const char* name;
            uint8_t state;
            const char* shown;
        } beacons[] = {
            {"R101", 0, "R101 : RESET # 1"},
            {"R101", 3, "R101 : VIOLATION # 2"},
            {"R102", 1, "R102 : OK # 1"},
            {"R101", 0, "R101 : RESET # 1"},
        };
        for (const auto& b : beacons) {
            master.engine->HandlePingReceived(ping(b.name, b.state, 0));
            QCOMPARE(window.value_text("Beacon"), QString(b.shown));
        }
        QCOMPARE(window.tree()->topLevelItemCount(), 0); // a beacon makes no node
    }

    void samplesWithin30SecondsAddNothing() {
        TMaster master;
        TRadioFrm& window = master.open();
        // Three samples give three plotted points and a tree label of 5.0 C, the newest sample
        // (4.0 + 0.5 * 2).
        master.engine->HandlePingReceived(ping("R101", 1, 3));
        TDeviceRadio& r101 = logger(master, "R101");
        QCOMPARE(plotted(window, r101), std::size_t(3));
        QVERIFY(window.node_of(r101)->in_touch);
        QCOMPARE(window.value_text("InTouch"), QString("1"));
        QCOMPARE(window.tree()->topLevelItem(0)->text(1), QString("R101 : 5.0 C"));
        QCOMPARE(window.value_text("Geolocation"), QString("No"));

        // Twenty seconds on, the same ring again adds neither plotted nor held points.
        now_ += 20;
        master.engine->HandlePingReceived(ping("R101", 1, 3));
        QCOMPARE(plotted(window, r101), std::size_t(3));
        QCOMPARE(r101.points.size(), std::size_t(3));
        // Sixty seconds after the first ping the ring is still unchanged, so the engine keeps
        // three points.
        now_ += 40; // the ring heard again, unchanged: nothing new
        master.engine->HandlePingReceived(ping("R101", 1, 3));
        QCOMPARE(r101.points.size(), std::size_t(3));
        // taken 4 moves the write index to 4 and carries sample 3 (5.5 degrees), the only new one,
        // so exactly one point is added.
        master.engine->HandlePingReceived(ping("R101", 1, 3, 4.0, 4)); // one sample more
        QCOMPARE(plotted(window, r101), std::size_t(4));
    }

    // choose_colour gives the lowest index not in the list, duplicates ignored: {0, 0, 1} gives 2
    // and {1} gives 0.
    void coloursTakeTheLowestUnusedIndex() {
        const struct {
            std::vector<int> used;
            int chosen;
        } cases[] = {
            {{}, 0}, {{0}, 1}, {{1}, 0}, {{0, 1, 3}, 2}, {{0, 0, 1}, 2},
        };
        for (const auto& c : cases)
            QCOMPARE(choose_colour(c.used), c.chosen);
        std::vector<int> all(20);
        std::iota(all.begin(), all.end(), 0);
        // With 0 through 19 all used the answer is still 0, the same as when 0 is simply free in
        // the next case.
        QCOMPARE(choose_colour(all), 0);
        all[0] = 5; // 0 unused, 5 twice
        QCOMPARE(choose_colour(all), 0);

        TMaster master;
        TRadioFrm& window = master.open();
        // Three loggers heard in turn; the third gets colour 2.
        for (const char* name : {"R101", "R102", "R103"})
            master.engine->HandlePingReceived(ping(name, 1, 2));
        QCOMPARE(window.node_of(logger(master, "R103"))->colour, 2);
        // next_colour moves R101 to 1, and series 0, the first logger's, takes the palette entry
        // of that new index.
        window.next_colour(logger(master, "R101"));
        QCOMPARE(window.node_of(logger(master, "R101"))->colour, 1);
        const TRgb green = kRadioPalette[1];
        QCOMPARE(window.chart()->chart().series[0].colour, chart_rgb(green.r, green.g, green.b));
    }

    // A request outlives the window as the loggers do: opened again, the window shows its button pressed,
    // and one click withdraws it.
    void aStandingRequestShowsPressedWhenTheWindowOpensAgain() {
        TMaster master;
        master.open();
        master.engine->HandlePingReceived(ping("R101", 1, 2));
        TDeviceRadio& r101 = logger(master, "R101");
        // The request is held by the logger in the engine, so it outlives the window destroyed
        // just after.
        master.window->report_button(r101)->click();
        QVERIFY(r101.report_requested());
        master.window.reset();

        TRadioFrm& reopened = master.open();
        master.engine->HandlePingReceived(ping("R101", 1, 3));
        // The reopened window reads the standing request from the logger, so its button starts
        // checked and one click withdraws it.
        QToolButton* button = reopened.report_button(r101);
        QVERIFY(button != nullptr);
        QVERIFY(button->isChecked());
        button->click();
        QVERIFY(!r101.report_requested());
        QVERIFY(!button->isChecked());
    }

    void aReportAddsATripNodeAndTheStartPointOnlyBeyond30Seconds() {
        TMaster master;
        TRadioFrm& window = master.open();
        master.engine->HandlePingReceived(ping("R101", 1, 2));
        TDeviceRadio& r101 = logger(master, "R101");
        QToolButton* button = window.report_button(r101);
        QVERIFY(button != nullptr);
        QCOMPARE(button->toolTip(), QString("Ask for its report"));
        button->click();
        QVERIFY(r101.report_requested());

        const uint32_t first = r101.points.front().time;
        // Two reports, starting exactly 30 and 31 seconds before the first held point.
        for (const uint32_t start : {first - 30, first - 31}) {
            TRadioReport report;
            report.start_time = start;
            report.end_time = uint32_t(now_);
            report.settings = default_parameters();
            report.status = 2;
            const std::size_t before = r101.points.size();
            master.engine->HandleReportReceived(build_report(report));
            // Only a start more than 30 seconds before the first point adds a start point: 30 adds
            // none, 31 adds one.
            QCOMPARE(r101.points.size(), before + (start == first - 30 ? 0 : 1));
        }
        // A received report clears the request and unchecks the button.
        QVERIFY(!r101.report_requested());
        QVERIFY(!window.report_button(r101)->isChecked());
        QTreeWidgetItem* node = window.tree()->topLevelItem(0);
        // Trip children are selectable; the logger node itself is not.
        QCOMPARE(node->childCount(), 3); // two trips, then the button
        QVERIFY(node->child(0)->text(1).startsWith("#1 [v] "));
        QVERIFY(node->child(1)->text(1).startsWith("#2 [v] "));
        QVERIFY(node->child(1)->flags() & Qt::ItemIsSelectable);
        QVERIFY(!(node->flags() & Qt::ItemIsSelectable));

        TTripsFrm* trips = window.open_trip(r101, 0);
        QVERIFY(trips != nullptr && trips->isVisible());
        QCOMPARE(trips->selected_number(), 1);
        window.close();
        // Closing the radio window also hides its trips window; QTRY waits, since this may follow
        // later.
        QTRY_VERIFY(trips == nullptr || !trips->isVisible());
    }

    // Radio loggers and their trips outlive the window: a report after it is opened again is shown and
    // opened as the trip it is, not as the oldest.
    void aReportAfterReopeningShowsAndOpensItsOwnTrip() {
        TMaster master;
        master.open();
        master.engine->HandlePingReceived(ping("R101", 1, 2));
        TDeviceRadio& r101 = logger(master, "R101");
        // Each call pings at the given temperature, reports the last hour, then moves the clock
        // ten minutes so the next report is later than this one.
        const auto report_now = [&](double celsius) {
            TRadioReport report;
            report.start_time = uint32_t(now_ - 3600);
            report.end_time = uint32_t(now_);
            report.settings = default_parameters();
            report.status = 2;
            master.engine->HandlePingReceived(ping("R101", 1, 2, celsius));
            master.engine->HandleReportReceived(build_report(report));
            now_ += 600;
        };
        report_now(4.0);
        report_now(5.0);
        QCOMPARE(r101.trips.size(), std::size_t(2));

        // Trips live on the logger in the engine, so they survive the window.
        master.window.reset(); // closed, then opened again, as Apply does
        TRadioFrm& reopened = master.open();
        master.engine->HandlePingReceived(ping("R101", 1, 2));
        report_now(9.0);
        QCOMPARE(r101.trips.size(), std::size_t(3));
        QTreeWidgetItem* node = reopened.tree()->topLevelItem(0);
        // The last child is the report button, so the trip nodes are the children before it.
        const int nodes = node->childCount() - 1;
        QVERIFY(nodes >= 1);
        QVERIFY2(node->child(nodes - 1)->text(1).startsWith("#3 "),
                 qPrintable(node->child(nodes - 1)->text(1)));
        // Opening the last trip node must select trip 3, the trip it shows, not trip 1.
        TTripsFrm* trips = reopened.open_trip(r101, nodes - 1);
        QVERIFY(trips != nullptr);
        QCOMPARE(trips->selected_number(), 3);
        reopened.close();
    }

    // A trips window opened from a trip node follows the logger's trips as reports come, keeps the trip the
    // person looks at, and exports what it shows.
    void anOpenTripsWindowFollowsNewReportsAndExportsWhatItShows() {
        // Answers the export's save question with save_answer instead of showing a dialog.
        test::TScriptedPrompts prompts;
        QTemporaryDir dir;
        TMaster master;
        TRadioFrm& window = master.open();
        TRadioReport report;
        report.settings = default_parameters();
        report.status = 2;
        // Two rounds of ping, ten-minute report and an hour's wait; after the first report a trips
        // window opens on trip 1, so the second report reaches it while it is open.
        for (double celsius : {4.0, 12.0}) {
            master.engine->HandlePingReceived(ping("R101", 1, 3, celsius));
            report.start_time = uint32_t(now_ - 600);
            report.end_time = uint32_t(now_);
            master.engine->HandleReportReceived(build_report(report));
            now_ += 3600;
            if (celsius == 4.0) {
                TTripsFrm* trips = window.open_trip(logger(master, "R101"), 0);
                QVERIFY(trips != nullptr);
                QCOMPARE(trips->selected_number(), 1);
            }
        }
        TDeviceRadio& r101 = logger(master, "R101");
        QCOMPARE(r101.trips.size(), std::size_t(2));
        // Opening again reuses the open window: it now lists both trips and keeps trip 1 selected.
        TTripsFrm* trips = window.open_trip(r101, 0); // brought to the front, still trip 1
        QCOMPARE(trips->selector()->count(), 2);
        QCOMPARE(trips->selected_number(), 1);
        prompts.save_answer = dir.filePath("shown.csv");
        QVERIFY(trips->ExportCsv());
        QFile csv(prompts.save_answer);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        // One CRLF line end per point of trip 1, tying the file to the trip shown rather than the
        // newer one.
        QCOMPARE(csv.readAll().count("\r\n"), qsizetype(r101.trips[0]->points.size()));
        window.close();
    }

    void aCloneEndingShortOfTheEndSaysRetry() {
        TMaster master;
        TRadioFrm& window = master.open();
        // Before any clone was offered, a broadcast leaves the clone text empty.
        window.Broadcast(); // a report's end with no cloning: nothing to say
        QCOMPARE(window.clone_text(), QString());
        window.Clone();
        QVERIFY(master.engine->clone_offer());
        QVERIFY(window.clone_dialog()->isVisible());
        QCOMPARE(window.clone_text(), QString("Press button for begin..."));
        window.Broadcast();
        QCOMPARE(window.clone_text(), QString("Press button for begin...")); // untouched before the copy
        // Only the master's clone moves the text from the prompt to Transfer.
        master.engine->HandleMasterClone();
        QCOMPARE(window.clone_text(), QString("Transfer..."));
        master.engine->HandleCloneProgress(0.5f);
        master.engine->HandleBroadcast();
        // A broadcast after half the copy is an early end: Retry is asked for, and the dialog
        // stays open for it.
        QCOMPARE(window.clone_text(), QString("Error! Please retry..."));
        QVERIFY(window.clone_dialog()->isVisible());
        // Rejecting the dialog withdraws the engine's clone offer.
        window.clone_dialog()->reject();
        QVERIFY(!master.engine->clone_offer());

        // Done: nothing more is offered at once, "Done!" stays to be read, then the dialog closes itself.
        window.Clone();
        master.engine->HandleMasterClone();
        master.engine->HandleCloneProgress(1.0f);
        // With progress at 1.0 the broadcast ends the clone as done.
        master.engine->HandleBroadcast();
        QCOMPARE(window.clone_text(), QString("Done!"));
        QTRY_VERIFY(!master.engine->clone_offer());
        QElapsedTimer shown;
        shown.start();
        QTRY_VERIFY_WITH_TIMEOUT(!window.clone_dialog()->isVisible(), 10000);
        // The dialog closes itself, after at least one and a half seconds and within the
        // ten-second wait.
        QVERIFY2(shown.elapsed() >= 1500, "Done! was on the screen for a moment only");
    }

    void uncheckingRemoteMonitorForgetsARunningForward() {
        QUdpSocket server;
        // Port 0 lets the system pick a free port, read back with localPort().
        QVERIFY(server.bind(QHostAddress::LocalHost, 0));
        TMaster master;
        TRadioFrm& window = master.open(TWialonEndpoint{"127.0.0.1", server.localPort()});
        master.engine->HandlePingReceived(ping("R101", 1, 2));
        TDeviceRadio& r101 = logger(master, "R101");
        QCOMPARE(window.node_of(r101)->telematics, TRadioFrm::TTelematics::Running);
        QTRY_VERIFY(server.hasPendingDatagrams());
        const QNetworkDatagram datagram = server.receiveDatagram();
        // The forwarded reading is sent as a datagram starting with the logger's name and #D#.
        QVERIFY(datagram.data().startsWith("R101#D#"));

        window.remote_monitor()->setChecked(false);
        // Unchecking resets the node at once, while the forward already sent is still running.
        QCOMPARE(window.node_of(r101)->telematics, TRadioFrm::TTelematics::None);
        server.writeDatagram(datagram.makeReply("#AD#1"));
        // The reply ends the forward; running() counts the forwards still open, across all
        // windows.
        QTRY_COMPARE(TWialonMonitor::running(), 0);
        QCOMPARE(window.node_of(r101)->telematics, TRadioFrm::TTelematics::None); // the forward ended unseen

        // Checked again: the next new reading goes, and an accepted forward marks the node done.
        window.remote_monitor()->setChecked(true);
        now_ += 60;
        // Two samples of a run of three: one sample newer than the first ping's run, so there is a
        // new reading to forward.
        master.engine->HandlePingReceived(ping("R101", 1, 2, 4.0, 3));
        QTRY_VERIFY(server.hasPendingDatagrams());
        server.writeDatagram(server.receiveDatagram().makeReply("#AD#1"));
        // An accepted forward marks the node Done.
        QTRY_COMPARE(window.node_of(r101)->telematics, TRadioFrm::TTelematics::Done);
    }

    void aForwardEndingAfterTheWindowAndItsEngineAreGoneChangesNothing() {
        QUdpSocket server;
        QVERIFY(server.bind(QHostAddress::LocalHost, 0));
        TMaster master;
        TRadioFrm& window = master.open(TWialonEndpoint{"127.0.0.1", server.localPort()});
        master.engine->HandlePingReceived(ping("R101", 1, 2));
        QTRY_VERIFY(server.hasPendingDatagrams());
        const QNetworkDatagram datagram = server.receiveDatagram();
        // Closed, then its engine freed with the device window, before the window itself goes.
        window.close();
        // The engine goes while the window object still exists, so the window's node can still be
        // read afterwards.
        master.engine.reset();
        server.writeDatagram(datagram.makeReply("#AD#1"));
        QTRY_COMPARE(TWialonMonitor::running(), 0);
        // The late reply leaves the node at Running: nothing updated it once the engine and window
        // were closed.
        QCOMPARE(window.node_of(*window.nodes().front()->logger)->telematics,
                 TRadioFrm::TTelematics::Running);
    }

    void withoutAServerRemoteMonitorStartsOffAndSaysWhereToSetIt() {
        TMaster master;
        TRadioFrm& window = master.open();
        QVERIFY(!window.remote_monitor()->isChecked());
        // The tooltip names the settings section where the server is set.
        QVERIFY(window.remote_monitor()->toolTip().contains("[telematics]"));
        master.engine->HandlePingReceived(ping("R101", 1, 2));
        QCOMPARE(window.node_of(logger(master, "R101"))->telematics, TRadioFrm::TTelematics::None);
        QCOMPARE(TWialonMonitor::running(), 0);
    }

    void theChannelSelectorStopsAtOneAndTwentyFive() {
        TMaster master;
        TRadioFrm& window = master.open();
        QSpinBox* channel = window.channel_selector();
        channel->setValue(1);
        channel->stepDown();
        QCOMPARE(channel->value(), 1);
        channel->setValue(25);
        channel->stepUp();
        QCOMPARE(channel->value(), 25);
        // The text field is read-only, so only the arrows change the channel, and they stop at
        // both ends.
        QVERIFY(channel->findChild<QLineEdit*>()->isReadOnly());
    }

    void applySetsTheChannelAndReopens() {
        // Clears the test clock; the device window's own engine runs on its own timer.
        set_unix_clock({}); // the engine's own timer runs here
        TMaster master;
        // The test's engine is freed so the device window makes and uses its own, read back
        // through radio_engine().
        master.engine.reset();
        TMainFrm device_window(*master.device);
        device_window.Refresh();
        device_window.UpdateButtons();
        QVERIFY(device_window.button("Radio")->isEnabled());
        device_window.button("Radio")->click();
        TRadioFrm* radio = device_window.radio_window();
        QVERIFY(radio != nullptr && radio->isVisible());
        // While the radio window is open the device window is disabled.
        QVERIFY(!device_window.isEnabled());
        radio->channel_selector()->setValue(7);
        radio->Apply();
        // Apply either leaves no radio window or a different one; QTRY waits for it to happen.
        QTRY_VERIFY(device_window.radio_window() == nullptr || device_window.radio_window() != radio);
        QVERIFY(device_window.isEnabled());
        QCOMPARE(int(device_window.radio_engine()->radio_info().radio_channel), 7);
        device_window.Radio(true); // the device window activated again
        QVERIFY(device_window.radio_window() != nullptr);
        QCOMPARE(device_window.radio_window()->channel(), 7);
        device_window.radio_window()->close();
        // After a plain close, activation does not reopen the window; only Apply brings it back.
        device_window.Radio(true); // not reopened without Apply
        QTRY_VERIFY(device_window.radio_window() == nullptr);

        // The master unplugged: its radio window closes.
        device_window.Radio();
        QVERIFY(device_window.radio_window() != nullptr);
        // Marking the device unplugged and updating the buttons closes the radio window.
        master.device->connected = false;
        device_window.UpdateButtons();
        QTRY_VERIFY(device_window.radio_window() == nullptr);
        // Puts the test clock back for any test that runs after this one.
        set_unix_clock([this] { return now_; });
    }
};

} // namespace qm

// Builds the application and runs the slots in their declaration order; the moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(qm::RadioWindowTest)
#include "RadioWindowTest.moc"
