/*
 * Turns a settings record into label and value pairs of display text in a fixed order: the scalar
 * fields first, then one pair per zone slot in use. Raw values are shown beside converted ones,
 * such as the sensor code, the gap in periods and in minutes, and the rate per period and per
 * hour, using the conversion helpers.
 */
#include "settings/SettingsFields.h"

#include "settings/Conversions.h"

#include <algorithm>

namespace qm {
namespace {

// Shows the sentinel `unlimited` as words rather than as its number, so a slot reads "not limited"
// instead of the raw sentinel value.
QString limit_text(unsigned value, unsigned unlimited) {
    return value == unlimited ? QStringLiteral("not limited") : QString::number(value);
}

} // namespace

std::vector<std::pair<QString, QString>> settings_fields(const TParameters& p) {
    std::vector<std::pair<QString, QString>> fields;
    fields.emplace_back(QStringLiteral("Sensor"), p.sensor == kSensorExternal ? QStringLiteral("external probe (1)")
                                                                             : QStringLiteral("internal (0)"));
    // Each threshold splits the scale once, so n thresholds give n + 1 zones: 3 thresholds read "4
    // (3 thresholds)".
    fields.emplace_back(QStringLiteral("Zones"),
                        QStringLiteral("%1 (%2 thresholds)").arg(p.threshold_count + 1).arg(p.threshold_count));
    // The normal zone is shown as the span between the thresholds at normal_index and normal_index
    // + 1, each to one decimal.
    fields.emplace_back(QStringLiteral("Normal zone"), QStringLiteral("%1 .. %2 °C (slot %3)")
                                                           .arg(threshold_celsius(p, p.normal_index), 0, 'f', 1)
                                                           .arg(threshold_celsius(p, p.normal_index + 1), 0, 'f', 1)
                                                           .arg(p.normal_index));
    fields.emplace_back(QStringLiteral("Period"), QStringLiteral("%1 min").arg(p.period));
    fields.emplace_back(QStringLiteral("Longest gap"),
                        QStringLiteral("%1 periods (%2 min)").arg(p.max_dt).arg(max_dt_to_minutes(p.max_dt, p.period)));
    // max_dtdt is held in 1/256 °C per period, so 128 reads as 0.50 °C per period.
    fields.emplace_back(QStringLiteral("Rate limit"), QStringLiteral("%1 °C per period (%2 °C/h)")
                                                          .arg(p.max_dtdt / 256.0, 0, 'f', 2)
                                                          .arg(max_dtdt_to_per_hour(p.max_dtdt, p.period)));
    fields.emplace_back(QStringLiteral("Start delay"), QStringLiteral("%1 min").arg(p.start_delay));
    // Only the slots that the threshold count uses are listed, and never more than kZoneSlots even
    // if the count is larger.
    for (int i = 0; i < std::min<int>(p.threshold_count, kZoneSlots); ++i) {
        const zone_limit_t& z = p.zones[i];
        fields.emplace_back(QStringLiteral("Slot %1").arg(i),
                            QStringLiteral("%1 %2 °C, %3, entries %4, minutes %5")
                                .arg(i <= p.normal_index ? QLatin1Char('<') : QLatin1Char('>'))
                                .arg(threshold_to_celsius(z.threshold), 0, 'f', 1)
                                .arg(z.counter_type == kCounterCumulative ? QStringLiteral("cumulative")
                                                                          : QStringLiteral("resettable"))
                                .arg(limit_text(z.entries_allowed, kEntriesNotLimited))
                                .arg(limit_text(z.minutes_allowed, kMinutesNotLimited)));
    }
    return fields;
}

} // namespace qm
