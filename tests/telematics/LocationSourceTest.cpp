/*
 * Drives TLocationSource over a file of NMEA sentences with a test clock. sentence builds each
 * line with its checksum. A fix may appear only after start, and only while the event loop is
 * pumped. read with a maximum age drops a fix once it is too old or once the source has stopped.
 */
#include "telematics/LocationSource.h"

#include "SimLink.h"
#include "device/Clock.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace qm {
namespace {

// The checksum is the XOR of every body byte, written as two upper-case hex digits: body "AB"
// gives 0x41 ^ 0x42 = 0x03, so the line is "$AB*03\r\n".
QByteArray sentence(const QByteArray& body) {
    char sum = 0;
    for (char c : body)
        sum ^= c;
    return "$" + body + "*" + QByteArray::number(uchar(sum), 16).toUpper().rightJustified(2, '0') + "\r\n";
}

TEST(LocationSource, ReadsAnNmeaSourceAndForgetsOldFixes) {
    QTemporaryDir dir;
    QFile nmea(dir.filePath("track.nmea"));
    ASSERT_TRUE(nmea.open(QIODevice::WriteOnly));
    // 15 December 2026, 10:00:00 UTC: 55°45.000' N, 37°37.000' E, 10 knots, heading 90°.
    nmea.write(sentence("GPRMC,100000.000,A,5545.000,N,03737.000,E,10.0,90.0,151226,,,A"));
    nmea.write(sentence("GPGGA,100000.000,5545.000,N,03737.000,E,1,08,0.9,145.0,M,0.0,M,,"));
    nmea.close();
    const int64_t fix_time = QDateTime(QDate(2026, 12, 15), QTime(10, 0), Qt::UTC).toSecsSinceEpoch();
    int64_t now = fix_time + 30;
    set_unix_clock([&] { return now; });

    TLocationSource source(nmea.fileName());
    ASSERT_TRUE(source.available());
    EXPECT_FALSE(source.read(5).has_value()) << "not started";
    source.start();
    ASSERT_TRUE(test::pump_until([&] { return source.read(5).has_value(); }));
    const TLocationFix fix = *source.read(5);
    // 45.000' is 0.75°, and 37.000' is 37/60 = 0.616667°.
    EXPECT_NEAR(fix.latitude, 55.75, 1e-6);
    EXPECT_NEAR(fix.longitude, 37.616667, 1e-5);
    EXPECT_NEAR(fix.speed, 10 * 1.852, 0.01) << "knots become km/h";
    EXPECT_NEAR(fix.heading, 90.0, 1e-6);

    // Moving the test clock ages the fix without new data: read(5) accepted it at 30 s old and
    // must refuse it at 300 s.
    now = fix_time + 5 * 60;
    EXPECT_FALSE(source.read(5).has_value()) << "five whole minutes old";
    source.stop();
    EXPECT_FALSE(source.read(60).has_value());
    // Restores the default clock before the captured now goes out of scope.
    set_unix_clock({});
}

TEST(LocationSource, NoSourceMeansNoFix) {
    TLocationSource source(QStringLiteral("/nonexistent/nmea/source"));
    source.start();
    // A path that cannot be opened yields no fix, even with a 60-minute age limit.
    EXPECT_FALSE(source.read(60).has_value());
}

} // namespace
} // namespace qm
