/*
 * Defines the named simulated-logger scenarios and the logger setups they are built from. Each
 * setup's log is composed with TLogImageBuilder: settings, text and start records, then
 * temperature samples. scenario_steps maps a scenario name to timed steps that plug loggers into a
 * TSimBus, some with link faults, or unplug them later. plug_scenario runs only the steps at 0 ms.
 * The rack scenarios size their logs with full_log and take their count from the name.
 */
#include "sim/Scenarios.h"

#include "device/Clock.h"
#include "settings/Defaults.h"
#include "sim/FullLog.h"
#include "sim/SimClock.h"
#include "text/Cp1251.h"

#include <QString>
#include <cmath>

namespace qm {
namespace {

constexpr double kPi = 3.14159265358979323846;

// 2 March 2026, 06:00 UTC: the morning the demo logger's first trip left the warehouse.
constexpr uint32_t kDemoFirstStart = 1772431200;
constexpr uint32_t kDemoResourceSince = 1735689600; // 1 January 2025

// Text that cannot be converted becomes an empty byte array, so the builder gets an empty text
// instead of the call failing.
QByteArray cp1251(const char* utf8) {
    return to_cp1251(QString::fromUtf8(utf8)).value_or(QByteArray());
}

// A refrigerated truck: cool, a slow wave, a warm-up at the doors every few hours.
std::vector<double> reefer_trip(int points, double base, double phase) {
    std::vector<double> t(static_cast<std::size_t>(points));
    for (int k = 0; k < points; ++k) {
        // In each 180 points the last nine (remainders 171..179) add 1.8 °C, a door opening.
        const double door = (k % 180 > 170) ? 1.8 : 0.0;
        // The wave repeats about every 2π·37 ≈ 232 points; at k 0, with base 5 and phase 0, the
        // value is exactly 5.0.
        t[std::size_t(k)] = base + 1.2 * std::sin(phase + k / 37.0) + door;
    }
    return t;
}

// Common to every scenario logger: the password it accepts, default settings and resource_since.
TSimLoggerSetup base_setup(const QByteArray& password) {
    TSimLoggerSetup setup;
    setup.password = password;
    setup.settings = default_parameters();
    setup.resource_since = kDemoResourceSince;
    return setup;
}

} // namespace

TSimLoggerSetup demo_logger_setup(const QByteArray& password) {
    TSimLoggerSetup setup = base_setup(password);
    setup.name = "0042";
    TLogImageBuilder& log = setup.log;

    // Trip 1: vaccines, period 5 minutes, twelve hours within 2..8 °C.
    TParameters five = default_parameters();
    // 144 points at 5 minutes each cover the twelve hours.
    five.period = 5;
    log.settings(five).text(cp1251("Рейс 1: Москва — Тверь, вакцины, 12 коробок")).start(kDemoFirstStart);
    log.temperatures(reefer_trip(144, 5.0, 0.0));

    // Trip 2: period 2 minutes; the cooling unit overcooled for 90 minutes, longer than the 60 minutes
    // allowed below −0.5 °C.
    TParameters two = default_parameters();
    two.period = 2;
    std::vector<double> cold = reefer_trip(240, 4.5, 1.0);
    // Points 60..104 are 45 points, 90 minutes at the 2-minute period. The half sine keeps them
    // between −1.5 and −2.0 °C, all below −0.5.
    for (int k = 60; k < 105; ++k)
        cold[std::size_t(k)] = -1.5 - 0.5 * std::sin((k - 60) * kPi / 45.0);
    // Each trip starts a whole number of days after the first, at 86400 seconds a day.
    const uint32_t second_start = kDemoFirstStart + 2 * 86400;
    log.settings(two).text(cp1251("Рейс 2: Тверь — Великий Новгород, инсулин")).start(second_start);
    log.temperatures(cold);

    // Trip 3: period 1 minute, a day long; the battery gave out near its end.
    const uint32_t third_start = kDemoFirstStart + 5 * 86400;
    log.settings(default_parameters())
        .text(cp1251("Рейс 3: Великий Новгород — Псков, сыры"))
        .start(third_start);
    const std::vector<double> day = reefer_trip(1440, 4.0, 2.0);
    // Only the first 1400 of the 1440 minutes go in as ordinary samples, so the fault record can
    // sit between them and the rest.
    log.temperatures(std::span(day).first(1400));
    // The fault is stamped 1400 one-minute periods after the start, where the samples break off.
    log.fault(LOG_BATTERY_FAULT, third_start + 1400 * 60);
    std::vector<uint16_t> tail;
    for (std::size_t k = 1400; k < day.size(); ++k)
        tail.push_back(sample_word(1, day[k]));
    log.samples(tail);

    // Written after the last trip: the accompanying text the device window shows.
    log.text(cp1251("Получатель: склад № 4, ООО «Северный полюс». Водитель: Иванов П. С."));

    // The device state matches the last trip: ended, with END_BATTERY as the reason.
    setup.start_time = third_start;
    setup.status = STATUS_ENDED;
    setup.end_reason = END_BATTERY;
    setup.monitor_state = MONITOR_OK;
    setup.battery_level = 12;
    setup.battery_voltage = 640;
    return setup;
}

TSimLoggerSetup empty_logger_setup(const QByteArray& password) {
    TSimLoggerSetup setup = base_setup(password);
    setup.name = "0107";
    // 200 days later than the demo logger's resource_since, so the two loggers differ.
    setup.resource_since = kDemoResourceSince + 200 * 86400;
    // Only a settings record, with no start record and therefore no trips.
    setup.log.settings(default_parameters()); // configured at the factory, never started
    setup.battery_level = 256;
    setup.battery_voltage = 845;
    return setup;
}

TSimLoggerSetup radio_master_setup(const QByteArray& password, double loss, std::optional<uint64_t> seed) {
    TSimLoggerSetup setup = demo_logger_setup(password);
    setup.name = "A1B2";
    setup.hardware |= kHardwareRadio;
    // An explicit seed wins; without one the environment supplies it, so a run can be repeated
    // with a fixed seed.
    setup.radio = std::make_shared<TSimRadioNetwork>(0, seed ? *seed : sim_seed_from_environment());
    setup.radio->tell_clones(true);
    // On a channel that loses frames, some of those that arrive are damaged too.
    const double damage = loss / 4;
    // Runs that began this morning, one sample a minute, each cargo at its own temperature.
    const auto morning = uint32_t(unix_now() - 6 * 3600);
    // The running loggers differ only in name, base temperature and the monitor state they report.
    const struct {
        const char* name;
        double celsius;
        uint8_t monitor_state;
    } running[] = {
        {"R101", 5.5, MONITOR_OK}, {"R102", 6.5, MONITOR_OK_2}, {"R103", -18.0, MONITOR_VIOLATION}};
    for (const auto& r : running) {
        TSimRadioLoggerSetup logger;
        logger.name = r.name;
        logger.settings = default_parameters();
        // All three share a start six hours before the current time, so each run is six hours old
        // when the scenario begins.
        logger.start_time = morning;
        logger.base_celsius = r.celsius;
        logger.monitor_state = r.monitor_state;
        logger.password = password;
        logger.faults.loss = loss;
        // With loss 0.1 the damage rate is 0.025, one frame in forty.
        logger.faults.damage = damage;
        setup.radio->add(logger);
    }
    // The idle logger gets the same fault rates but is marked idle and reports MONITOR_RESET
    // instead of a run.
    TSimRadioLoggerSetup idle;
    idle.name = "R104";
    idle.idle = true;
    idle.monitor_state = MONITOR_RESET;
    idle.settings = default_parameters();
    idle.faults.loss = loss;
    idle.faults.damage = damage;
    setup.radio->add(idle);
    return setup;
}

std::u16string sim_usb_serial(int n) {
    // n is zero-padded to 11 digits after the five-letter prefix, 16 characters in all: n 42 gives
    // QMSIM00000000042.
    const QString serial = QStringLiteral("QMSIM%1").arg(n, 11, 10, QLatin1Char('0'));
    return serial.toStdU16String();
}

const std::vector<TScenarioInfo>& scenarios() {
    // Built once, on the first call; the names listed are the ones scenario_steps accepts, rack
    // also in its rack:N form.
    static const std::vector<TScenarioInfo> list = {
        {"demo", "a logger with three trips, one violated, an accompanying text and a battery fault"},
        {"empty", "a logger that was configured but never started: no trips"},
        {"pair", "the demo logger and the empty logger together"},
        {"silent", "a logger that answers the USB handshake but never replies to a command"},
        {"slow", "a logger whose USB handshake takes 3.5 s, longer than the command line waits"},
        {"dock", "loggers handed in one after the other: the demo logger, a second one 1.5 s later"},
        {"radio", "a master logger with a radio hearing three radio loggers on a run and an idle one"},
        {"radio-unplug", "the radio master, pulled out after three seconds"},
        {"radio-lossy",
         "the radio master and its loggers on a noisy channel: about one frame in ten is lost, "
         "either way, and one in forty arrives damaged"},
        {"rack", "loggers handed in together, each with a full 128 KiB log at one report per millisecond; "
                 "rack:N for N of them (8 unless said)"},
    };
    return list;
}

TSimLoggerSetup rack_logger_setup(const QByteArray& password, int n) {
    TSimLoggerSetup setup = base_setup(password);
    setup.name = QByteArray::number(9000 + n);
    // Asks for a log size that, together with the identity block and one byte more, comes to
    // exactly 128 KiB.
    setup.log = full_log(128 * 1024 - kIdentityBlockSize - 1);
    setup.status = STATUS_ENDED;
    setup.monitor_state = MONITOR_OK;
    return setup;
}

std::optional<int> rack_size(const std::string& name) {
    // "rack" alone means 8 loggers; "rack:N" means N when N is 1..64. atoi reads only the leading
    // digits, so "rack:x" gives 0 and is refused, while "rack:12x" gives 12.
    if (name == "rack")
        return 8;
    if (name.rfind("rack:", 0) != 0)
        return std::nullopt;
    const int n = std::atoi(name.c_str() + 5);
    return n >= 1 && n <= 64 ? std::optional(n) : std::nullopt;
}

std::vector<TScenarioStep> scenario_steps(const std::string& name, const QByteArray& password) {
    // plug makes a step that builds a fresh setup each time it runs, overrides the name when
    // logger_name is given, and plugs a new TSimLogger under serial number `serial` with the given
    // link faults.
    auto plug = [password](int serial, TSimLoggerSetup (*setup)(const QByteArray&),
                           const char* logger_name = nullptr, TSimLinkFaults faults = {}) {
        return [=](TSimBus& bus) {
            TSimLoggerSetup made = setup(password);
            if (logger_name != nullptr)
                made.name = logger_name;
            bus.plug(std::make_shared<TSimLogger>(std::move(made)), sim_usb_serial(serial), faults);
        };
    };
    if (name == "demo")
        return {{0, plug(42, demo_logger_setup)}};
    if (name == "empty")
        return {{0, plug(107, empty_logger_setup)}};
    if (name == "pair")
        return {{0, plug(42, demo_logger_setup)}, {0, plug(107, empty_logger_setup)}};
    if (name == "silent") {
        TSimLinkFaults faults;
        // SimBus cuts every reply to the bytes left in this budget, so with 0 no command ever gets
        // a reply.
        faults.silence_after_bytes = 0;
        return {{0, plug(13, demo_logger_setup, nullptr, faults)}};
    }
    // A radio master answers at a full-speed USB link's pace, as a real one does: the engine's step is
    // measured against real command latency.
    TSimLinkFaults usb_paced;
    // One report per millisecond in each direction.
    usb_paced.pace = std::chrono::milliseconds(1);
    if (name == "radio")
        return {{0, plug(
                        12, [](const QByteArray& p) { return radio_master_setup(p); }, nullptr, usb_paced)}};
    if (name == "radio-lossy")
        return {
            {0, plug(
                    12, [](const QByteArray& p) { return radio_master_setup(p, 0.1); }, nullptr, usb_paced)}};
    if (name == "radio-unplug") {
        // Shared by both steps: the first stores the path the bus assigns, and the second reads it
        // 3000 ms later to unplug that port.
        const auto path = std::make_shared<std::string>();
        return {{0,
                 [password, path, usb_paced](TSimBus& bus) {
                     *path = bus.plug(std::make_shared<TSimLogger>(radio_master_setup(password)),
                                      sim_usb_serial(12), usb_paced);
                 }},
                {3000, [path](TSimBus& bus) {
                     bus.unplug(*path);
                 }}};
    }
    // Checked after the fixed names; each rack logger gets serial 900 + n and its own setup from
    // rack_logger_setup.
    if (const std::optional<int> count = rack_size(name)) {
        TSimLinkFaults paced;
        paced.pace = std::chrono::milliseconds(1); // a full-speed USB link
        std::vector<TScenarioStep> steps;
        for (int n = 0; n < *count; ++n)
            steps.push_back({0, [password, n, paced](TSimBus& bus) {
                                 bus.plug(std::make_shared<TSimLogger>(rack_logger_setup(password, n)),
                                          sim_usb_serial(900 + n), paced);
                             }});
        return steps;
    }
    if (name == "slow") {
        TSimLinkFaults faults;
        // Every report in either direction waits 3.5 s for its slot on the link.
        faults.pace = std::chrono::milliseconds(3500);
        return {{0, plug(14, demo_logger_setup, nullptr, faults)}};
    }
    if (name == "dock")
        return {{0, plug(42, demo_logger_setup)}, {1500, plug(43, demo_logger_setup, "0043")}};
    // An unknown name gives no steps, which plug_scenario reports as false.
    return {};
}

bool plug_scenario(const std::string& name, TSimBus& bus, const QByteArray& password) {
    const std::vector<TScenarioStep> steps = scenario_steps(name, password);
    // Steps with a later at_ms are left for the caller to schedule, so the dock's second logger
    // and the radio unplug never happen here.
    for (const TScenarioStep& step : steps)
        if (step.at_ms == 0)
            step.action(bus);
    // True for every known name, since each of them yields at least one step at 0 ms.
    return !steps.empty();
}

} // namespace qm
