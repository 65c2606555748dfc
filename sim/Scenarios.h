#pragma once

#include "sim/SimBus.h"

#include <QByteArray>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qm {

struct TScenarioInfo {
    const char* name;
    const char* description;
};

const std::vector<TScenarioInfo>& scenarios();

// What a scenario does to the bus and when: the steps at 0 ms happen at once, the others later.
struct TScenarioStep {
    int at_ms;
    std::function<void(TSimBus&)> action;
};

// The scenario's steps; empty for a name no scenario has. The loggers accept `password`, the password
// the program holds for new loggers.
std::vector<TScenarioStep> scenario_steps(const std::string& name, const QByteArray& password);

// Runs the steps at 0 ms; false for a name no scenario has.
bool plug_scenario(const std::string& name, TSimBus& bus, const QByteArray& password);

// The parts scenarios are made of, for tests that want them one at a time.
TSimLoggerSetup demo_logger_setup(const QByteArray& password);
TSimLoggerSetup empty_logger_setup(const QByteArray& password);
// A master logger with a radio and the network it hears: three loggers on a run (R101..R103) and an idle
// one (R104) that sends beacons; `loss` is the chance that a frame to or from one of them is lost.
// The noise of its radio network comes from `seed`, or from sim_seed_from_environment().
TSimLoggerSetup radio_master_setup(const QByteArray& password, double loss = 0,
                                   std::optional<uint64_t> seed = std::nullopt);

// The n-th logger of a rack: a full 128 KiB log of one trip.
TSimLoggerSetup rack_logger_setup(const QByteArray& password, int n);
// How many loggers a rack scenario ("rack" or "rack:N") hands in; nothing for another name.
std::optional<int> rack_size(const std::string& name);

// A USB serial number of the right length for the n-th simulated logger.
std::u16string sim_usb_serial(int n);

} // namespace qm
