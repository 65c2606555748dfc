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

// How many of a ping's samples are new. The write index moves on by one per sample taken, so the count
// is known modulo the ring; of the counts that fit it, the one nearest to the time since the last ping
// over the period is taken (a tie goes to the smaller, so nothing is kept twice). A logger pinging twice
// within a period brings nothing new; one silent for exactly a ring's worth of periods brings a whole ring,
// whatever the jitter of either clock. Fewer samples stored than before is a new run: all of them are new.
std::size_t TDeviceRadio::new_sample_count(const TPing& ping, int64_t now) const {
    const std::size_t stored = ping.samples.size();
    if (last_write_index_ < 0 || ping.step <= 0 || stored < last_stored_)
        return stored;
    const int64_t fits = (ping.write_index - last_write_index_ + kRingPlaces) % kRingPlaces;
    const double periods = double(now - last_taken_at_) / double(ping.step);
    int64_t best = fits;
    for (int64_t count = fits + kRingPlaces; double(count) - periods < periods - double(best);
         count += kRingPlaces)
        best = count;
    return std::size_t(std::min<int64_t>(best, int64_t(stored)));
}

void TDeviceRadio::take_samples(const TPing& ping, std::chrono::seconds master_utc_offset) {
    const int64_t now = ping.samples.empty() ? 0 : ping.samples.back().time;
    const std::size_t fresh = new_sample_count(ping, now);
    const std::size_t first_new = ping.samples.size() - fresh;
    if (!ping.samples.empty()) {
        last_write_index_ = ping.write_index;
        last_taken_at_ = now;
        last_stored_ = ping.samples.size();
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
