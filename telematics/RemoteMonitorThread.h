#pragma once

#include "telematics/LocationSource.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QHostAddress>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace qm {

// Where forwards go: a host, and the port the program settings may add after a colon.
struct TWialonEndpoint {
    QString host;
    quint16 port = 20332;

    // "host", "host:port" or "[v6-address]:port"; nothing when the port is not a number 1..65535.
    static std::optional<TWialonEndpoint> parse(const QString& text);
};

// One reading of a radio logger as the telematics server receives it.
struct TWialonReading {
    QString name;      // the logger's four characters: the unit's identifier
    uint32_t time = 0; // Unix seconds, UTC
    float temperature = 0;
    uint8_t status = 0; // monitor state + 4 × device status
    std::optional<TLocationFix> location;
};

class TDeviceRadio;
struct point_t;

// A radio logger's newest sample with its monitor state and status, as the server receives them.
TWialonReading radio_reading(const TDeviceRadio& logger, const point_t& newest,
                             std::optional<TLocationFix> location);

// The data packet of Wialon IPS 1.1, CR LF included.
QByteArray wialon_message(const TWialonReading& reading);
// "DDMM.MMMMM;N;" and "DDDMM.MMMMM;E;", zero-padded, minutes that round to 60 carried into the degrees.
QByteArray wialon_latitude(double degrees);
QByteArray wialon_longitude(double degrees);

enum class TForwardOutcome {
    Sent,     // the server answered and did not refuse
    Refused,  // the server answered with a Wialon refusal
    NoAnswer, // nothing came back in time, or the datagram could not be sent
};
// What a reply to a data packet means.
TForwardOutcome wialon_reply_outcome(const QByteArray& reply);

// One forward: sends one reading on a thread of its own, waits for one reply, and tells the context on its
// thread. It is created running and frees itself once it has told, or once the context is gone.
class TWialonMonitor : public QThread {
    Q_OBJECT
public:
    using TOnDone = std::function<void(TWialonMonitor&)>;

    // `context` is where `on_done` runs; a context destroyed in the meantime is never called.
    static TWialonMonitor* start(TWialonReading reading, const TWialonEndpoint& endpoint, QObject* context,
                                 TOnDone on_done);

    const QString& name() const { return name_; }
    bool success() const { return outcome_ == TForwardOutcome::Sent; }
    TForwardOutcome outcome() const { return outcome_; }

    // Forwards started and not yet freed: the program waits for them before it ends.
    static int running();
    // Runs the event loop until every forward has told its outcome and gone (each ends within its time-outs).
    static void wait_for_all();

    static constexpr std::chrono::milliseconds kReplyTimeout{5000};

    // How a server's name becomes an address (the system's resolver; tests put a slow one in). The lookup
    // runs beside the forward and counts against the same 5 seconds: a stalled resolver holds neither the
    // forward nor the program's end longer.
    using TResolver = std::function<std::optional<QHostAddress>(const QString& host)>;
    static void set_resolver(TResolver resolver);

protected:
    void run() override;

private:
    TWialonMonitor(TWialonReading reading, const TWialonEndpoint& endpoint, QObject* context,
                   TOnDone on_done);
    ~TWialonMonitor() override;
    void finish();

    const QString name_;
    TWialonReading reading_; // the location is dropped once the message is built
    const TWialonEndpoint endpoint_;
    QPointer<QObject> context_;
    TOnDone on_done_;
    TForwardOutcome outcome_ = TForwardOutcome::NoAnswer; // written by run(), read after it has ended

    static std::atomic<int> running_;
};

} // namespace qm
