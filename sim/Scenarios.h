#pragma once

#include "sim/SimBus.h"

#include <QByteArray>
#include <string>
#include <vector>

namespace qm {

struct TScenarioInfo {
    const char* name;
    const char* description;
};

const std::vector<TScenarioInfo>& scenarios();

// Plugs the scenario's loggers into the bus; false for a name no scenario has. The loggers accept
// `password`, the password the program holds for new loggers.
bool plug_scenario(const std::string& name, TSimBus& bus, const QByteArray& password);

// The parts scenarios are made of, for tests that want them one at a time.
TSimLoggerSetup demo_logger_setup(const QByteArray& password);
TSimLoggerSetup empty_logger_setup(const QByteArray& password);

// A USB serial number of the right length for the n-th simulated logger.
std::u16string sim_usb_serial(int n);

} // namespace qm
