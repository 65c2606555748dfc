#include "radio/DeviceRadio.h"

#include "radio/RadioLogic.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace qm {

TDeviceRadio::TDeviceRadio(TRadioLogic& engine, const TRadioName& name)
    : TDevice(QByteArray())
    , engine_(engine) {
    _dev_info_t record{};
    std::memcpy(record.name, name.data(), 4);
    record.hardware = kHardwareRadio;
    info = record;
}

TRadioName TDeviceRadio::name() const {
    return name_of(info->name);
}

QString TDeviceRadio::name_text() const {
    return QString::fromLatin1(info->name, 4);
}

void TDeviceRadio::set_report_requested(bool requested) {
    report_requested_ = requested;
    engine_.UpdateBroadcast();
}

void TDeviceRadio::take_samples(const TPing& ping, std::chrono::seconds master_utc_offset) {
    // The write index moves on by one per sample, so only the samples at places after the last one taken
    // are new: a logger pinging twice within a period (a retry, an early wake-up) brings nothing new, and its
    // old samples, timed anew by the second ping, are not kept again. After a silence longer than the ring
    // every sample heard is new.
    std::size_t first_new = 0;
    const int64_t now = ping.samples.empty() ? 0 : ping.samples.back().time;
    if (last_write_index_ >= 0 && ping.step > 0 && now - last_taken_at_ < int64_t(kRingPlaces) * ping.step) {
        const std::size_t fresh = std::size_t((ping.write_index - last_write_index_ + kRingPlaces) % kRingPlaces);
        first_new = ping.samples.size() > fresh ? ping.samples.size() - fresh : 0;
    }
    if (!ping.samples.empty()) {
        last_write_index_ = ping.write_index;
        last_taken_at_ = now;
    }
    for (std::size_t i = first_new; i < ping.samples.size(); ++i) {
        const TRadioSample& sample = ping.samples[i];
        if (points.empty() || sample.time > points.back().time + kSameSampleSeconds) {
            const point_t point{uint32_t(sample.time), sample.celsius};
            points.push_back(point);
            points_to_plot.insert(points_to_plot.begin(), point);
        } else {
            points_to_plot.clear();
        }
    }
    utc_offset = master_utc_offset;
}

bool TDeviceRadio::take_report(const TRadioReport& report) {
    // A trip is its start, end, settings and statistics; the logger's state may differ between two answers.
    QByteArray identity;
    identity.append(reinterpret_cast<const char*>(&report.start_time), sizeof report.start_time);
    identity.append(reinterpret_cast<const char*>(&report.end_time), sizeof report.end_time);
    const TParametersBytes settings = to_bytes(report.settings);
    identity.append(reinterpret_cast<const char*>(settings.data()), qsizetype(settings.size()));
    identity.append(reinterpret_cast<const char*>(report.zone_stats.data()),
                    qsizetype(report.zone_stats.size() * sizeof(zone_stat_t)));
    if (std::find(reports_taken_.begin(), reports_taken_.end(), identity) != reports_taken_.end())
        return false;
    reports_taken_.push_back(identity);
    const auto start = int64_t(report.start_time);
    if (!points.empty() && start < int64_t(points.front().time) - kSameSampleSeconds) {
        points.insert(points.begin(), point_t{report.start_time, points.front().temperature});
    } else if (points.empty()) {
        // A logger heard only through its report: its trip has the two ends and no temperature, which is
        // not a number rather than a made-up reading.
        const float unknown = std::numeric_limits<float>::quiet_NaN();
        points.push_back(point_t{report.start_time, unknown});
        points.push_back(point_t{report.end_time, unknown});
    }
    auto trip = std::make_unique<TExperiment>(report.settings, points, QByteArray());
    std::copy(report.zone_stats.begin(), report.zone_stats.end(), std::begin(trip->zone_stats));
    trips.push_back(std::move(trip));
    info->status = report.status;
    info->memory_used = int16_t(report.memory_used);
    info->battery_level = int16_t(report.battery_level);
    return true;
}

} // namespace qm
