/*
 * Covers telematics forwarding from its pieces up to a real round trip. wialon_message and its
 * coordinate helpers turn a reading into one text line, and wialon_reply_outcome classifies what
 * comes back. TWialonEndpoint::parse reads the configured address. TWialonMonitor sends one UDP
 * datagram to a local TTestServer and reports through a callback tied to a context object. The
 * monitor tests pump the main event loop, because the server's readyRead and the monitor's
 * callback both arrive through it, and they check that running() returns to zero.
 */
#include "SimLink.h"
#include "device/Clock.h"
#include "telematics/RemoteMonitorThread.h"

#include <QDateTime>
#include <QFile>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <cmath>
#include <gtest/gtest.h>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace qm {
namespace {

// NaN marks a field the location source does not know; such fields are written as NA.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// 2021-10-15 12:30:00 UTC
constexpr uint32_t kSampleTime = 1634301000;

// Every expected message in this file starts with this reading's fields. Its fifth value, 1 + 4 *
// 1 = 5, shows up as the final number of each line.
TWialonReading reading(std::optional<TLocationFix> location = std::nullopt) {
    return {QStringLiteral("A1B2"), kSampleTime, -18.5f, 1 + 4 * 1, location};
}

TEST(WialonMessage, WithoutLocationEveryPositionFieldIsNa) {
    EXPECT_EQ(wialon_message(reading()),
              QByteArray("A1B2#D#151021;123000;NA;NA;NA;NA;NA;NA;NA;NA;NA;NA;NA;-18.5;NA;mon1:1:5\r\n"));
}

TEST(WialonMessage, AFixFillsPositionSpeedCourseAltitudeAndHdop) {
    // 55.75° becomes 55° 45.00000' and 37.5° becomes 037° 30.00000'. Speed 61.9, course 270.8 and
    // altitude 145.6 are cut to whole numbers, while 3.456 is rounded to 3.46.
    const TLocationFix fix{55.75, 37.5, 61.9, 270.8, 145.6, 3.456};
    EXPECT_EQ(wialon_message(reading(fix)),
              QByteArray("A1B2#D#151021;123000;5545.00000;N;03730.00000;E;61;270;145;NA;3.46;NA;NA;-18.5;NA;"
                         "mon1:1:5\r\n"));
    // A southern latitude keeps positive minutes and carries S. The missing longitude makes both
    // its value and its hemisphere NA.
    const TLocationFix partial{-33.5, kNone, kNone, 12.0, kNone, kNone};
    EXPECT_EQ(
        wialon_message(reading(partial)),
        QByteArray("A1B2#D#151021;123000;3330.00000;S;NA;NA;NA;12;NA;NA;NA;NA;NA;-18.5;NA;mon1:1:5\r\n"));
}

// What a location source may hand over that is no number or beyond its field goes as NA, never as a cast.
TEST(WialonMessage, ValuesThatAreNoNumberOrOutOfRangeAreNa) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const TLocationFix wild{kInf, -kInf, 1.0e300, -5.0, kInf, -1.0};
    EXPECT_EQ(wialon_message(reading(wild)),
              QByteArray("A1B2#D#151021;123000;NA;NA;NA;NA;NA;NA;NA;NA;NA;NA;NA;-18.5;NA;mon1:1:5\r\n"));
    // Coordinates in range still go through, while the -inf speed, 720° course, 1e12 altitude and
    // infinite hdop each become NA.
    const TLocationFix huge{10.0, 20.0, -kInf, 720.0, 1.0e12, kInf};
    // mid(21) skips the identifier, type, date and time fields: 4 + 3 + 7 + 7 = 21 characters.
    EXPECT_EQ(wialon_message(reading(huge)).mid(21),
              QByteArray("1000.00000;N;02000.00000;E;NA;NA;NA;NA;NA;NA;NA;-18.5;NA;mon1:1:5\r\n"));
}

TEST(WialonMessage, CoordinatesAreZeroPaddedAndCarryWholeMinutes) {
    const struct {
        double degrees;
        bool latitude;
        const char* field;
    } cases[] = {
        {55.75, true, "5545.00000;N;"},
        {55.1, true, "5506.00000;N;"},        // minutes below 10 are zero-padded, not space-padded
        {59.99999999, true, "6000.00000;N;"}, // 59.9999994' rounds to 60.00000': the next degree
        {59.9999999, true, "5959.99999;N;"},  // 59.999994' still rounds below 60
        {0.0, true, "0000.00000;N;"},
        {-0.5, true, "0030.00000;S;"},
        {90.0, true, "9000.00000;N;"},
        {-90.5, true, "NA;N;"},
        {-37.5, false, "03730.00000;W;"},
        {179.999999999, false, "18000.00000;E;"},
        {7.25, false, "00715.00000;E;"},
        {180.5, false, "NA;E;"},
        {kNone, false, "NA;NA;"},
    };
    for (const auto& c : cases) {
        // Latitudes take two degree digits and longitudes three. For -90.5 and 180.5 the value is
        // NA but the hemisphere letter is still written; NaN gives NA for both.
        const QByteArray field = c.latitude ? wialon_latitude(c.degrees) : wialon_longitude(c.degrees);
        EXPECT_EQ(field, QByteArray(c.field)) << c.degrees;
    }
}

TEST(WialonReply, OnlyWialonRefusalsCountAsRefused) {
    const struct {
        const char* reply;
        TForwardOutcome outcome;
    } cases[] = {
        {"#AD#1\r\n", TForwardOutcome::Sent}, {"#AD#0\r\n", TForwardOutcome::Refused},
        {"#AD#-1", TForwardOutcome::Refused}, {"#AD#10", TForwardOutcome::Refused},
        {"#AD#15", TForwardOutcome::Refused}, {"#AD#16", TForwardOutcome::Sent},
        {"OK", TForwardOutcome::Sent},        {" \r\n", TForwardOutcome::NoAnswer},
        {"", TForwardOutcome::NoAnswer},
    };
    // In the cases, a #AD# reply of 1 or 16 counts as sent and 0, -1, 10 or 15 as refused. Text
    // without that prefix, such as OK, counts as sent, and empty or blank-only text as no answer.
    for (const auto& c : cases)
        EXPECT_EQ(wialon_reply_outcome(c.reply), c.outcome) << c.reply;
}

TEST(WialonEndpoint, HostWithOptionalPort) {
    const auto plain = TWialonEndpoint::parse(QStringLiteral("ips.example.net"));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->host, QStringLiteral("ips.example.net"));
    EXPECT_EQ(plain->port, 20332);
    const auto local = TWialonEndpoint::parse(QStringLiteral("127.0.0.1:4711"));
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(local->port, 4711);
    // Brackets around an IPv6 address are stripped from the host and keep its colons apart from
    // the port separator.
    const auto v6 = TWialonEndpoint::parse(QStringLiteral("[::1]:4711"));
    ASSERT_TRUE(v6.has_value());
    EXPECT_EQ(v6->host, QStringLiteral("::1"));
    EXPECT_EQ(v6->port, 4711);
    // Rejected: empty text, an empty, zero, too large or non-numeric port, an empty host, and an
    // unclosed bracket.
    for (const char* bad : {"", "host:", "host:0", "host:70000", "host:x", ":20332", "[::1"})
        EXPECT_FALSE(TWialonEndpoint::parse(QString::fromLatin1(bad)).has_value()) << bad;
}

// A telematics server of the test's own: it keeps what it receives and answers each datagram, or not.
class TTestServer {
public:
    explicit TTestServer(QByteArray answer)
        : answer_(std::move(answer)) {
        // With NoProxy the socket talks to the loopback directly, even when an application-wide
        // proxy is set.
        socket_.setProxy(QNetworkProxy::NoProxy);
        // Port 0 lets the system choose a free port, which endpoint() then reports.
        EXPECT_TRUE(socket_.bind(QHostAddress::LocalHost, 0));
        QObject::connect(&socket_, &QUdpSocket::readyRead, [this] {
            // Drains every pending datagram, because one readyRead may cover several.
            while (socket_.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = socket_.receiveDatagram();
                received.push_back(datagram.data());
                // An empty answer keeps the server silent, which the no-answer test relies on.
                if (!answer_.isEmpty())
                    socket_.writeDatagram(datagram.makeReply(answer_));
            }
        });
    }
    TWialonEndpoint endpoint() const { return {QStringLiteral("127.0.0.1"), socket_.localPort()}; }

    std::vector<QByteArray> received;

private:
    QUdpSocket socket_;
    QByteArray answer_;
};

struct TDone {
    // Stays false until the callback runs, so the defaults below are never taken for an outcome.
    bool told = false;
    TForwardOutcome outcome = TForwardOutcome::NoAnswer;
    bool success = false;
};

void forward(const TWialonEndpoint& endpoint, QObject* context, TDone& done) {
    // The callback writes into done by reference. The context object decides whether it is called
    // at all, as AClosedWindowIsNotTold shows.
    TWialonMonitor::start(reading(), endpoint, context, [&done](TWialonMonitor& monitor) {
        done = {true, monitor.outcome(), monitor.success()};
    });
}

TEST(WialonMonitor, SendsOneDatagramAndTakesTheAnswer) {
    const struct {
        const char* answer;
        TForwardOutcome outcome;
    } cases[] = {
        {"#AD#1\r\n", TForwardOutcome::Sent},
        {"#AD#0\r\n", TForwardOutcome::Refused},
        {"OK", TForwardOutcome::Sent},
    };
    // Each case gets a fresh server and context, so received starts empty.
    for (const auto& c : cases) {
        TTestServer server(c.answer);
        QObject window;
        TDone done;
        forward(server.endpoint(), &window, done);
        ASSERT_TRUE(test::pump_until([&] { return done.told; })) << c.answer;
        EXPECT_EQ(done.outcome, c.outcome) << c.answer;
        EXPECT_EQ(done.success, c.outcome == TForwardOutcome::Sent);
        // The monitor must send exactly one datagram, whatever the answer.
        ASSERT_EQ(server.received.size(), 1u);
        EXPECT_EQ(server.received[0], wialon_message(reading()));
        ASSERT_TRUE(test::pump_until([] { return TWialonMonitor::running() == 0; })) << "it frees itself";
    }
}

TEST(WialonMonitor, NoAnswerWithinFiveSecondsFails) {
    TTestServer server{QByteArray()};
    QObject window;
    TDone done;
    forward(server.endpoint(), &window, done);
    // Twelve seconds leave margin over the monitor's five-second wait.
    ASSERT_TRUE(test::pump_until([&] { return done.told; }, 12000));
    EXPECT_EQ(done.outcome, TForwardOutcome::NoAnswer);
    EXPECT_FALSE(done.success);
    EXPECT_EQ(server.received.size(), 1u);
}

// A resolver that never answers holds the forward no longer than its 5 seconds: it ends as unanswered while
// the lookup still hangs, and the program could end then.
TEST(WialonMonitor, AStalledResolverHoldsTheForwardNoLongerThanItsTime) {
    struct TLatch {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        bool returned = false;
    };
    auto latch = std::make_shared<TLatch>();
    // The resolver blocks until the test releases the latch. The latch is shared, so it stays
    // alive for the resolver even if the test's own pointer goes first.
    TWialonMonitor::set_resolver([latch](const QString&) -> std::optional<QHostAddress> {
        std::unique_lock lock(latch->mutex);
        latch->changed.wait(lock, [&] { return latch->released; });
        latch->returned = true;
        latch->changed.notify_all();
        return QHostAddress(QHostAddress::LocalHost);
    });
    QObject window;
    TDone done;
    forward(TWialonEndpoint{"telematics.example", 20332}, &window, done);
    ASSERT_TRUE(test::pump_until([&] { return done.told; }, 12000));
    EXPECT_EQ(done.outcome, TForwardOutcome::NoAnswer);
    ASSERT_TRUE(test::pump_until([] { return TWialonMonitor::running() == 0; }));
    {
        std::unique_lock lock(latch->mutex);
        EXPECT_FALSE(latch->returned) << "the forward waited for the resolver";
        latch->released = true;
        latch->changed.notify_all();
        latch->changed.wait(lock, [&] { return latch->returned; });
    }
    // Puts back the default resolver for later tests.
    TWialonMonitor::set_resolver({});
}

TEST(WialonMonitor, AClosedWindowIsNotTold) {
    TTestServer server("#AD#1");
    TDone done;
    {
        QObject window;
        // The window is destroyed right after the forward starts. No event loop has run yet, so no
        // answer can have arrived before then.
        forward(server.endpoint(), &window, done);
    }
    ASSERT_TRUE(test::pump_until([] { return TWialonMonitor::running() == 0; }));
    EXPECT_EQ(server.received.size(), 1u) << "the forward itself still ran";
    EXPECT_FALSE(done.told);
}

TEST(WialonMonitor, AnOldFixFromTheLocationSourceIsNotSent) {
    QTemporaryDir dir;
    QFile nmea(dir.filePath("track.nmea"));
    ASSERT_TRUE(nmea.open(QIODevice::WriteOnly));
    // This sentence's time matches kSampleTime, so the clock steps below age the fix from zero.
    nmea.write("$GPRMC,123000.000,A,5545.000,N,03730.000,E,0.0,0.0,151021,,,A*6E\r\n");
    nmea.close();
    int64_t now = kSampleTime + 60;
    set_unix_clock([&] { return now; });
    TLocationSource source(nmea.fileName());
    source.start();
    ASSERT_TRUE(test::pump_until([&] { return source.read(5).has_value(); }));
    // mid(21, 27) takes the latitude and longitude fields with their hemispheres.
    EXPECT_EQ(wialon_message(reading(source.read(5))).mid(21, 27), QByteArray("5545.00000;N;03730.00000;E;"));
    now = kSampleTime + 5 * 60; // the master's period is 5 minutes: the fix is too old
    // read(5) now gives nothing, so the message equals one without location.
    EXPECT_EQ(wialon_message(reading(source.read(5))), wialon_message(reading()));
    set_unix_clock({});
}

} // namespace
} // namespace qm
