// Commands that talk to a logger: list, info, login, start, reset, password, text, dump.
#include "CommandLine.h"
#include "archive/Archivist.h"
#include "Commands.h"
#include "JsonWriter.h"
#include "LoggerSession.h"
#include "PasswordInput.h"
#include "device/Clock.h"
#include "device/DumpFile.h"
#include "text/Cp1251.h"
#include "text/Formats.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>

namespace qm {
namespace {

// Reads exactly four Latin-1 bytes of the name field, so the field needs no terminator.
QString name_of(const _dev_info_t& info) {
    return QString::fromLatin1(info.name, 4);
}

// Copies the information record once, and takes the clock once, so every line, the start delay
// among them, describes the same moment.
void print_info_text(TDeviceUSB& device) {
    const _dev_info_t info = *device.info;
    const int64_t now = unix_now();
    // Pads each label to 16 columns, so the values line up: "Serial:" becomes "Serial:" plus nine
    // spaces, then one more space before the value.
    const auto line = [](const char* label, const QString& value) {
        print(QStringLiteral("%1 %2\n").arg(QString::fromLatin1(label).leftJustified(16), value));
    };
    line("Serial:", device.serial_text());
    line("USB serial:", QString::fromStdU16String(device.usb_serial));
    line("Firmware:", device.firmware_text());
    line("Hardware:", device.hardware_text());
    line("Mode:", device.mode_text());
    line("Thermo-monitor:", device.monitor_text());
    line("Status:", device.status_text());
    line("Battery:", device.battery_text());
    line("Memory:", device.memory_text());
    line("Resource:", device.resource_text());
    line("Start delay:", device.start_delay_text(now));
    // device.local_time applies the logger's own UTC offset, not the computer's.
    line("Device time:", short_date_time(device.local_time(info.device_time)));
    // A start time of 0 means no start is set, shown as a dash.
    line("Start time:",
         info.start_time == 0 ? QStringLiteral("—") : short_date_time(device.local_time(info.start_time)));
    line("Log size:", QString::number(info.log_size));
    line("Trips:", QString::number(device.trips.size()));
}

// Writes a single JSON object: the raw record fields under "info", then the fault fields, the trip
// count, and under "texts" the same wording that print_info_text uses. The braced conversions pick
// the writer's numeric overload for each narrow field; braces also reject any narrowing conversion
// at compile time, so a field wider than its target stops the build.
void print_info_json(TDeviceUSB& device) {
    const _dev_info_t info = *device.info;
    const int64_t now = unix_now();
    TJsonWriter json;
    json.begin_object();
    json.key("usb_serial").value(QString::fromStdU16String(device.usb_serial));
    json.key("info").begin_object();
    json.key("fw_major").value(unsigned{info.fw_major});
    json.key("fw_minor").value(unsigned{info.fw_minor});
    json.key("fw_build").value(unsigned{info.fw_build});
    json.key("name").value(name_of(info));
    json.key("resource_since").value(int64_t{info.resource_since});
    json.key("device_time").value(int64_t{info.device_time});
    json.key("start_time").value(int64_t{info.start_time});
    json.key("battery_level").value(int{info.battery_level});
    json.key("battery_voltage").value(int{info.battery_voltage});
    json.key("memory_used").value(int{info.memory_used});
    json.key("log_size").value(int64_t{info.log_size});
    json.key("hardware").value(unsigned{info.hardware});
    json.key("monitor_state").value(unsigned{info.monitor_state});
    json.key("status").value(unsigned{info.status});
    json.key("end_reason").value(unsigned{info.end_reason});
    json.key("radio_rx_length").value(unsigned{info.radio_rx_length});
    json.key("radio_channel").value(unsigned{info.radio_channel});
    json.key("radio_slot").value(unsigned{info.radio_slot});
    json.key("radio_action").value(unsigned{info.radio_action});
    json.key("flags").value(unsigned{info.flags});
    json.key("owner").value(device.owner());
    json.end_object();
    json.key("fault_code").value(int64_t{device.fault_code});
    json.key("fault_time").value(int64_t{device.fault_time});
    json.key("trip_count").value(unsigned(device.trips.size()));
    json.key("texts").begin_object();
    json.key("serial").value(device.serial_text());
    json.key("firmware").value(device.firmware_text());
    json.key("hardware").value(device.hardware_text());
    json.key("mode").value(device.mode_text());
    json.key("thermo_monitor").value(device.monitor_text());
    json.key("status").value(device.status_text());
    json.key("battery").value(device.battery_text());
    json.key("memory").value(device.memory_text());
    json.key("resource").value(device.resource_text());
    json.key("start_delay").value(device.start_delay_text(now));
    json.key("tray_icon_index").value(device.tray_icon_index());
    json.end_object();
    json.end_object();
    // The whole document goes out in one write, ended by a newline.
    print(QString::fromStdString(json.text()) + QLatin1Char('\n'));
}

// ISO 8601; without a zone the time is read in the logger's time zone, as the device window reads it.
std::optional<int64_t> parse_start_time(const QString& text, int64_t utc_offset) {
    // Returns nothing when Qt cannot read the text as ISODate, and the caller turns that into a
    // usage error.
    QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid())
        return std::nullopt;
    // A time written without Z or an offset comes back as Qt::LocalTime; one with a zone is
    // converted as written below.
    if (time.timeSpec() == Qt::LocalTime) {
        // setTimeZone keeps the wall-clock fields and reads them as UTC, and the logger's offset
        // is then subtracted. With utc_offset 10800, "2026-12-15T10:15" is read as 10:15 UTC, and
        // 10800 seconds come off, giving 07:15 UTC.
        time.setTimeZone(QTimeZone::utc());
        return time.toSecsSinceEpoch() - utc_offset;
    }
    return time.toSecsSinceEpoch();
}

// Shows an instant twice: in the logger's time zone, then with offset 0 in brackets marked UTC.
QString describe_time(TDeviceUSB& device, int64_t t) {
    return QStringLiteral("%1 (%2 UTC)")
        .arg(short_date_time(device.local_time(t)), short_date_time(local_time(t, 0)));
}

} // namespace

// Needs no login; it only enumerates the HID devices the session finds.
int command_list(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(QStringLiteral("list"), QString(), QStringLiteral("Lists the loggers attached."));
    int status = kExitOk;
    if (!cli.parse(arguments, status))
        return status;
    TLoggerSession session(context);
    QString error;
    // An empty result is a failure, and loggers() is expected to fill error with the reason.
    const auto found = session.loggers(&error);
    if (found.empty())
        return fail(error);
    // One tab-separated line per logger: device path, then USB serial.
    for (const THidDeviceInfo& info : found)
        print(QStringLiteral("%1\t%2\n")
                  .arg(QString::fromStdString(info.path), QString::fromStdU16String(info.serial)));
    return kExitOk;
}

// Prints nothing unless both open and connect succeed.
int command_info(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(
        QStringLiteral("info"), QString(),
        QStringLiteral("Connects to the logger as the application does (login, information, log) and "
                       "prints its state."));
    cli.parser.addOption({QStringLiteral("json"), QStringLiteral("Print JSON.")});
    int status = kExitOk;
    if (!cli.parse(arguments, status))
        return status;
    TLoggerSession session(context);
    QString error;
    // The || short-circuits, so error holds the first failure and connect is never tried on a
    // device that did not open.
    if (!session.open(&error) || !session.connect(&error))
        return fail(error);
    if (cli.parser.isSet(QStringLiteral("json")))
        print_info_json(session.device());
    else
        print_info_text(session.device());
    return kExitOk;
}

// Prints the mode the logger reports after login. It exits with kExitOk only when the logger now
// reports the program as owner.
int command_login(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(
        QStringLiteral("login"), QString(),
        QStringLiteral("Sends a password to the logger and tells whether it now takes the program as "
                       "its owner. The password is read from the terminal or --password-fd."));
    int status = kExitOk;
    if (!cli.parse(arguments, status))
        return status;
    // Reads the password before any device is opened, so a failed read touches no logger.
    TPasswordInput input(context.password_fd);
    QString error;
    const auto password = input.read(QStringLiteral("Password: "), &error);
    if (!password)
        return fail(error);
    TLoggerSession session(context);
    if (!session.open(&error))
        return fail(error);
    session.device().password = *password;
    if (!session.login(&error))
        return fail(error);
    // Ownership is read after the login attempt, and serves both as the audit entry's success flag
    // and as the exit decision.
    const bool owner = session.device().owner();
    // The attempt is archived whether or not it was accepted, with no previous mode and the mode
    // now reported.
    archive_change(session.device().serial_text(), QStringLiteral("login"),
                   {{QStringLiteral("mode"), QString(), session.device().mode_text()}}, context.reason, owner);
    print(session.device().mode_text() + QLatin1Char('\n'));
    // The mode line is printed even on refusal, before the error on stderr.
    return owner ? kExitOk : fail(QStringLiteral("refused by the logger: wrong password"));
}

// Validates everything it can before opening the device: --at is required, and a reason must be
// given when the settings ask for one.
int command_start(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(QStringLiteral("start"), QString(),
                     QStringLiteral("Starts a trip. The logger begins at the next whole minute after TIME."));
    cli.parser.addOption(
        {QStringLiteral("at"),
         QStringLiteral("When to start, ISO 8601 (2026-12-15T10:15 in the logger's time zone, or "
                        "with Z or an offset)."),
         QStringLiteral("TIME")});
    cli.parser.addOption(ask_password_option());
    int status = kExitOk;
    if (!cli.parse(arguments, status))
        return status;
    if (!cli.parser.isSet(QStringLiteral("at")))
        return fail(QStringLiteral("start: --at TIME is required"), kExitUsage);
    // reason_given has already reported the problem, so only the status is returned here.
    if (!reason_given(context))
        return kExitUsage;

    TLoggerSession session(context);
    TPasswordInput input(context.password_fd);
    QString error;
    if (!session.open(&error))
        return fail(error);
    TDeviceUSB& device = session.device();
    // The logger's offset is subtracted from seconds in parse_start_time, so its count must be in
    // seconds.
    const auto at = parse_start_time(cli.parser.value(QStringLiteral("at")), device.utc_offset.count());
    if (!at)
        return fail(
            QStringLiteral("start: %1 is not an ISO 8601 time").arg(cli.parser.value(QStringLiteral("at"))),
            kExitUsage);
    // Rounds up to the next whole minute, strictly after the given time. For example, 1000 becomes
    // 1000 − 40 + 60 = 1020, and 960, already whole, becomes 1020 as well.
    const int64_t start = *at - *at % 60 + 60; // the next whole minute strictly after
    // Start takes a uint32_t, so anything outside 0..UINT32_MAX is rejected rather than truncated.
    if (start < 0 || start > int64_t(UINT32_MAX))
        return fail(QStringLiteral("start: the time is out of the logger's range"), kExitUsage);
    // Login comes only after the time is known to be valid, so a bad --at never asks for a
    // password.
    if (!login_owner(session, input, cli.parser.isSet(ask_password_option()), &error))
        return fail(error);
    // Left empty when the logger had no start time, so the audit entry shows no previous value.
    const QString before = device.info->start_time != 0 ? describe_time(device, device.info->start_time) : QString();
    // ReadInfo after Start refreshes device.info, which the next line compares with the requested
    // time.
    const bool answered = device.Start(uint32_t(start)) && device.ReadInfo();
    // A logger that answered but stores another start time counts as a refusal, not a connection
    // error.
    const bool taken = answered && device.info->start_time == uint32_t(start);
    // The change is archived before either error return, so refused and unanswered attempts are
    // recorded too.
    archive_change(device.serial_text(), QStringLiteral("start"),
                   {{QStringLiteral("start time"), before, describe_time(device, start)}}, context.reason, taken);
    if (!answered)
        return fail(QStringLiteral("connection error: the logger did not answer"));
    if (!taken)
        return fail(QStringLiteral("refused by the logger: it did not take the start time"));
    print(QStringLiteral("Starts at %1\n").arg(describe_time(device, start)));
    return kExitOk;
}

// Follows the same steps as start: check the reason, log in as owner, send, read back and compare,
// archive, then report.
int command_reset(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(QStringLiteral("reset"), QString(),
                     QStringLiteral("Clears the logger's thermo-monitor verdict."));
    cli.parser.addOption(ask_password_option());
    int status = kExitOk;
    if (!cli.parse(arguments, status))
        return status;
    // reason_given has already printed why, so only the usage status is returned.
    if (!reason_given(context))
        return kExitUsage;
    TLoggerSession session(context);
    TPasswordInput input(context.password_fd);
    QString error;
    if (!session.open(&error) ||
        !login_owner(session, input, cli.parser.isSet(ask_password_option()), &error))
        return fail(error);
    TDeviceUSB& device = session.device();
    const QString before = device.monitor_text();
    // The verdict is re-read from the logger instead of being assumed from the command's answer.
    const bool answered = device.ResetMonitor() && device.ReadInfo();
    // Cleared means the re-read monitor_state equals MONITOR_RESET; any other state is reported as
    // a refusal.
    const bool taken = answered && device.info->monitor_state == MONITOR_RESET;
    archive_change(device.serial_text(), QStringLiteral("reset"),
                   {{QStringLiteral("thermo-monitor"), before, device.monitor_text()}}, context.reason, taken);
    if (!answered)
        return fail(QStringLiteral("connection error: the logger did not answer"));
    if (!taken)
        return fail(QStringLiteral("refused by the logger: the verdict was not cleared"));
    print(device.monitor_text() + QLatin1Char('\n'));
    return kExitOk;
}

// All input is read and checked before the device is opened. A wrong repeat, a malformed new
// password or a missing reason therefore never reaches the logger.
int command_password(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(
        QStringLiteral("password"), QString(),
        QStringLiteral("Changes the logger's password. Reads the current password, then the new one "
                       "(six digits) twice, from the terminal; or the current and the new one, a line "
                       "each, from --password-fd."));
    int status = kExitOk;
    if (!cli.parse(arguments, status))
        return status;
    TPasswordInput input(context.password_fd);
    QString error;
    // From --password-fd, the first line is the current password and the second the new one.
    const auto current = input.read(QStringLiteral("Current password: "), &error);
    if (!current)
        return fail(error);
    const auto chosen = input.read(QStringLiteral("New password: "), &error);
    if (!chosen)
        return fail(error);
    // The repeat prompt only appears when reading from the terminal; input from a descriptor is
    // not asked twice.
    if (context.password_fd < 0) {
        const auto again = input.read(QStringLiteral("Repeat the new password: "), &error);
        if (!again)
            return fail(error);
        if (*again != *chosen)
            return fail(QStringLiteral("the two new passwords differ"), kExitUsage);
    }
    // The format is checked after the repeat, so a mismatch is reported before a malformed value.
    if (!is_device_password(*chosen))
        return fail(QStringLiteral("a logger's password is six digits"), kExitUsage);
    if (!reason_given(context))
        return kExitUsage;

    TLoggerSession session(context);
    if (!session.open(&error))
        return fail(error);
    TDeviceUSB& device = session.device();
    device.password = *current;
    // The current password must make the program owner before SetPassword is sent.
    if (!session.login_as_owner(&error))
        return fail(error);
    // That it changed, never the value.
    const std::vector<TAuditChange> changed{{QStringLiteral("password"), QString(), QStringLiteral("changed")}};
    // No answer to SetPassword is archived as not taken, and ends with a connection error.
    if (!device.SetPassword(*chosen)) {
        archive_change(device.serial_text(), QStringLiteral("password"), changed, context.reason, false);
        return fail(QStringLiteral("connection error: the logger did not answer"));
    }
    // A second owner login decides whether the logger actually took the new password.
    const bool taken = session.login_as_owner(&error);
    archive_change(device.serial_text(), QStringLiteral("password"), changed, context.reason, taken);
    if (!taken)
        return fail(QStringLiteral("refused by the logger: the new password does not open it"));
    print(QStringLiteral("Password changed\n"));
    return kExitOk;
}

// get needs exactly one positional argument and a connected session. set takes the text either as
// the second argument or from --file, never both, and needs a reason and an owner login.
int command_text(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(
        QStringLiteral("text"), QStringLiteral("get | set [TEXT]"),
        QStringLiteral("Prints the accompanying text written to the logger after its last trip, or "
                       "writes a new one (at most 1024 Windows-1251 characters)."));
    cli.parser.addOption({QStringLiteral("file"), QStringLiteral("Take the text to set from a UTF-8 file."),
                          QStringLiteral("FILE")});
    cli.parser.addOption(ask_password_option());
    int status = kExitOk;
    if (!cli.parse(arguments, status))
        return status;
    const QStringList positional = cli.parser.positionalArguments();
    const QString action = positional.value(0);
    // connect reads log_text from the logger along with its record and log, so a plain open is not
    // enough here.
    if (action == QLatin1String("get") && positional.size() == 1) {
        TLoggerSession session(context);
        QString error;
        if (!session.open(&error) || !session.connect(&error))
            return fail(error);
        // The logger stores Windows-1251 bytes, which are decoded before printing.
        const QString text = from_cp1251(session.device().log_text);
        // Adds a final newline only when the text is not empty and lacks one.
        print(text.isEmpty() || text.endsWith(QLatin1Char('\n')) ? text : text + QLatin1Char('\n'));
        return kExitOk;
    }
    // The last test is true when TEXT and --file are both given or both missing. "text set" alone
    // gives false == false, and is rejected.
    if (action != QLatin1String("set") || positional.size() > 2 ||
        (positional.size() == 2) == cli.parser.isSet(QStringLiteral("file")))
        return fail(QStringLiteral("text: use 'text get', 'text set TEXT' or 'text set --file FILE'"),
                    kExitUsage);

    QString text = positional.value(1);
    if (cli.parser.isSet(QStringLiteral("file"))) {
        QFile file(cli.parser.value(QStringLiteral("file")));
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()));
        text = QString::fromUtf8(file.readAll());
    }
    // to_cp1251 returns nothing when a character has no Windows-1251 byte; the text is then
    // refused before any device is opened.
    const auto bytes = to_cp1251(text);
    if (!bytes)
        return fail(QStringLiteral("text: it holds characters that Windows-1251 cannot write"), kExitUsage);
    // Windows-1251 uses one byte per character, so the byte count is also the character count
    // given in the message.
    if (bytes->size() > 1024)
        return fail(QStringLiteral("text: %1 characters; a logger takes at most 1024").arg(bytes->size()),
                    kExitUsage);
    // The reason is asked only on the set path; get needs none.
    if (!reason_given(context))
        return kExitUsage;

    TLoggerSession session(context);
    TPasswordInput input(context.password_fd);
    QString error;
    if (!session.open(&error) ||
        !login_owner(session, input, cli.parser.isSet(ask_password_option()), &error))
        return fail(error);
    // Prints nothing on success; the exit status alone reports the outcome.
    const bool taken = session.device().WriteText(*bytes);
    // No previous text is recorded; the audit entry holds the new text as given, before encoding.
    archive_change(session.device().serial_text(), QStringLiteral("text"),
                   {{QStringLiteral("accompanying text"), QString(), text}}, context.reason, taken);
    if (!taken)
        return fail(QStringLiteral("connection error: the logger did not answer"));
    return kExitOk;
}

// Needs a connected session, because connect is what reads the information record and the log into
// device.
int command_dump(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(
        QStringLiteral("dump"), QString(),
        QStringLiteral("Writes the logger's information record and raw log to a file, to be reported "
                       "later with --from-dump."));
    // The short and long names form one option, so isSet("o") and value("o") cover --output as
    // well.
    cli.parser.addOption({{QStringLiteral("o"), QStringLiteral("output")},
                          QStringLiteral("The file to write."),
                          QStringLiteral("FILE")});
    int status = kExitOk;
    if (!cli.parse(arguments, status))
        return status;
    if (!cli.parser.isSet(QStringLiteral("o")))
        return fail(QStringLiteral("dump: -o FILE is required"), kExitUsage);
    TLoggerSession session(context);
    QString error;
    if (!session.open(&error) || !session.connect(&error))
        return fail(error);
    TDeviceUSB& device = session.device();
    TLoggerDump dump;
    dump.info = *device.info;
    dump.usb_serial = device.usb_serial;
    // A logger without a log image is written with an empty one, not refused.
    dump.log_image = device.log_image.value_or(std::vector<uint8_t>{});
    const QString path = cli.parser.value(QStringLiteral("o"));
    // Errors from writing are prefixed with the path and exit with kExitFailed.
    if (!write_logger_dump(path, dump, &error))
        return fail(QStringLiteral("%1: %2").arg(path, error));
    // On success, only the path written is printed.
    print(path + QLatin1Char('\n'));
    return kExitOk;
}

} // namespace qm
