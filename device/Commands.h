#pragma once

#include <cstddef>
#include <cstdint>

namespace qm {

// The logger's command codes. A request is the code followed by its parameters, with no length, sequence
// number or checksum; the reply is a block of raw bytes whose length the command fixes.
enum TCommandCode : uint8_t {
    CMD_READ_INFO = 0x00,
    CMD_WRITE_SETTINGS = 0x01,
    CMD_SET_PASSWORD = 0x03,
    CMD_READ_LOG = 0x04,
    CMD_RESET_MONITOR = 0x05,
    CMD_ATTACH = 0x07,
    CMD_START = 0x08,
    CMD_WRITE_TEXT = 0x09,
    CMD_LOGIN = 0x0B,
    CMD_RADIO_SEND = 0x0C,
    CMD_RADIO_RECEIVE = 0x10,
    CMD_RADIO_CONTROL = 0x14,
    CMD_RADIO_START = 0x18,
};

constexpr std::size_t kPasswordLength = 6;
constexpr std::size_t kRadioFrameSize = 32;
constexpr std::size_t kRadioControlSize = 3;

// Bytes of one request frame, code included; 0 for a code the logger does not know.
constexpr std::size_t request_length(uint8_t code) {
    switch (code) {
    case CMD_READ_INFO:
    case CMD_READ_LOG:
    case CMD_RESET_MONITOR:
    case CMD_ATTACH:
    case CMD_RADIO_RECEIVE:
    case CMD_RADIO_START:
        return 1;
    case CMD_LOGIN:
    case CMD_SET_PASSWORD:
        return 1 + kPasswordLength;
    case CMD_WRITE_SETTINGS:
        return 1 + 56;
    case CMD_START:
        return 5;
    case CMD_WRITE_TEXT:
    case CMD_RADIO_SEND:
        return 1 + 32;
    case CMD_RADIO_CONTROL:
        return 1 + kRadioControlSize;
    default:
        return 0;
    }
}

} // namespace qm
