#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace qm {

// Dates and times as the program shows them, whatever the machine's locale: "dd.MM.yyyy", "hh:mm".
QString short_date(const QDateTime& time);
QString clock_time(const QDateTime& time);
QString short_date_time(const QDateTime& time); // "dd.MM.yyyy hh:mm"

// A span of time as whole hours and the minutes left over, with the unit words: "5h. 33m.".
QString hours_minutes_text(int64_t seconds);

// The calendar date and clock time of seconds counted from 1970-01-01 00:00 (no time zone applied).
struct TCivilTime {
    int year, month, day, hour, minute, second;
};
TCivilTime civil_time(int64_t seconds);

// The same formats for seconds already moved into local time: faster than going through QDateTime, for
// the tens of thousands of points of a trip.
QString short_date(int64_t local_seconds);
QString clock_time(int64_t local_seconds);

// A Unix time as UTC moved by an offset, the way every logger time is shown.
QDateTime local_time(int64_t unix_time, int64_t offset_seconds);

} // namespace qm
