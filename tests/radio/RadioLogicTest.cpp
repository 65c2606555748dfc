#include "radio/RadioLogic.h"

#include "SimLink.h"
#include "archive/Archivist.h"
#include "device/Clock.h"
#include "device/Commands.h"
#include "settings/AppConfig.h"
#include "settings/Defaults.h"
#include "sim/Scenarios.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <iostream>

namespace qm {
namespace {

using test::kPassword;

// Every notification the engine brought to the main thread, in order, as short words.
class TRecorder : public TRadioObserver {
public:
    std::vector<std::string> events;
    std::vector<float> progress;

    void WakeupPeriodExpired(uint8_t pings) override { events.push_back("period " + std::to_string(pings)); }
    void FhssStarted() override { events.push_back("started"); }
    void FhssHop() override { events.push_back("hop"); }
    void FhssStopped() override { events.push_back("stopped"); }
    void PingReceived(TDeviceRadio& sender, const TPing& ping) override {
        events.push_back((ping.beacon ? "beacon " : "ping ") + sender.name_text().toStdString());
    }
    void RadioReport() override { events.push_back("report open"); }
    void ReportReceived(TDeviceRadio& logger) override {
        events.push_back("report " + logger.name_text().toStdString());
    }
    void MasterClone() override { events.push_back("clone open"); }
    void CloneProgress(float p) override { progress.push_back(p); }
    void Broadcast() override { events.push_back("broadcast"); }

    int count(const std::string& event) const { return int(std::count(events.begin(), events.end(), event)); }
    std::vector<std::string> take() { return std::exchange(events, {}); }
};

TSimRadioLoggerSetup running_logger(const char* name, uint32_t start) {
    TSimRadioLoggerSetup logger;
    logger.name = name;
    logger.settings = default_parameters();
    logger.start_time = start;
    logger.password = kPassword;
    return logger;
}

// A master on the simulated bus with a network of the test's choosing, and an engine on it whose steps
// the test makes, one exchange each, with the clock set by the test.
class RadioEngine : public ::testing::Test {
protected:
    static constexpr int64_t kT0 = 1'780'000'000;
    std::atomic<int64_t> now{kT0};
    std::shared_ptr<TSimRadioNetwork> network;
    std::unique_ptr<test::TSimLink> link;
    std::unique_ptr<TDeviceUSB> master;
    std::unique_ptr<TRadioLogic> engine;
    TRecorder recorder;

    void SetUp() override {
        set_unix_clock([this] { return now.load(); });
    }

    void TearDown() override {
        engine.reset();
        master.reset();
        link.reset();
        set_unix_clock({});
    }

    // `ping_every` exchanges between two pings of one logger; the loggers take turns.
    void make_network(std::vector<TSimRadioLoggerSetup> loggers, uint32_t ping_every,
                      TRadioOptions options = {nullptr, TMMTimer::TEvents::Manual}) {
        network = std::make_shared<TSimRadioNetwork>(ping_every);
        for (TSimRadioLoggerSetup& logger : loggers)
            network->add(std::move(logger));
        TSimLoggerSetup setup = demo_logger_setup(kPassword);
        setup.name = "A1B2";
        setup.hardware |= kHardwareRadio;
        setup.radio = network;
        link = std::make_unique<test::TSimLink>(std::move(setup));
        ASSERT_TRUE(link->connect());
        master = link->connected_device();
        ASSERT_TRUE(master);
        master->log_text.clear();
        engine = std::make_unique<TRadioLogic>(*master, options);
        engine->set_observer(&recorder);
    }

    void steps(int n) {
        for (int i = 0; i < n; ++i)
            engine->Step();
        QCoreApplication::processEvents();
    }

    // Runs steps until the event comes; returns how many it took, 0 when `limit` steps did not bring it.
    int steps_until(const std::string& event, int limit = 50) {
        for (int i = 1; i <= limit; ++i) {
            steps(1);
            if (recorder.count(event) > 0)
                return i;
        }
        return 0;
    }

    void silence(const char* name, bool silent) {
        TSimRadioFaults faults;
        faults.silent = silent;
        network->set_faults(name, faults);
    }

    // Its pings are lost, but it hears the master, countdowns included, and follows its hops.
    void mute(const char* name, bool muted) {
        TSimRadioFaults faults;
        faults.unheard = muted;
        network->set_faults(name, faults);
    }

    // Asks each named logger, heard before, for its report.
    void request_reports(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            TDeviceRadio* logger = engine->find_logger({name[0], name[1], name[2], name[3]});
            ASSERT_NE(logger, nullptr) << name;
            logger->set_report_requested(true);
        }
    }
};

TEST_F(RadioEngine, WithoutPingsAPeriodEndsEveryMinuteAndNothingHops) {
    make_network({}, 3);
    ASSERT_TRUE(engine->Start());
    EXPECT_TRUE(network->started());
    for (int period = 1; period <= 3; ++period) {
        steps(2);
        now = kT0 + 60 * period + 1;
        steps(1);
    }
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"period 0", "period 0", "period 0"}));
    EXPECT_EQ(network->hops(), 0);
    EXPECT_EQ(network->last_broadcast()[0], 0);
}

// Three loggers, each pinging once in three exchanges; a period is three steps.
class Hopping : public RadioEngine {
protected:
    int period = 0;

    void SetUp() override {
        RadioEngine::SetUp();
        make_network({running_logger("R101", kT0 - 3600), running_logger("R102", kT0 - 3600),
                      running_logger("R103", kT0 - 3600)},
                     3);
        ASSERT_TRUE(engine->Start());
        steps(3);
    }

    // Ends the period running now, then runs the rest of the next one; returns what it brought besides
    // the pings.
    std::vector<std::string> next_period() {
        now = kT0 + 60 * ++period + 1;
        steps(3);
        std::vector<std::string> events;
        for (const std::string& e : recorder.take())
            if (e.rfind("ping", 0) != 0)
                events.push_back(e);
        return events;
    }
};

TEST_F(Hopping, FewerPingsStartAFullRunOfFourHops) {
    using E = std::vector<std::string>;
    mute("R103", true);
    EXPECT_EQ(next_period(), E{"period 3"}); // ends the period of three; the next has two
    EXPECT_EQ(next_period(), (E{"period 2", "started"}));
    EXPECT_EQ(network->hops(), 0);
    EXPECT_EQ(network->last_broadcast()[0], 4);
    const uint8_t countdowns[] = {3, 2, 1, 0};
    for (uint8_t countdown : countdowns) {
        const E events = next_period();
        EXPECT_EQ(events.front(), "period 2");
        EXPECT_EQ(events[1], "hop");
        EXPECT_EQ(network->last_broadcast()[0], countdown);
        EXPECT_EQ(events.size() == 3 && events[2] == "stopped", countdown == 0);
    }
    EXPECT_EQ(network->hops(), 4);
    EXPECT_EQ(next_period(), E{"period 2"});
}

TEST_F(Hopping, MorePingsWhileHoppingSendOneLastHopAndStop) {
    using E = std::vector<std::string>;
    mute("R103", true);
    next_period();
    ASSERT_EQ(next_period(), (E{"period 2", "started"}));
    mute("R103", false);
    EXPECT_EQ(next_period(), (E{"period 2", "hop"})); // the period of two ends; three in the next
    EXPECT_EQ(next_period(), (E{"period 3", "hop", "stopped"}));
    EXPECT_EQ(network->hops(), 2);
    EXPECT_EQ(network->last_broadcast()[0], 0);
}

TEST_F(RadioEngine, ABeaconWithoutACloneOfferChangesNothingButThePing) {
    TSimRadioLoggerSetup idle = running_logger("R104", 0);
    idle.idle = true;
    make_network({idle}, 2);
    ASSERT_TRUE(engine->Start());
    steps(4);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"beacon R104", "beacon R104"}));
    EXPECT_EQ(engine->step_procedure(), TRadioLogic::TStepProcedure::Tick);
    EXPECT_FALSE(network->transfer_open());
    ASSERT_EQ(engine->loggers().size(), 1u);
    EXPECT_TRUE(engine->loggers()[0]->points.empty());
}

// Three running loggers heard once each, every one asked for its report.
class Reports : public RadioEngine {
protected:
    void SetUp() override {
        RadioEngine::SetUp();
        TSimRadioLoggerSetup warm = running_logger("R102", kT0 - 7200);
        warm.base_celsius = 9.0; // above the normal band for a good part of its run
        make_network({running_logger("R101", kT0 - 3600), warm, running_logger("R103", kT0 - 1800)}, 3);
        ASSERT_TRUE(engine->Start());
        steps(3);
        ASSERT_EQ(engine->loggers().size(), 3u);
        recorder.take();
    }
};

TEST_F(Reports, APingFromTheLoggerInSlotThreeOpensItsTransfer) {
    silence("R101", true);
    silence("R102", true);
    request_reports({"R101", "R102", "R103"});
    ASSERT_TRUE(steps_until("report open"));
    EXPECT_EQ(network->slot(), 3);
    EXPECT_EQ(network->action(), RADIO_TRANSFER);
    ASSERT_TRUE(steps_until("broadcast", 10));
    EXPECT_EQ(recorder.count("report R103"), 1);

    const TDeviceRadio& logger = *engine->find_logger({'R', '1', '0', '3'});
    EXPECT_FALSE(logger.report_requested());
    ASSERT_EQ(logger.trips.size(), 1u);
    // The run began 30 minutes before the first sample heard: a point is put at its start.
    EXPECT_EQ(logger.points.front().time, uint32_t(kT0 - 1800));
    EXPECT_EQ(logger.trips[0]->points.size(), logger.points.size());
    EXPECT_EQ(logger.info->status, STATUS_WORKABLE);
    EXPECT_EQ(network->last_broadcast()[2], 'R'); // R101 and R102 are still asked for
}

// A logger pinging every 3 s (retries, early wake-ups) for three minutes: each of its samples is kept once,
// one a period, however often the ring is heard again.
TEST_F(RadioEngine, ASampleIsKeptOnceWhateverThePingRate) {
    make_network({running_logger("R101", kT0 - 3600)}, 1);
    ASSERT_TRUE(engine->Start());
    steps(1);
    ASSERT_EQ(engine->loggers().size(), 1u);
    const TDeviceRadio& logger = *engine->loggers().front();
    const std::size_t heard_first = logger.points.size();
    EXPECT_EQ(heard_first, std::size_t(kRingPlaces)); // the whole ring at first
    for (int i = 0; i < 60; ++i) {
        now += 3;
        steps(1);
    }
    EXPECT_EQ(logger.points.size(), heard_first + 3); // three periods of a minute
    for (std::size_t i = heard_first; i < logger.points.size(); ++i)
        EXPECT_GE(logger.points[i].time - logger.points[i - 1].time, 57u) << i;
}

// The ring's identity of what was taken: a logger heard at `taken` samples, then again after a silence,
// with either clock off by some seconds, or restarted with fewer samples stored. Each sample's temperature
// is its number in the run, so the points kept say exactly which samples were taken.
TEST_F(RadioEngine, EverySampleIsKeptOnceWhateverTheSilenceOrARestart) {
    make_network({}, 3);
    const auto ping_of = [](int64_t taken, int64_t at, int64_t first = 0) {
        TPing ping;
        ping.sender = {'R', '1', '0', '1'};
        ping.step = 60;
        const int64_t count = std::min<int64_t>(taken, kRingPlaces);
        ping.write_index = int(taken % kRingPlaces);
        for (int64_t j = 0; j < count; ++j)
            ping.samples.push_back({at - (count - 1 - j) * 60, float(first + taken - count + j)});
        return ping;
    };
    const struct {
        const char* what;
        int64_t taken_before;
        int64_t periods; // of silence
        int64_t jitter;  // seconds
        int64_t taken_after;
        int64_t new_run_from; // the number of the new run's first sample, as its temperatures tell
        std::vector<float> kept;
    } cases[] = {
        {"the same ping again", 40, 0, 3, 40, 0, {}},
        {"one period", 40, 1, 0, 41, 0, {40}},
        {"across the ring's end", 46, 3, 0, 49, 0, {46, 47, 48}},
        {"15 periods, early",
         40,
         15,
         -20,
         55,
         0,
         {40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54}},
        {"15 periods, late", 40, 15, 20, 55, 0, {40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54}},
        {"16 periods, early",
         40,
         16,
         -20,
         56,
         0,
         {40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55}},
        {"16 periods, on time",
         40,
         16,
         0,
         56,
         0,
         {40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55}},
        {"16 periods, late",
         40,
         16,
         20,
         56,
         0,
         {40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55}},
        // The ring holds 16: of 17 new samples the oldest is gone before it could be heard.
        {"17 periods, early",
         40,
         17,
         -20,
         57,
         0,
         {41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56}},
        {"17 periods, late",
         40,
         17,
         20,
         57,
         0,
         {41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56}},
        // Restarted during the silence: a new run with five samples, whose write index may fall anywhere.
        {"a new run, index behind", 34, 6, 0, 5, 1000, {1000, 1001, 1002, 1003, 1004}},
        {"a new run, index level", 21, 6, 0, 5, 1000, {1000, 1001, 1002, 1003, 1004}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TDeviceRadio logger(*engine, {'R', '1', '0', '1'});
        const int64_t first_at = kT0;
        logger.take_samples(ping_of(c.taken_before, first_at), std::chrono::seconds(0));
        const std::size_t before = logger.points.size();
        const int64_t at = first_at + c.periods * 60 + c.jitter;
        logger.take_samples(ping_of(c.taken_after, at, c.new_run_from), std::chrono::seconds(0));
        std::vector<float> kept;
        for (std::size_t i = before; i < logger.points.size(); ++i)
            kept.push_back(logger.points[i].temperature);
        EXPECT_EQ(kept, c.kept);
    }
}

// Samples kept in the records archive, one per reading's sample, however the readings share contents.
int64_t radio_samples_kept(const QString& archive_path) {
    int64_t samples = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
        db.setDatabaseName(archive_path);
        QSqlQuery q(db);
        if (db.open() &&
            q.exec(QStringLiteral("SELECT COALESCE(SUM(c.size), 0) / 8 FROM reading r JOIN content c "
                                  "ON c.sha256 = r.record_sha256 WHERE r.record_kind = 'radio'")) &&
            q.next())
            samples = q.value(0).toLongLong();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("count"));
    return samples;
}

// A program started again hears the same ring: what the earlier run kept is not kept a second time, whether
// it reached the archive or still waits in the spool.
TEST_F(RadioEngine, ARestartedEngineKeepsOnlyTheSamplesNotKeptBefore) {
    struct TCase {
        const char* what;
        bool archive_down_first;
    };
    for (const TCase c : {TCase{"kept in the archive", false}, TCase{"waiting in the spool", true}}) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        qputenv("XDG_DATA_HOME", dir.filePath("data").toLocal8Bit());
        const QString archive_path = dir.filePath("archive.sqlite");
        TAppConfig config;
        // An archive out of reach at first: a folder where a file stands.
        QFile blocker(dir.filePath("blocked"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        config.archive_url = QStringLiteral("sqlite://") +
                             (c.archive_down_first ? dir.filePath("blocked/archive.sqlite") : archive_path);
        QString error;
        // The first run, and the run after the restart, as the archive is then.
        for (int run = 0; run < 2; ++run) {
            ASSERT_TRUE(start_archiving(config, QStringLiteral("radio"), {}, &error)) << error.toStdString();
            if (run == 0) {
                make_network({running_logger("R101", kT0 - 3600)}, 1);
            } else {
                now += 2 * 60; // two more samples in the ring
                engine =
                    std::make_unique<TRadioLogic>(*master, TRadioOptions{nullptr, TMMTimer::TEvents::Manual});
            }
            ASSERT_TRUE(engine->Start());
            steps(3);
            ASSERT_EQ(engine->loggers().size(), 1u);
            // Every sample heard is shown, whatever was kept before.
            EXPECT_EQ(engine->loggers().front()->points.size(), std::size_t(kRingPlaces));
            stop_archiving();
            engine.reset();
        }
        config.archive_url = QStringLiteral("sqlite://") + archive_path;
        ASSERT_TRUE(start_archiving(config, QStringLiteral("radio"), {}, &error)) << error.toStdString();
        archive_writer()->flush(); // a spool left behind is written at start
        stop_archiving();
        EXPECT_EQ(radio_samples_kept(archive_path), kRingPlaces + 2);
        qunsetenv("XDG_DATA_HOME");
    }
}

// Three requests standing at once: as reports come and their requests are cleared, the loggers move to other
// slots of the broadcast. The firmware opens the transfer of whoever stands in the slot of the frame on the
// air, so the engine opens one only where the slot names the sender in the last frame and the live one:
// every logger ends with its own trip (their temperatures tell them apart), once.
TEST_F(RadioEngine, ShiftingSlotsNeverFileAReportUnderAnotherLogger) {
    TSimRadioLoggerSetup cold = running_logger("R101", kT0 - 3600);
    cold.base_celsius = -18.0;
    TSimRadioLoggerSetup warm = running_logger("R102", kT0 - 3600);
    warm.base_celsius = 9.0;
    TSimRadioLoggerSetup mild = running_logger("R103", kT0 - 3600);
    mild.base_celsius = 2.0;
    make_network({cold, warm, mild}, 3);
    ASSERT_TRUE(engine->Start());
    for (int i = 0; i < 60 && engine->loggers().size() < 3; ++i)
        steps(1);
    ASSERT_EQ(engine->loggers().size(), 3u);
    request_reports({"R101", "R102", "R103"});
    for (int i = 0;
         i < 400 &&
         recorder.count("report R101") + recorder.count("report R102") + recorder.count("report R103") < 3;
         ++i)
        steps(1);
    for (const auto& [name, celsius] :
         std::vector<std::pair<const char*, double>>{{"R101", -18.0}, {"R102", 9.0}, {"R103", 2.0}}) {
        const TDeviceRadio& logger = *engine->find_logger({name[0], name[1], name[2], name[3]});
        ASSERT_EQ(logger.trips.size(), 1u) << name;
        EXPECT_NEAR(logger.trips[0]->t_mean, celsius, 4.0) << name << ": another logger's trip";
        EXPECT_FALSE(logger.report_requested()) << name;
    }
}

TEST_F(Reports, AReportThatRepeatsATripAddsNothing) {
    request_reports({"R102"});
    ASSERT_TRUE(steps_until("report R102", 60));
    const TDeviceRadio& logger = *engine->find_logger({'R', '1', '0', '2'});
    ASSERT_EQ(logger.trips.size(), 1u);
    // The same trip answered again, its battery a little lower: the same start, end, settings, statistics.
    std::optional<TRadioReport> again = decode_report(network->report("R102"));
    ASSERT_TRUE(again);
    again->battery_level = uint16_t(again->battery_level - 5);
    ASSERT_EQ(engine->current_logger(), &logger); // the report is the current logger's
    for (int i = 0; i < 2; ++i)
        engine->HandleReportReceived(build_report(*again));
    EXPECT_EQ(logger.trips.size(), 1u);
    EXPECT_EQ(recorder.count("report R102"), 1);
}

TEST_F(Reports, LostBlocksAreAskedForAgain) {
    TSimRadioFaults faults;
    faults.lose_every = 3;
    network->set_faults("R102", faults);
    request_reports({"R102"});
    ASSERT_TRUE(steps_until("report open"));
    // Every third request is not heard: each loss costs the step that asks again for the block at the
    // cursor, so four blocks take ten exchanges; a block stored at the wrong place would break the CRC and
    // the report would not come.
    EXPECT_EQ(steps_until("broadcast", 20), 10);
    EXPECT_EQ(recorder.count("report R102"), 1);
    const TDeviceRadio& logger = *engine->find_logger({'R', '1', '0', '2'});
    ASSERT_EQ(logger.trips.size(), 1u);
    // The zone statistics are the logger's own, counted over its two hours, not over the few samples heard.
    const std::optional<TRadioReport> sent = decode_report(network->report("R102"));
    ASSERT_TRUE(sent);
    bool any_minutes = false;
    for (int slot = 0; slot < kZoneSlots; ++slot) {
        const zone_stat_t& got = logger.trips[0]->zone_stats[slot];
        EXPECT_EQ(uint16_t{got.total_minutes}, uint16_t{sent->zone_stats[std::size_t(slot)].total_minutes})
            << slot;
        EXPECT_EQ(got.entries, sent->zone_stats[std::size_t(slot)].entries) << slot;
        any_minutes = any_minutes || got.total_minutes > 0;
    }
    EXPECT_TRUE(any_minutes);
}

// An answer lost on its way to the master: the block asked for again comes one exchange late and lands at
// the wrong place, so the CRC fails and the report is dropped and asked for at the next wake-up. A report
// comes whole and right, or not at all: losing every second answer it never comes; on a noisy channel,
// losing frames either way, each logger's report comes in the end, every one of them its own.
TEST_F(Reports, AReportArrivesWholeAndRightOrNotAtAll) {
    TSimRadioFaults every_second;
    every_second.lose_answer_every = 2;
    network->set_faults("R102", every_second);
    request_reports({"R102"});
    steps(300);
    EXPECT_GE(recorder.count("report open"), 10);
    EXPECT_EQ(recorder.count("report R102"), 0);
    EXPECT_TRUE(engine->find_logger({'R', '1', '0', '2'})->trips.empty());
    EXPECT_TRUE(engine->find_logger({'R', '1', '0', '2'})->report_requested());

    TSimRadioFaults noisy;
    noisy.loss = 0.25;
    for (const char* name : {"R101", "R102", "R103"})
        network->set_faults(name, noisy);
    request_reports({"R101", "R103"});
    for (int i = 0;
         i < 3000 &&
         recorder.count("report R101") + recorder.count("report R102") + recorder.count("report R103") < 3;
         ++i)
        steps(1);
    EXPECT_GT(recorder.count("report open"), 13) << "some transfers broke";
    for (const char* name : {"R101", "R102", "R103"}) {
        const TDeviceRadio& logger = *engine->find_logger({name[0], name[1], name[2], name[3]});
        ASSERT_EQ(logger.trips.size(), 1u) << name;
        const std::optional<TRadioReport> sent = decode_report(network->report(name));
        ASSERT_TRUE(sent);
        EXPECT_EQ(logger.trips[0]->points.front().time, sent->start_time) << name;
        for (int slot = 0; slot < kZoneSlots; ++slot)
            EXPECT_EQ(uint16_t{logger.trips[0]->zone_stats[slot].total_minutes},
                      uint16_t{sent->zone_stats[std::size_t(slot)].total_minutes})
                << name << " zone " << slot;
    }
}

TEST_F(Reports, AReportWithAWrongCrcIsDropped) {
    TSimRadioFaults faults;
    faults.wrong_crc = true;
    network->set_faults("R101", faults);
    request_reports({"R101"});
    ASSERT_TRUE(steps_until("report open"));
    ASSERT_TRUE(steps_until("broadcast", 10));
    EXPECT_EQ(recorder.count("report R101"), 0);
    const TDeviceRadio& logger = *engine->find_logger({'R', '1', '0', '1'});
    EXPECT_TRUE(logger.trips.empty());
    EXPECT_TRUE(logger.report_requested());
    EXPECT_FALSE(network->transfer_open());
}

// One frame lost in a report transfer, either way and at any place: the block at the cursor is asked for
// again and the answer that comes late is dropped, so the report comes whole in the same transfer; a block
// stored one place early would fail the CRC and cost the logger's next period.
TEST_F(Reports, OneLostFrameEitherWayIsRecoveredInTheSameTransfer) {
    const struct {
        const char* what;
        std::vector<uint32_t> lost_frames;  // requests the logger does not hear (1: the opening one)
        std::vector<uint32_t> lost_answers; // answers that do not reach the master (1: block 0)
    } cases[] = {
        {"the opening request", {1}, {}},
        {"the second request", {2}, {}},
        {"the last request", {5}, {}},
        {"block 0", {}, {1}},
        {"block 32", {}, {2}},
        {"block 64", {}, {3}},
        {"block 96", {}, {4}},
        {"two answers", {}, {2, 3}},
        {"a request and an answer", {3}, {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TSimRadioFaults faults;
        faults.lost_frames = c.lost_frames;
        faults.lost_answers = c.lost_answers;
        network->set_faults("R101", faults);
        TDeviceRadio& logger = *engine->find_logger({'R', '1', '0', '1'});
        logger.trips.clear();
        recorder.take();
        request_reports({"R101"});
        ASSERT_TRUE(steps_until("report open", 60));
        ASSERT_TRUE(steps_until("broadcast", 30));
        EXPECT_EQ(recorder.count("report open"), 1);
        ASSERT_EQ(recorder.count("report R101"), 1) << "the transfer did not bring the report";
        const std::optional<TRadioReport> sent = decode_report(network->report("R101"));
        ASSERT_TRUE(sent);
        ASSERT_EQ(logger.trips.size(), 1u);
        EXPECT_EQ(uint16_t{logger.trips[0]->zone_stats[1].total_minutes},
                  uint16_t{sent->zone_stats[1].total_minutes});
        EXPECT_EQ(int(logger.info->battery_level), int(sent->battery_level));
        // The same report twice counts once: the next case needs a trip of its own.
        now += 60;
    }
}

TEST_F(Reports, ATransferWhoseLoggerFallsSilentEndsAfterEightSteps) {
    TSimRadioFaults faults;
    faults.silent_after_transfer_frames = 2; // the block request at opening and one more
    network->set_faults("R101", faults);
    request_reports({"R101"});
    ASSERT_TRUE(steps_until("report open"));
    steps(1); // the one block that still comes
    for (int i = 0; i < 7; ++i) {
        steps(1);
        ASSERT_EQ(engine->step_procedure(), TRadioLogic::TStepProcedure::ReportStep) << "step " << i + 1;
    }
    steps(1);
    EXPECT_EQ(engine->step_procedure(), TRadioLogic::TStepProcedure::Tick);
    EXPECT_EQ(recorder.count("broadcast"), 1);
    EXPECT_EQ(recorder.count("report R101"), 0);
}

TEST_F(Reports, ARefusedCloseIsAskedAgainAndTheReportPostedOnce) {
    request_reports({"R101"});
    ASSERT_TRUE(steps_until("report open"));
    steps(3); // blocks 0, 32 and 64
    link->bus->refuse_next(link->path, CMD_RADIO_CONTROL, 2);
    steps(1); // block 96: the report is whole, the close refused
    EXPECT_EQ(engine->step_procedure(), TRadioLogic::TStepProcedure::ReportStep);
    steps(1);
    EXPECT_EQ(engine->step_procedure(), TRadioLogic::TStepProcedure::ReportStep);
    steps(1);
    EXPECT_EQ(engine->step_procedure(), TRadioLogic::TStepProcedure::Tick);
    EXPECT_EQ(recorder.count("report R101"), 1);
    EXPECT_EQ(recorder.count("broadcast"), 1);
    EXPECT_EQ(engine->find_logger({'R', '1', '0', '1'})->trips.size(), 1u);
}

TEST_F(Reports, StopDuringATransferKeepsItForTheNextStartOrEndsIt) {
    request_reports({"R101"});
    ASSERT_TRUE(steps_until("report open"));
    steps(1);
    engine->Stop();
    EXPECT_FALSE(engine->running());
    EXPECT_EQ(engine->step_procedure(), TRadioLogic::TStepProcedure::ReportStep);
    EXPECT_TRUE(network->transfer_open());
    EXPECT_TRUE(engine->EndTransfer());
    EXPECT_FALSE(network->transfer_open());
    EXPECT_EQ(engine->step_procedure(), TRadioLogic::TStepProcedure::Tick);
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.count("broadcast"), 1);
    EXPECT_EQ(recorder.count("report R101"), 0);
}

// The engine stopped in a transfer and started again: the logger gave it up long ago and answers nothing,
// so the transfer ends after its eight failed steps with no report, and the logger is asked again.
TEST_F(Reports, ATransferKeptOverAStopAndStartGetsNoAnswer) {
    request_reports({"R101"});
    ASSERT_TRUE(steps_until("report open"));
    steps(1);
    engine->Stop();
    ASSERT_TRUE(engine->Start());
    EXPECT_EQ(engine->step_procedure(), TRadioLogic::TStepProcedure::ReportStep);
    EXPECT_EQ(steps_until("broadcast", 20), int(TRadioLogicThread::kRetries));
    EXPECT_EQ(recorder.count("report R101"), 0);
    EXPECT_TRUE(engine->find_logger({'R', '1', '0', '1'})->report_requested());
    ASSERT_TRUE(steps_until("report R101", 60));
}

TEST_F(RadioEngine, CloningAnEmptyTextTakesThreeAcknowledgedBlocks) {
    TSimRadioLoggerSetup idle = running_logger("R104", 0);
    idle.idle = true;
    make_network({idle}, 2);
    ASSERT_TRUE(engine->Start());
    engine->set_clone_offer(true);
    ASSERT_TRUE(steps_until("clone open"));
    EXPECT_EQ(network->slot(), kCloneSlot);
    ASSERT_TRUE(steps_until("broadcast", 10));
    EXPECT_EQ(recorder.progress, (std::vector<float>{1.0f / 3, 2.0f / 3, 1.0f}));
    EXPECT_EQ(engine->clone_progress(), 1.0f);

    const std::vector<std::vector<uint8_t>> clones = network->clones_taken("R104");
    ASSERT_EQ(clones.size(), 1u);
    EXPECT_EQ(clones[0], build_clone_image(master->password, master->info->start_time, master->settings, {}));
    EXPECT_FALSE(network->logger("R104")->idle);
}

// Clones of the master into the idle R104, one transfer each, on the test's own network.
class Clones : public RadioEngine {
protected:
    struct TOutcome {
        bool opened = false;
        bool done = false;         // the engine said "Done!"
        bool holds_image = false;  // the logger took the master's image exactly, in this transfer
        bool took_another = false; // the logger took an image that is not the master's
    };

    void make_idle_network(const TSimRadioFaults& faults, uint64_t seed, int text_length) {
        TSimRadioLoggerSetup idle = running_logger("R104", 0);
        idle.idle = true;
        idle.faults = faults;
        engine.reset();
        network.reset();
        network = std::make_shared<TSimRadioNetwork>(2, seed);
        network->add(idle);
        TSimLoggerSetup setup = demo_logger_setup(kPassword);
        setup.name = "A1B2";
        setup.hardware |= kHardwareRadio;
        setup.radio = network;
        link = std::make_unique<test::TSimLink>(std::move(setup));
        ASSERT_TRUE(link->connect());
        master = link->connected_device();
        ASSERT_TRUE(master);
        master->log_text = QByteArray(text_length, 'T');
        engine = std::make_unique<TRadioLogic>(*master, TRadioOptions{nullptr, TMMTimer::TEvents::Manual});
        engine->set_observer(&recorder);
        recorder.take();
        recorder.progress.clear();
    }

    TOutcome clone_once() {
        TOutcome outcome;
        if (!engine->Start())
            return outcome;
        engine->set_clone_offer(true);
        outcome.opened = steps_until("clone open", 400) != 0;
        if (!outcome.opened)
            return outcome;
        if (!steps_until("broadcast", 400))
            return outcome;
        outcome.done = engine->clone_progress() == 1.0f;
        const std::vector<uint8_t> image =
            build_clone_image(master->password, master->info->start_time, master->settings, master->log_text);
        for (const std::vector<uint8_t>& taken : network->clones_taken("R104"))
            (taken == image ? outcome.holds_image : outcome.took_another) = true;
        return outcome;
    }
};

// A single frame lost at any place, either way, the first block included: a logger that missed block 0
// stores the next one at 0 and acknowledges as in a good transfer, so the copy starts over until block 0
// is proven taken. Every case ends "Done!" with the master's image in the logger.
TEST_F(Clones, ASingleLostFrameAnywhereEndsDoneWithTheMastersImage) {
    const struct {
        int text_length; // 0: a three-block image, 64: five blocks
        std::vector<uint32_t> lost_frames;
        std::vector<uint32_t> lost_answers;
    } cases[] = {
        {0, {1}, {}}, {0, {2}, {}},  {0, {3}, {}},  {0, {}, {1}},  {0, {}, {2}},
        {0, {}, {3}}, {64, {1}, {}}, {64, {4}, {}}, {64, {}, {2}}, {64, {}, {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text_length << " bytes of text, frames lost "
                                        << testing::PrintToString(c.lost_frames) << ", answers lost "
                                        << testing::PrintToString(c.lost_answers));
        TSimRadioFaults faults;
        faults.lost_frames = c.lost_frames;
        faults.lost_answers = c.lost_answers;
        make_idle_network(faults, 1, c.text_length);
        const TOutcome outcome = clone_once();
        ASSERT_TRUE(outcome.opened);
        EXPECT_TRUE(outcome.done);
        EXPECT_TRUE(outcome.holds_image);
        EXPECT_FALSE(outcome.took_another);
        EXPECT_FALSE(network->logger("R104")->idle);
    }
}

// Clone outcomes over many seeds, loss and damage rates: "Done!" only ever with the master's image in the
// logger, and a logger never takes a wrong image; a failed clone leaves it idle and beaconing, so that
// "Please retry" can be acted on.
TEST_F(Clones, NeverDoneWithACopyTheLoggerDoesNotHold) {
    struct TRow {
        double loss;
        double damage;
        int done = 0;
        int failed = 0;
    };
    std::vector<TRow> rows = {{0.0, 0.0}, {0.1, 0.02}, {0.2, 0.05}, {0.35, 0.1}};
    for (TRow& row : rows) {
        for (uint64_t seed = 1; seed <= 20; ++seed) {
            for (int text_length : {0, 40}) {
                SCOPED_TRACE(testing::Message() << "loss " << row.loss << ", damage " << row.damage
                                                << ", seed " << seed << ", text " << text_length);
                TSimRadioFaults faults;
                faults.loss = row.loss;
                faults.damage = row.damage;
                make_idle_network(faults, seed, text_length);
                const TOutcome outcome = clone_once();
                if (!outcome.opened)
                    continue;
                EXPECT_FALSE(outcome.took_another);
                EXPECT_EQ(outcome.done, outcome.holds_image);
                if (outcome.done) {
                    ++row.done;
                } else {
                    ++row.failed;
                    EXPECT_TRUE(network->logger("R104")->idle);
                }
            }
        }
    }
    std::string table = "loss damage done failed\n";
    for (const TRow& row : rows)
        table += std::to_string(row.loss) + " " + std::to_string(row.damage) + " " +
                 std::to_string(row.done) + " " + std::to_string(row.failed) + "\n";
    RecordProperty("clone_outcomes", table);
    std::cout << table;
    EXPECT_EQ(rows[0].failed, 0) << table;
    EXPECT_EQ(rows[0].done, 40) << table;
    EXPECT_GT(rows[3].failed, 0) << table << "the noisiest row should show failures too";
}

// A failed clone: the logger refused what it got and beacons on, so a new offer finds it and copies it.
TEST_F(Clones, ARefusedCopyLeavesTheLoggerBeaconingForARetry) {
    TSimRadioFaults faults;
    faults.silent_after_transfer_frames = 2; // it falls silent in the middle of the copy
    make_idle_network(faults, 1, 0);
    TOutcome outcome = clone_once();
    ASSERT_TRUE(outcome.opened);
    EXPECT_FALSE(outcome.done);
    EXPECT_FALSE(outcome.holds_image);
    EXPECT_TRUE(network->clones_taken("R104").empty());
    EXPECT_TRUE(network->logger("R104")->idle);

    network->set_faults("R104", {});
    engine->set_clone_offer(false);
    recorder.take();
    outcome = clone_once();
    EXPECT_TRUE(outcome.opened) << "no beacon after the refusal";
    EXPECT_TRUE(outcome.done);
    EXPECT_TRUE(outcome.holds_image);
}

TEST_F(RadioEngine, ABroadcastHandedOverWhileStoppedReplacesTheWaitingOne) {
    make_network({running_logger("R101", kT0 - 3600)}, 50);
    ASSERT_TRUE(engine->Start());
    steps(50);
    ASSERT_EQ(engine->loggers().size(), 1u);
    engine->Stop();
    engine->set_clone_offer(true);
    engine->loggers()[0]->set_report_requested(true); // would wait forever for a stopped engine's tick
    engine->set_clone_offer(false);
    ASSERT_TRUE(engine->Start());
    steps(1);
    const TRadioFrame broadcast = network->last_broadcast();
    EXPECT_EQ(broadcast[1], 0);
    EXPECT_EQ(broadcast_slot(broadcast, 1), (TRadioName{'R', '1', '0', '1'}));
}

TEST_F(RadioEngine, TheChannelChangesOnlyWhileStoppedAndWithinOneToTwentyFive) {
    make_network({}, 3);
    EXPECT_FALSE(engine->SetChannel(3)); // never started: no settings copy yet
    ASSERT_TRUE(engine->Start());
    EXPECT_FALSE(engine->SetChannel(3));
    engine->Stop();
    EXPECT_FALSE(engine->SetChannel(0));
    EXPECT_FALSE(engine->SetChannel(26));
    EXPECT_TRUE(engine->SetChannel(25));
    EXPECT_EQ(network->channel(), 25);
    EXPECT_EQ(engine->radio_info().radio_channel, 25);
    EXPECT_EQ(master->info->radio_channel, 25);
}

TEST_F(RadioEngine, OnTheRealTimerStopReturnsOnlyOnceNoStepRuns) {
    make_network({running_logger("R101", kT0 - 3600), running_logger("R102", kT0 - 3600)}, 4,
                 TRadioOptions{});
    ASSERT_TRUE(engine->Start());
    ASSERT_TRUE(test::pump_until([&] { return recorder.count("ping R102") >= 2; }));
    engine->Stop();
    const std::size_t frames = link->logger->frames().size();
    // Three timer periods with the message loop running: a step left running would show as a frame.
    test::pump_until([] { return false; }, 45);
    EXPECT_EQ(link->logger->frames().size(), frames);
    engine.reset(); // the timer's thread joined: nothing posts to a freed engine
    QCoreApplication::processEvents();
}

} // namespace
} // namespace qm
