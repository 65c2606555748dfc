/*
 * Formats dates as dd.mm.yyyy and times as hh:mm, in two ways: from a QDateTime with asprintf, and
 * from a count of local seconds through civil_time, whose fields put2 writes into a string of
 * fixed length. civil_time turns seconds into a calendar date and clock time with integer
 * arithmetic alone, so it works before 1970 too. hours_minutes_text spells a duration with unit
 * words from the string table, and local_time shifts a UTC moment by an offset.
 */
#include "text/Formats.h"

#include "text/StringTable.h"

namespace qm {

QString short_date(const QDateTime& time) {
    const QDate d = time.date();
    return QString::asprintf("%02d.%02d.%04d", d.day(), d.month(), d.year());
}

QString clock_time(const QDateTime& time) {
    const QTime t = time.time();
    return QString::asprintf("%02d:%02d", t.hour(), t.minute());
}

QString short_date_time(const QDateTime& time) {
    return short_date(time) + QLatin1Char(' ') + clock_time(time);
}

TCivilTime civil_time(int64_t seconds) {
    // Floor division: -1 second gives (-1 - 86399) / 86400 = -1 day and in_day 86399, that is
    // 23:59:59 on the day before.
    const int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const int64_t in_day = seconds - days * 86400;
    // Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March, so February, with its leap day, comes last in the counting
    // year.
    const int64_t mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    // mp 0 to 9 are March to December and 10 and 11 are January and February, which belong to the
    // next calendar year, hence the +1 below.
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const int year = int(yoe + era * 400 + (month <= 2 ? 1 : 0));
    return {year, month, day, int(in_day / 3600), int(in_day / 60 % 60), int(in_day % 60)};
}

namespace {

// Two digits at a time: cheaper than printf for the tens of thousands of points of a long trip.
void put2(QChar*& out, int value) {
    *out++ = QLatin1Char(char('0' + value / 10 % 10));
    *out++ = QLatin1Char(char('0' + value % 10));
}

} // namespace

QString short_date(int64_t local_seconds) {
    const TCivilTime t = civil_time(local_seconds);
    // Ten characters are exactly dd.mm.yyyy; every one is written below, so none stays
    // uninitialized.
    QString text(10, Qt::Uninitialized);
    QChar* out = text.data();
    put2(out, t.day);
    *out++ = QLatin1Char('.');
    put2(out, t.month);
    *out++ = QLatin1Char('.');
    // The year goes out as two pairs of digits, first the century and then the rest.
    put2(out, t.year / 100);
    put2(out, t.year % 100);
    return text;
}

QString clock_time(int64_t local_seconds) {
    const TCivilTime t = civil_time(local_seconds);
    QString text(5, Qt::Uninitialized);
    QChar* out = text.data();
    put2(out, t.hour);
    *out++ = QLatin1Char(':');
    put2(out, t.minute);
    return text;
}

QString hours_minutes_text(int64_t seconds) {
    // Seconds are cut to whole minutes; 5400 s gives 90 minutes, written as "1", the hours unit, "
    // 30" and the minutes unit.
    const long long minutes = static_cast<long long>(seconds / 60);
    return QString::asprintf("%lld", minutes / 60) + ids(IDS_77) + QString::asprintf(" %lld", minutes % 60) +
           ids(IDS_78);
}

QDateTime local_time(int64_t unix_time, int64_t offset_seconds) {
    // The result keeps the UTC time spec but its fields read as the local wall-clock time.
    return QDateTime::fromSecsSinceEpoch(unix_time, Qt::UTC).addSecs(offset_seconds);
}

} // namespace qm
