/*
 * Lays out the logger's information record byte for byte, packed with no padding, and names the
 * bits and codes read from it. The static_asserts pin the size at 58 and several offsets, so a
 * field change that shifts the layout fails to compile.
 */
#pragma once

#include "trips/LogFormat.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace qm {

#pragma pack(push, 1)

// The logger's information record, the reply of ReadInfo.
struct _dev_info_t {
    uint8_t fw_major;
    uint8_t fw_minor;
    uint16_t fw_build;
    // Four bytes with no terminator; TDevice reads exactly four of them, and treats all four at or
    // below 0x20 as no name.
    char name[4]; // the serial text
    uint32_t resource_since;
    uint8_t reserved_12[10];
    uint32_t device_time;
    uint32_t start_time;
    int16_t battery_level;   // fraction of full × 256
    int16_t battery_voltage; // volts × 256
    uint8_t reserved_34[2];
    int16_t memory_used; // fraction × 256
    uint32_t log_size;
    uint8_t reserved_42[2];
    uint8_t hardware;
    uint8_t monitor_state;
    // TDevice shows end_reason only when status is STATUS_ENDED, and compares it with the fault
    // code decoded from the log.
    uint8_t status;
    uint8_t end_reason;
    uint8_t radio_rx_length;
    uint8_t radio_channel;
    uint8_t radio_slot;
    uint8_t radio_action;
    uint8_t flags;
    uint8_t reserved_53[5];
};

#pragma pack(pop)

static_assert(sizeof(_dev_info_t) == 58);
static_assert(offsetof(_dev_info_t, device_time) == 22);
static_assert(offsetof(_dev_info_t, log_size) == 38);
static_assert(offsetof(_dev_info_t, hardware) == 44);
static_assert(offsetof(_dev_info_t, flags) == 52);

constexpr std::size_t kDevInfoSize = sizeof(_dev_info_t);

// Bits of `hardware`.
constexpr uint8_t kHardwareRadio = 0x04;
constexpr uint8_t kHardwareLogPresent = 0x08;
constexpr uint8_t kHardwareExternalSensor = 0x10;
// Bits of `flags`.
constexpr uint8_t kFlagOwner = 0x02;

// Values of `status`, `monitor_state`, `end_reason` and fault codes.
enum TDeviceStatus : uint8_t { STATUS_RESET = 0, STATUS_WORKABLE = 1, STATUS_ENDED = 2 };
// monitor_state_text gives MONITOR_OK and MONITOR_OK_2 the same text; a value above 3 gets an
// empty text.
enum TMonitorState : uint8_t { MONITOR_RESET = 0, MONITOR_OK = 1, MONITOR_OK_2 = 2, MONITOR_VIOLATION = 3 };
enum TEndReason : uint8_t { END_REBOOT = 0, END_BATTERY = 1, END_TIME = 2, END_MEMORY = 3 };

} // namespace qm
