#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qm {

// Every report, in both directions: report ID 0x3F, a count byte, then up to 62 payload bytes.
constexpr std::size_t kReportSize = 64;
constexpr std::size_t kReportPayload = 62;
constexpr uint8_t kReportId = 0x3F;

using THidReport = std::array<uint8_t, kReportSize>;

// Logger identity on the USB bus.
constexpr uint16_t kLoggerVendorId = 0x2047;
constexpr uint16_t kLoggerProductId = 0x0304;

// Decides after each report whether the transaction has moved another twelfth of its bytes: at most one
// notification per report, at most twelve per transaction. A 32-bit float, as the logger's own tool counts.
class TProgressTwelfths {
public:
    bool advance(int32_t done, int32_t total) {
        if (static_cast<float>(done) / static_cast<float>(total) * 12.0f + accumulator_ >= 1.0f) {
            accumulator_ -= 1.0f;
            return true;
        }
        return false;
    }

private:
    float accumulator_ = 0.0f;
};

} // namespace qm
