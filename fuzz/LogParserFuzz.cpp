// Any bytes at all, read as a log image: the decoder must never read outside them or crash.
#include "trips/LogParser.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const qm::TLogContents contents = qm::decode_log_image(std::span(data, size));
    for (const auto& trip : contents.trips) {
        if (trip->points.empty() || trip->dwells.empty() ||
            trip->dwells.back().last_index + 1 != trip->points.size())
            __builtin_trap();
    }
    return 0;
}
