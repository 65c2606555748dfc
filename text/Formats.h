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

// A Unix time as UTC moved by an offset, the way every logger time is shown.
QDateTime local_time(int64_t unix_time, int64_t offset_seconds);

} // namespace qm
