/*
 * Builds a Wialon data message from a logger's newest reading and optional location, and sends it
 * as one UDP datagram from a thread of its own per reading. TWialonMonitor::start creates a
 * monitor, which counts itself in a shared running counter. run() formats the message and resolves
 * the host within the reply timeout, through a resolver that set_resolver can replace. It then
 * sends the datagram and classifies the single reply. finish() is queued to the starting thread
 * once run() returns; it hands the monitor to the callback and schedules its deletion.
 * wait_for_all() spins an event loop until every monitor has been destroyed.
 */
#include "telematics/RemoteMonitorThread.h"

#include "radio/DeviceRadio.h"

#include <QDateTime>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QTimer>
#include <QUdpSocket>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>
#include <thread>

namespace qm {
namespace {

// Takes only the first address the system returns, whatever its family; a failure or an empty
// answer gives nothing.
std::optional<QHostAddress> system_resolver(const QString& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    const QHostAddress address(found->ai_addr);
    ::freeaddrinfo(found);
    return address;
}

// Guards current_resolver, which set_resolver may replace while lookups on other threads read it.
std::mutex resolver_mutex;
TWialonMonitor::TResolver current_resolver = system_resolver;

// The lookup runs on a thread of its own that owns what it touches, so that giving up on it frees nothing
// under it.
std::optional<QHostAddress> resolve_within(const QString& host, std::chrono::milliseconds limit) {
    QHostAddress literal;
    // A literal address needs no lookup and never waits.
    if (literal.setAddress(host))
        return literal;
    struct TLookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<QHostAddress> address;
    };
    // Shared with the lookup thread, so the result slot outlives this call when the wait gives up
    // first.
    auto lookup = std::make_shared<TLookup>();
    TWialonMonitor::TResolver resolve;
    {
        std::lock_guard lock(resolver_mutex);
        // Copied under the lock, so a later set_resolver does not affect a lookup already under
        // way.
        resolve = current_resolver;
    }
    std::thread([lookup, host, resolve = std::move(resolve)] {
        std::optional<QHostAddress> address = resolve(host);
        std::lock_guard lock(lookup->mutex);
        lookup->address = std::move(address);
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock lock(lookup->mutex);
    // The predicate catches a result that arrived before the wait began, and spurious wakeups. On
    // timeout nothing is returned, though the thread may still be running.
    if (!lookup->done.wait_for(lock, limit, [&lookup] { return lookup->finished; }))
        return std::nullopt;
    return lookup->address;
}

// Degrees as Wialon writes them: whole degrees, then minutes with five decimals. Rounding is done on whole
// hundred-thousandths of a minute so that 59.999996' is written as the next degree, never as "60.00000".
QByteArray degrees_minutes(double degrees, int degree_digits) {
    constexpr long long kUnitsPerMinute = 100000;
    long long whole = static_cast<long long>(degrees);
    // For 55.7499999 degrees: whole is 55, and 0.7499999 × 60 × 100000 = 4499999.4 rounds to
    // 4499999 units, which is written as 5544.99999.
    long long units = std::llround((degrees - double(whole)) * 60.0 * kUnitsPerMinute);
    // For 12.99999995 degrees the units round to 6000000, so the degree becomes 13 and the minutes
    // 00.00000.
    if (units >= 60 * kUnitsPerMinute) {
        ++whole;
        units -= 60 * kUnitsPerMinute;
    }
    // Degrees are padded to degree_digits and minutes to two digits, giving DDMM.MMMMM for
    // latitudes and DDDMM.MMMMM for longitudes.
    return QByteArray::number(whole).rightJustified(degree_digits, '0') +
           QByteArray::number(units / kUnitsPerMinute).rightJustified(2, '0') + '.' +
           QByteArray::number(units % kUnitsPerMinute).rightJustified(5, '0');
}

QByteArray coordinate(double degrees, double limit, int degree_digits, char positive, char negative) {
    // A non-finite coordinate fills both fields, value and hemisphere, with NA.
    if (!std::isfinite(degrees))
        return "NA;NA;";
    const double magnitude = std::abs(degrees);
    // Beyond the limit the value is NA, but the positive hemisphere letter is still written.
    if (magnitude > limit)
        return QByteArray("NA;") + positive + ';';
    // Zero counts as the positive hemisphere.
    return degrees_minutes(magnitude, degree_digits) + ';' + (degrees >= 0 ? positive : negative) + ';';
}

// A value the location source gives that is no number or lies outside its field's range is sent as NA,
// never cast: casting an out-of-range double to an integer is undefined.
QByteArray whole_or_na(std::optional<double> value, double low, double high) {
    if (!value || !std::isfinite(*value) || *value < low || *value > high)
        return "NA;";
    // Truncates toward zero after the range check, so 12.9 km/h is sent as 12.
    return QByteArray::number(static_cast<long long>(*value)) + ';';
}

} // namespace

// Accepts host, host:port, [v6] and [v6]:port. A text with more than one colon and no brackets is
// taken whole as an IPv6 host with no port. Without a port, the endpoint keeps its default. A port
// that is not a number, is 0 or is above 65535 gives nothing, and so does an empty host.
std::optional<TWialonEndpoint> TWialonEndpoint::parse(const QString& text) {
    const QString trimmed = text.trimmed();
    TWialonEndpoint endpoint;
    int colon = int(trimmed.lastIndexOf(QLatin1Char(':')));
    const bool bracketed = trimmed.startsWith(QLatin1Char('['));
    if (bracketed) {
        const int close = int(trimmed.indexOf(QLatin1Char(']')));
        // After the closing bracket, only the end of the text or a colon may follow: [::1]x is
        // refused.
        if (close < 0 || (close + 1 < trimmed.size() && trimmed[close + 1] != QLatin1Char(':')))
            return std::nullopt;
        endpoint.host = trimmed.mid(1, close - 1);
        // A trailing colon with nothing after it leaves an empty port, which fails to parse.
        colon = close + 1 < trimmed.size() ? close + 1 : -1;
    } else if (colon >= 0 && trimmed.indexOf(QLatin1Char(':')) != colon) {
        colon = -1; // a bare IPv6 address: no port
        endpoint.host = trimmed;
    } else {
        endpoint.host = colon < 0 ? trimmed : trimmed.left(colon);
    }
    if (colon >= 0) {
        bool ok = false;
        const uint port = trimmed.mid(colon + 1).toUInt(&ok);
        if (!ok || port == 0 || port > 65535)
            return std::nullopt;
        endpoint.port = quint16(port);
    }
    if (endpoint.host.isEmpty())
        return std::nullopt;
    return endpoint;
}

QByteArray wialon_latitude(double degrees) {
    return coordinate(degrees, 90.0, 2, 'N', 'S');
}

QByteArray wialon_longitude(double degrees) {
    return coordinate(degrees, 180.0, 3, 'E', 'W');
}

QByteArray wialon_message(const TWialonReading& reading) {
    // Date and time are written in UTC, as ddMMyy and HHmmss.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(reading.time, Qt::UTC);
    const std::optional<TLocationFix>& fix = reading.location;
    // Reads one field of the fix through a member pointer, or nothing when there is no fix.
    const auto value = [&fix](double TLocationFix::*member) {
        return fix ? std::optional(*fix.*member) : std::nullopt;
    };
    QByteArray message = reading.name.toLatin1() + "#D#" +
                         when.toString(QStringLiteral("ddMMyy")).toLatin1() + ';' +
                         when.toString(QStringLiteral("HHmmss")).toLatin1() + ';';
    message += fix ? wialon_latitude(fix->latitude) : QByteArray("NA;NA;");
    message += fix ? wialon_longitude(fix->longitude) : QByteArray("NA;NA;");
    message += whole_or_na(value(&TLocationFix::speed), 0.0, 10000.0);         // km/h
    message += whole_or_na(value(&TLocationFix::heading), 0.0, 360.0);         // degrees
    message += whole_or_na(value(&TLocationFix::altitude), -20000.0, 100000.0); // metres
    message += "NA;"; // satellites
    const std::optional<double> radius = value(&TLocationFix::error_radius);
    // The error radius keeps two decimals; a negative or non-finite radius, or one of a million
    // metres or more, is sent as NA.
    message += radius && std::isfinite(*radius) && *radius >= 0.0 && *radius < 1.0e6
                   ? QByteArray::number(*radius, 'f', 2) + ';'
                   : QByteArray("NA;");
    message += "NA;NA;"; // inputs, outputs
    message += QByteArray::number(double(reading.temperature), 'f', 1) + ';';
    message += "NA;"; // iButton
    // The status byte travels as parameter mon1, and CR LF ends the message.
    message += "mon1:1:" + QByteArray::number(reading.status) + "\r\n";
    return message;
}

TWialonReading radio_reading(const TDeviceRadio& logger, const point_t& newest,
                             std::optional<TLocationFix> location) {
    // Packs monitor state and logger status as state + 4 × status: with state 1 and status 2 the
    // byte is 9. The sum is cut to 8 bits.
    const uint8_t status = uint8_t(logger.info->monitor_state + 4 * logger.info->status);
    return {logger.name_text(), newest.time, newest.temperature, status, location};
}

// A blank reply counts as no answer, and a reply not starting with #AD# counts as sent. After
// #AD#, the codes 0, -1 and 10 to 15 mean refused; any other code, or text that is not a number,
// counts as sent.
TForwardOutcome wialon_reply_outcome(const QByteArray& reply) {
    const QByteArray text = reply.trimmed();
    if (text.isEmpty())
        return TForwardOutcome::NoAnswer;
    static const QByteArray kAnswer = "#AD#";
    if (!text.startsWith(kAnswer))
        return TForwardOutcome::Sent; // not a Wialon server: any answer is taken as received
    const QByteArray code = text.mid(kAnswer.size());
    bool number = false;
    const int value = code.toInt(&number);
    if (number && (value == 0 || value == -1 || (value >= 10 && value <= 15)))
        return TForwardOutcome::Refused;
    return TForwardOutcome::Sent;
}

// Counts monitors from construction to destruction across all threads; wait_for_all polls it.
std::atomic<int> TWialonMonitor::running_{0};

TWialonMonitor* TWialonMonitor::start(TWialonReading reading, const TWialonEndpoint& endpoint,
                                      QObject* context, TOnDone on_done) {
    // Allocated without a parent; finish() deletes it after the callback, so the returned pointer
    // is only good until then.
    auto* monitor = new TWialonMonitor(std::move(reading), endpoint, context, std::move(on_done));
    monitor->QThread::start();
    return monitor;
}

TWialonMonitor::TWialonMonitor(TWialonReading reading, const TWialonEndpoint& endpoint, QObject* context,
                               TOnDone on_done)
    : name_(reading.name)
    , reading_(std::move(reading))
    , endpoint_(endpoint)
    , context_(context)
    , on_done_(std::move(on_done)) {
    ++running_;
    // Queued to this object, which lives on the thread that started it: the result is told there, after
    // run() has returned, and the object goes only after that.
    connect(this, &QThread::finished, this, &TWialonMonitor::finish, Qt::QueuedConnection);
}

TWialonMonitor::~TWialonMonitor() {
    // Waits for run() to return before the count drops, so wait_for_all cannot end while a thread
    // is still working.
    wait();
    --running_;
}

void TWialonMonitor::set_resolver(TResolver resolver) {
    std::lock_guard lock(resolver_mutex);
    // An empty resolver puts the system resolver back.
    current_resolver = resolver ? std::move(resolver) : TResolver(system_resolver);
}

int TWialonMonitor::running() {
    return running_.load();
}

void TWialonMonitor::wait_for_all() {
    if (running() == 0)
        return;
    // A loop of its own, so that the forwards' deferred deletion runs even when the caller's loop has ended.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&loop] {
        if (running() == 0)
            loop.quit();
    });
    // Polled every 10 ms, because the count falls in destructors that run from deferred deletion.
    poll.start(10);
    loop.exec();
}

void TWialonMonitor::finish() {
    // The callback runs only when context_ and on_done_ are both set; the monitor is deleted
    // either way.
    if (context_ && on_done_)
        on_done_(*this);
    deleteLater();
}

void TWialonMonitor::run() {
    const QByteArray message = wialon_message(reading_);
    // Once it is in the message, the location is dropped.
    reading_.location.reset();

    // One deadline covers connecting and the reply: left() gives the milliseconds remaining, never
    // below zero.
    const auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
    const auto left = [deadline] {
        return int(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count()));
    };
    const std::optional<QHostAddress> address = resolve_within(endpoint_.host, kReplyTimeout);
    // Each early return leaves outcome_ untouched.
    if (!address)
        return; // no such host, or no answer about it in time
    QUdpSocket socket;
    // Datagrams go straight to the server: no desktop proxy carries them.
    socket.setProxy(QNetworkProxy::NoProxy);
    // For UDP, connecting only fixes the peer, so write() and the reply read need no address.
    socket.connectToHost(*address, endpoint_.port);
    if (!socket.waitForConnected(left()))
        return;
    // A short write is given up as failed.
    if (socket.write(message) != message.size())
        return;
    if (!socket.waitForReadyRead(left()))
        return;
    // Sized to the first pending datagram; only that datagram is read.
    QByteArray reply(int(std::max<qint64>(socket.pendingDatagramSize(), 0)), Qt::Uninitialized);
    if (socket.readDatagram(reply.data(), reply.size()) < 0)
        return;
    socket.disconnectFromHost();
    outcome_ = wialon_reply_outcome(reply);
}

} // namespace qm
