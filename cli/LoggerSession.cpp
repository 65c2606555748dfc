/*
 * Connects command-line commands to one data logger. open_bus chooses the hidapi USB backend or a
 * simulated bus fed by scenario steps. TLoggerSession lists loggers and picks one, then runs the
 * event loop until its channel reports it is connected. It then logs in, reads the info and the
 * log, and archives the reading. open must succeed before device(), login, read_log, connect or
 * login_as_owner, since all of them dereference device_.
 */
#include "LoggerSession.h"

#include "archive/Archivist.h"

#include "PasswordInput.h"
#include "ProgressBar.h"
#include "device/Commands.h"
#include "device/HidReport.h"
#include "device/HidapiBackend.h"
#include "sim/Scenarios.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <mutex>

namespace qm {
namespace {

// How long open pumps the event loop for the channel's connect notification.
constexpr int kConnectTimeoutMs = 3000;

// Passwords never reach the screen: the six password bytes of a login or password change are shown as
// "**", the rest of the report as it went.
bool is_password_byte(bool out, const THidReport& report, std::size_t i) {
    // Masking applies only to outgoing reports whose byte 1 is at least 1 + kPasswordLength and
    // whose byte 2 is a login or set-password command; the password occupies indexes 3 up to 3 +
    // kPasswordLength - 1.
    const bool carries_password =
        out && report[1] >= 1 + kPasswordLength && (report[2] == CMD_LOGIN || report[2] == CMD_SET_PASSWORD);
    return carries_password && i >= 3 && i < 3 + kPasswordLength;
}

void trace_report(bool out, const THidReport& report) {
    static std::mutex mutex;
    std::string line = out ? "> " : "< ";
    char hex[4];
    for (std::size_t i = 0; i < report.size(); ++i) {
        if (is_password_byte(out, report, i))
            std::snprintf(hex, sizeof hex, "**");
        else
            std::snprintf(hex, sizeof hex, "%02x", report[i]);
        line += hex;
        if (i + 1 < report.size())
            line += ' ';
    }
    line += '\n';
    // The line is built outside the lock and written whole under it, so lines from concurrent
    // calls do not interleave.
    std::lock_guard lock(mutex);
    std::fputs(line.c_str(), stderr);
}

QString serial_of(const std::u16string& serial) {
    return QString::fromStdU16String(serial);
}

} // namespace

std::shared_ptr<THidBackend> open_bus(const TCliContext& context) {
    if (context.simulate.isEmpty())
        return std::make_shared<THidapiBackend>();
    auto bus = std::make_shared<TSimBus>();
    // Steps at time 0 run at once, so their loggers exist before the first enumerate. Later steps
    // wait for the Qt event loop to run their timers, and each timer holds the bus alive.
    for (TScenarioStep& step :
         scenario_steps(context.simulate.toStdString(), context.config.default_password)) {
        if (step.at_ms == 0)
            step.action(*bus);
        else
            QTimer::singleShot(step.at_ms, [bus, action = step.action] { action(*bus); });
    }
    return bus;
}

TLoggerSession::TLoggerSession(const TCliContext& context)
    : context_(context)
    , backend_(open_bus(context)) {}

TLoggerSession::~TLoggerSession() {
    // An empty listener stops removal callbacks from reaching a flag once the session is going
    // away.
    if (backend_)
        backend_->set_listener({});
    device_.reset(); // stops the channel
    // Let the worker finish its last notifications, then end with it rather than leave it behind.
    pump_until([] { return TCommunication::wait_all_ended(std::chrono::milliseconds(0)); }, 5000);
}

std::vector<THidDeviceInfo> TLoggerSession::loggers(QString* error) {
    std::vector<THidDeviceInfo> found = backend_->enumerate(kLoggerVendorId, kLoggerProductId);
    // error is written only when nothing is found, but the pointer must still be valid on every
    // call.
    if (found.empty())
        *error = context_.simulate.isEmpty() ? QStringLiteral("no logger found on the USB bus")
                                             : QStringLiteral("no simulated logger in the scenario");
    return found;
}

bool TLoggerSession::open(QString* error) {
    const std::vector<THidDeviceInfo> found = loggers(error);
    if (found.empty())
        return false;
    const THidDeviceInfo* chosen = nullptr;
    if (!context_.device.isEmpty()) {
        // Matches either the path or the serial number; if several match, the last one wins.
        for (const THidDeviceInfo& info : found)
            if (QString::fromStdString(info.path) == context_.device ||
                serial_of(info.serial) == context_.device)
                chosen = &info;
        if (chosen == nullptr) {
            *error = QStringLiteral("no logger %1 is attached").arg(context_.device);
            return false;
        }
    } else if (found.size() > 1) {
        QStringList names;
        for (const THidDeviceInfo& info : found)
            names << QStringLiteral("%1 (%2)").arg(QString::fromStdString(info.path), serial_of(info.serial));
        *error = QStringLiteral("several loggers are attached; choose one with --device: %1")
                     .arg(names.join(", "));
        return false;
    } else {
        chosen = &found.front();
    }

    TChannelOptions options;
    if (context_.trace)
        options.trace = trace_report;
    // The flag is shared with the queued notification, which may still run after a time-out here.
    const auto connected = std::make_shared<bool>(false);
    auto channel = TCommunication::Create(
        backend_, chosen->path, [connected](TCommunication&) { *connected = true; }, options);
    const QString path = QString::fromStdString(chosen->path);
    // The pump also stops when the channel ends, so !*connected separates a failed open from
    // success. The failure cases are checked in order: in use, ended, and otherwise a time-out.
    if (!pump_until([&] { return *connected || channel->ended(); }, kConnectTimeoutMs) || !*connected) {
        channel->Stop();
        if (channel->in_use())
            *error = QStringLiteral("the logger is in use by another program");
        else if (channel->ended())
            *error =
                QStringLiteral("%1 could not be opened, or it gave no 16-character serial number").arg(path);
        else
            *error = QStringLiteral("%1 did not answer").arg(path);
        return false;
    }
    // The device is made from the serial the channel read and the configured default password,
    // then takes ownership of the channel.
    device_ = std::make_unique<TDeviceUSB>(channel->usb_serial(), context_.config.default_password);
    device_->set_channel(std::move(channel));
    if (context_.utc_offset)
        device_->utc_offset = std::chrono::seconds(*context_.utc_offset);
    return true;
}

bool TLoggerSession::login(QString* error) {
    if (!device_->Login() || !device_->ReadInfo()) {
        *error = QStringLiteral("connection error: the logger did not answer");
        return false;
    }
    // Set only after both Login and ReadInfo succeed.
    device_->connected = true;
    return true;
}

bool TLoggerSession::login_as_owner(QString* error) {
    if (!login(error))
        return false;
    // A login that works but leaves the program without owner rights means the password was
    // refused.
    if (!device_->owner()) {
        *error = QStringLiteral("refused by the logger: the password was not accepted (client mode)");
        return false;
    }
    return true;
}

// Does nothing before open succeeds. The new listener replaces any earlier one on the backend, and
// it compares system handles so that other devices' removals are ignored.
void TLoggerSession::watch_removal(std::shared_ptr<std::atomic<bool>> pulled_out) {
    const std::shared_ptr<TCommunication> channel = device_ ? device_->channel() : nullptr;
    if (!channel)
        return;
    const THidSystemHandle handle = channel->device_handle();
    THidBackend::TListener listener;
    listener.removed = [handle, pulled_out](THidSystemHandle removed) {
        if (removed == handle)
            *pulled_out = true;
    };
    backend_->set_listener(std::move(listener));
}

bool TLoggerSession::read_log(QString* error) {
    if ((device_->info->hardware & kHardwareLogPresent) != 0) {
        TProgressBar bar(QStringLiteral("Reading the log"));
        // Fails only if reading the log fails; a logger without the log hardware bit skips
        // straight to archiving.
        if (!device_->ReadLog(bar.step_notify(), bar.busy_notify())) {
            *error = QStringLiteral("connection error: the log could not be read");
            return false;
        }
        bar.complete();
    }
    // Archives even when there was no log to read.
    archive_reading(*device_);
    return true;
}

QCommandLineOption ask_password_option() {
    return {QStringLiteral("ask-password"),
            QStringLiteral("Log in with a password read from the terminal or --password-fd.")};
}

bool login_owner(TLoggerSession& session, TPasswordInput& input, bool ask, QString* error) {
    // Without ask, the password set when open built the device is used unchanged.
    if (ask) {
        const auto password = input.read(QStringLiteral("Password: "), error);
        if (!password)
            return false;
        session.device().password = *password;
    }
    return session.login_as_owner(error);
}

bool TLoggerSession::connect(QString* error) {
    // Short-circuits: read_log does not run if login fails.
    return login(error) && read_log(error);
}

} // namespace qm
