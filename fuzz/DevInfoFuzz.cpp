// Any bytes as a logger's information record, or as a dump file written by an earlier run: the texts of
// the record and the trips of the dump's log.
#include "device/Device.h"
#include "device/DumpFile.h"
#include "settings/Defaults.h"

#include <cstring>

namespace {

void use_texts(const qm::TDevice& device) {
    (void)device.serial_text();
    (void)device.firmware_text();
    (void)device.hardware_text();
    (void)device.mode_text();
    (void)device.monitor_text();
    (void)device.status_text();
    (void)device.battery_text();
    (void)device.memory_text();
    (void)device.resource_text();
    (void)device.start_delay_text(1'800'000'000);
    (void)device.tray_icon_index();
    (void)device.identity_block();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace qm;
    // Made once: a device object asks the system for its time zone, which would cost more than the rest.
    static TDevice device("582947");
    static TDevice restored("582947");
    _dev_info_t info{};
    std::memcpy(&info, data, std::min(size, sizeof info));
    device.info = info;
    use_texts(device);

    QString error;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const std::optional<TLoggerDump> dump = parse_logger_dump(bytes, &error)) {
        restored.settings = default_parameters();
        restored.settings_problem.reset();
        restored.info = dump->info;
        restored.take_log_image(dump->log_image);
        use_texts(restored);
        if (restored.settings_problem.has_value() == false && parameters_fault(restored.settings))
            __builtin_trap(); // the device's own settings are always sound
    } else if (error.isEmpty()) {
        __builtin_trap(); // a refusal always says why
    }
    return 0;
}
