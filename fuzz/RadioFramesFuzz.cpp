// Any bytes at all, heard over the air: a ping, a report (with the trip built from it, as the main thread
// builds it) or a clone acknowledgement. Nothing may read outside them or crash.
#include "device/Crc16.h"
#include "radio/RadioFrames.h"
#include "trips/Experiment.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace qm;
    TRadioFrame frame{};
    std::copy_n(data, std::min(size, frame.size()), frame.begin());

    const uint8_t period = size > 32 ? data[32] : 1;
    const TPing ping = decode_ping(frame, period, 1'800'000'000);
    if (ping.samples.size() > std::size_t(kRingPlaces) || (ping.beacon != (frame[26] == 0 && frame[27] == 0)))
        __builtin_trap();
    for (std::size_t i = 1; i < ping.samples.size(); ++i)
        if (ping.samples[i].time < ping.samples[i - 1].time || std::isnan(ping.samples[i].celsius))
            __builtin_trap();

    std::array<uint8_t, kRadioReportSize> bytes{};
    std::copy_n(data, std::min(size, bytes.size()), bytes.begin());
    (void)decode_report(bytes);
    // The same bytes with their CRC made right, so that whatever settings a logger sends reach the trip
    // built from them.
    const uint16_t crc = crc16(bytes.data(), 126);
    bytes[126] = uint8_t(crc);
    bytes[127] = uint8_t(crc >> 8);
    const std::optional<TRadioReport> report = decode_report(bytes);
    if (!report)
        __builtin_trap();
    point_vector_t points;
    for (const TRadioSample& s : ping.samples)
        points.push_back({uint32_t(s.time), s.celsius});
    TExperiment trip(report->settings, points, QByteArray());
    std::copy(report->zone_stats.begin(), report->zone_stats.end(), std::begin(trip.zone_stats));
    (void)is_violated(trip);

    const uint16_t acknowledged = clone_acknowledged_offset(frame);
    (void)acknowledged;
    return 0;
}
