/*
 * Computes how long a shipment's loggers spent in and outside a product's labelled range, checks
 * product definitions, and rebuilds a kept trip's readings from its original record. kept_readings
 * turns a USB log or a radio record into TLoggerReadings carrying the logger's promised interval.
 * compute_exposure turns each logger's readings into millisecond segments with segments_of and
 * merges every segment edge into one timeline. For each slice of that timeline it takes the
 * warmest and coldest covering logger and counts the slice as in range, in a band, unbudgeted or
 * unknown. product_problem checks the band layout that band_of's first-match lookup expects.
 */
#include "archive/Exposure.h"

#include "device/Device.h"
#include "settings/Parameters.h"
#include "trips/Experiment.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm {
namespace {

// The trips' MKT constants: activation energy 83.144 kJ/mol over the gas constant, and the Kelvin offset
// the trip statistics use, so that a shipment of one trip agrees with the trip.
constexpr double kH = 83.144 / 0.0083144;
// kH works out to 10000 K. MKT is the temperature whose exp(-kH/T) equals the time-weighted mean
// of exp(-kH/T) over the readings, shifted back to °C by this offset.
constexpr double kKelvinOffset = 273.16;

// A band is above the label when its low edge is at or over label_high: with a label of 2..8, the
// band 8..25 is above it because 8 >= 8.
bool above_label(const TProduct& product, const TBudgetBand& band) {
    return band.low >= product.label_high;
}

// With a label of 2..8, a band -20..2 counts as below it because its high edge 2 is at or under
// label_low.
bool below_label(const TProduct& product, const TBudgetBand& band) {
    return band.high <= product.label_low;
}

// The side of a band away from the label is open to values beyond it; the side towards the label is not,
// so a value on an edge between two bands belongs to the one nearer the label.
bool holds_warm(const TBudgetBand& band, double celsius) {
    // Warm bands are (low, high]: with bands 8..15 and 15..25, a reading of exactly 15 °C falls
    // only in 8..15.
    return band.low < celsius && celsius <= band.high;
}

bool holds_cold(const TBudgetBand& band, double celsius) {
    // Cold bands are [low, high): with bands -5..2 and -20..-5, a reading of exactly -5 °C falls
    // only in -5..2.
    return band.low <= celsius && celsius < band.high;
}

// One reading's stretch of time, in milliseconds so that halves of whole seconds stay exact.
struct TSegment {
    int64_t from;
    int64_t to;
    double celsius;
};

// Each finite reading covers the time from halfway back to the previous reading to halfway on to
// the next, capped at half the interval on either side. The first reading starts at its own time
// and the last ends at its own time. Example with a 60 s interval and readings at 0, 60 and 300 s:
// 0 covers 0..30000 ms, 60 covers 30000..90000, 300 covers 270000..300000, and 90000..270000 is
// covered by no segment. A logger with one reading yields a segment of zero length.
std::vector<TSegment> segments_of(const TLoggerReadings& logger) {
    std::vector<TReading> readings;
    readings.reserve(logger.readings.size());
    // A reading without a temperature measured nothing: its time is a gap like any other.
    for (const TReading& r : logger.readings)
        if (std::isfinite(r.celsius))
            readings.push_back(r);
    // Sorting here lets unordered input still give adjacent, non-overlapping segments. stable_sort
    // keeps readings with equal times in their stored order, and their shared boundary then has
    // zero length.
    std::stable_sort(readings.begin(), readings.end(),
                     [](const TReading& a, const TReading& b) { return a.time < b.time; });
    // The interval is clamped to at least one second, so an interval of zero or less still yields
    // a finite cap.
    const int64_t interval = std::max<int64_t>(logger.interval, 1) * 1000;
    std::vector<TSegment> segments;
    segments.reserve(readings.size());
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const int64_t t = readings[i].time * 1000;
        int64_t from = t;
        int64_t to = t;
        if (i > 0) {
            const int64_t gap = t - readings[i - 1].time * 1000;
            // A gap of up to one interval is split evenly; a longer gap gives this reading only
            // half an interval. For example, with a 60 s interval a 240 s gap gives 30 s back.
            from = gap <= interval ? t - gap / 2 : t - interval / 2;
        }
        if (i + 1 < readings.size()) {
            const int64_t gap = readings[i + 1].time * 1000 - t;
            to = gap <= interval ? t + gap / 2 : t + interval / 2;
        }
        segments.push_back({from, to, readings[i].celsius});
    }
    return segments;
}

} // namespace

// Checks in order and returns the first problem found. Bands are numbered from 1 in the message,
// in the product's order.
QString product_problem(const TProduct& product) {
    if (product.name.trimmed().isEmpty())
        return QStringLiteral("a product needs a name");
    // The negated comparison also rejects a NaN edge, which would otherwise pass a plain `>=`
    // test.
    if (!(product.label_low < product.label_high))
        return QStringLiteral("the labelled range %1..%2 °C is empty")
            .arg(product.label_low)
            .arg(product.label_high);
    for (std::size_t i = 0; i < product.bands.size(); ++i) {
        const TBudgetBand& band = product.bands[i];
        const QString name = QStringLiteral("band %1").arg(i + 1);
        if (!(band.low < band.high))
            return name + QStringLiteral(" is empty");
        // Rejects a band straddling or inside the label, such as 5..12 against a label of 2..8.
        if (!above_label(product, band) && !below_label(product, band))
            return name +
                   QStringLiteral(" overlaps the labelled range: a band lies wholly above or below it");
        if (band.allowed < 0)
            return name + QStringLiteral(" allows a negative time");
        for (std::size_t j = 0; j < i; ++j) {
            const TBudgetBand& other = product.bands[j];
            // Overlap is tested with open intervals, so bands that only share an edge, such as
            // 8..15 and 15..25, are accepted.
            if (band.low < other.high && other.low < band.high)
                return name + QStringLiteral(" overlaps band %1").arg(j + 1);
        }
    }
    return {};
}

TExposure compute_exposure(const std::optional<TProduct>& product,
                           const std::vector<TLoggerReadings>& trips) {
    TExposure result;
    // With a product the verdict starts as WithinBudget and changes only at the end, when some
    // budget is exceeded.
    result.verdict = product ? TExposureVerdict::WithinBudget : TExposureVerdict::NoProduct;
    if (product)
        for (const TBudgetBand& band : product->bands)
            result.bands.push_back({band, 0, double(band.allowed), 0});

    std::vector<std::vector<TSegment>> loggers;
    std::vector<int64_t> edges;
    for (const TLoggerReadings& trip : trips) {
        std::vector<TSegment> segments = segments_of(trip);
        if (segments.empty())
            continue;
        for (const TSegment& s : segments) {
            edges.push_back(s.from);
            edges.push_back(s.to);
        }
        loggers.push_back(std::move(segments));
    }
    // With no logger holding a finite reading, start and end stay 0, every time stays 0 and mkt
    // stays NaN.
    if (loggers.empty()) {
        for (TBandExposure& b : result.bands)
            b.left = double(b.band.allowed);
        return result;
    }
    // The sorted, deduplicated edges cut time into slices within which each logger is covered by
    // exactly one segment or by none.
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    // Milliseconds are divided back to seconds. The first edge is always the first reading's own
    // time, so start is a whole reading time.
    result.start = edges.front() / 1000;
    result.end = edges.back() / 1000;

    // Returns the first band on the requested side that holds the value. It is reached only with a
    // product, because without one the label edges are infinite and neither warm nor chilled can
    // be true.
    const auto band_of = [&](double celsius, bool warm) -> std::optional<std::size_t> {
        for (std::size_t b = 0; b < product->bands.size(); ++b) {
            const TBudgetBand& band = product->bands[b];
            if (warm ? above_label(*product, band) && holds_warm(band, celsius)
                     : below_label(*product, band) && holds_cold(band, celsius))
                return b;
        }
        return std::nullopt;
    };

    int64_t in_range = 0, unknown = 0, unbudgeted = 0, longest_excursion = 0, excursion = 0;
    std::vector<int64_t> used(result.bands.size(), 0), longest(result.bands.size(), 0),
        run(result.bands.size(), 0);
    double arrhenius = 0;
    int64_t known = 0;
    // One cursor per logger: slices only move forward in time and each logger's segments are
    // sorted and disjoint, so a cursor never goes back. Each segment is therefore passed over once
    // in total.
    std::vector<std::size_t> next(loggers.size(), 0);
    for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
        const int64_t from = edges[k];
        const int64_t length = edges[k + 1] - from;
        std::optional<double> hot, cold;
        for (std::size_t l = 0; l < loggers.size(); ++l) {
            const std::vector<TSegment>& segments = loggers[l];
            std::size_t& i = next[l];
            // Segments ending at or before the slice start are done with. Zero-length segments are
            // skipped here too, so they never count.
            while (i < segments.size() && segments[i].to <= from)
                ++i;
            if (i < segments.size() && segments[i].from <= from) {
                const double c = segments[i].celsius;
                hot = hot ? std::max(*hot, c) : c;
                cold = cold ? std::min(*cold, c) : c;
            }
        }
        std::vector<bool> in_band(result.bands.size(), false);
        // Time nobody measured ends any stay outside the label, so an excursion on each side of a
        // gap counts as two stays.
        if (!hot) {
            unknown += length;
            excursion = 0;
        } else {
            known += length;
            // The sum uses the warmest logger, weighted by milliseconds. For a constant 5 °C the
            // mean is exp(-kH/278.16), and the formula at the end gives back 278.16 - 273.16 = 5
            // °C.
            arrhenius += std::exp(-kH / (*hot + kKelvinOffset)) * double(length);
            const double low = product ? product->label_low : -std::numeric_limits<double>::infinity();
            const double high = product ? product->label_high : std::numeric_limits<double>::infinity();
            // The label is closed: a warmest logger at exactly label_high is in range, not warm.
            const bool warm = *hot > high;
            const bool chilled = *cold < low;
            if (!warm && !chilled) {
                in_range += length;
                excursion = 0;
            } else {
                // The excursion runs across consecutive slices outside the label, whichever bands
                // they touch, and resets only on in-range or unknown time.
                excursion += length;
                longest_excursion = std::max(longest_excursion, excursion);
                // A warm and a cold logger at one moment use both budgets; outside every band nothing
                // allows the time, which is counted once.
                bool outside = false;
                if (warm) {
                    if (const auto b = band_of(*hot, true))
                        in_band[*b] = true;
                    else
                        outside = true;
                }
                if (chilled) {
                    if (const auto b = band_of(*cold, false))
                        in_band[*b] = true;
                    else
                        outside = true;
                }
                if (outside)
                    unbudgeted += length;
            }
        }
        // A band's run resets on any slice that does not touch it, so longest is the longest
        // unbroken stay in that band, not its total.
        for (std::size_t b = 0; b < result.bands.size(); ++b) {
            if (in_band[b]) {
                used[b] += length;
                run[b] += length;
                longest[b] = std::max(longest[b], run[b]);
            } else {
                run[b] = 0;
            }
        }
    }

    // Millisecond totals become seconds as doubles, so halves of seconds survive.
    result.in_range = double(in_range) / 1000;
    result.unknown = double(unknown) / 1000;
    result.unbudgeted = double(unbudgeted) / 1000;
    result.longest_excursion = double(longest_excursion) / 1000;
    // With no measured time, or a sum that underflowed to zero, the log is not taken and mkt stays
    // NaN.
    if (known > 0 && arrhenius > 0)
        result.mkt = -kH / std::log(arrhenius / double(known)) - kKelvinOffset;
    // Any unbudgeted time exceeds the budget on its own, even when every band still has time left.
    bool exceeded = unbudgeted > 0;
    for (std::size_t b = 0; b < result.bands.size(); ++b) {
        TBandExposure& e = result.bands[b];
        e.used = double(used[b]) / 1000;
        e.longest = double(longest[b]) / 1000;
        e.left = double(e.band.allowed) - e.used;
        exceeded = exceeded || e.exceeded();
    }
    // Without a product the verdict stays NoProduct whatever the times are.
    if (product && exceeded)
        result.verdict = TExposureVerdict::BudgetExceeded;
    return result;
}

// Needs the trip's settings record first, because the logger's interval comes from it. The
// readings then come from the USB log or the radio record, according to the original's kind. Any
// other kind is refused with a message.
std::optional<TLoggerReadings> kept_readings(const TArchive::TOriginal& original,
                                             const TArchive::TTripRow& trip, QString* error) {
    const std::optional<TParameters> settings = parameters_from_bytes(std::span(
        reinterpret_cast<const uint8_t*>(trip.settings.constData()), std::size_t(trip.settings.size())));
    if (!settings) {
        *error =
            QStringLiteral("trip %1 has no settings record: its logger's interval is not known").arg(trip.id);
        return std::nullopt;
    }
    TLoggerReadings out;
    out.serial = trip.serial;
    out.trip_id = trip.id;
    // The logger measures every period but may store a point only every max_dt periods while the
    // temperature holds: that is the longest interval it promises between two stored readings.
    out.interval =
        int64_t(std::max<uint8_t>(settings->period, 1)) * 60 * std::max<uint8_t>(settings->max_dt, 1);

    if (original.kind == QLatin1String(kRecordUsb)) {
        int number = 0;
        // The device is rebuilt with an empty password. kept_device sets number to the trip's
        // 1-based place in the device's trips, hence the index number - 1 below.
        const std::unique_ptr<TDevice> device = kept_device(original, trip, QByteArray(), &number, error);
        if (!device)
            return std::nullopt;
        for (const point_t& p : device->trips[std::size_t(number - 1)]->points)
            out.readings.push_back({int64_t(p.time), double(p.temperature)});
        return out;
    }
    if (original.kind == QLatin1String(kRecordRadio)) {
        // A radio report's record: the 128-byte report, then each sample heard as Unix time and °C, 32 bits
        // each, little-endian.
        constexpr qsizetype kReport = 128;
        constexpr qsizetype kSample = 8;
        const QByteArray& record = original.log_record;
        // The record must be the report plus whole samples: 128 + 3 × 8 = 152 bytes is accepted,
        // 150 bytes is refused.
        if (record.size() < kReport || (record.size() - kReport) % kSample != 0) {
            *error =
                QStringLiteral("the radio record of trip %1 is not a report with its samples").arg(trip.id);
            return std::nullopt;
        }
        for (qsizetype at = kReport; at < record.size(); at += kSample) {
            uint32_t time = 0;
            float celsius = 0;
            // The bytes are copied as they lie in the record into the native integer and float,
            // with no byte swapping.
            std::memcpy(&time, record.constData() + at, sizeof time);
            std::memcpy(&celsius, record.constData() + at + 4, sizeof celsius);
            // Samples outside the trip's start..end, both ends included, are dropped. A record
            // whose samples all fall outside is refused below.
            if (int64_t(time) >= trip.start && int64_t(time) <= trip.end)
                out.readings.push_back({int64_t(time), double(celsius)});
        }
        if (out.readings.empty()) {
            *error = QStringLiteral("the radio record of trip %1 holds none of its readings").arg(trip.id);
            return std::nullopt;
        }
        return out;
    }
    *error = QStringLiteral("trip %1 was kept from a record of unknown kind \"%2\"")
                 .arg(trip.id)
                 .arg(original.kind);
    return std::nullopt;
}

} // namespace qm
