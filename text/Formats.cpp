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

QString hours_minutes_text(int64_t seconds) {
    const long long minutes = static_cast<long long>(seconds / 60);
    return QString::asprintf("%lld", minutes / 60) + ids(IDS_77) + QString::asprintf(" %lld", minutes % 60) +
           ids(IDS_78);
}

QDateTime local_time(int64_t unix_time, int64_t offset_seconds) {
    return QDateTime::fromSecsSinceEpoch(unix_time, Qt::UTC).addSecs(offset_seconds);
}

} // namespace qm
