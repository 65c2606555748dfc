// `settings`: a logger's settings without the windows — shown, saved to a settings file, or put to the logger
// from one and read back.
#include "CommandLine.h"
#include "Commands.h"
#include "LoggerSession.h"
#include "PasswordInput.h"
#include "archive/ArchiveItem.h"
#include "archive/Archivist.h"
#include "settings/Conversions.h"
#include "settings/SettingsFields.h"
#include "settings/SettingsFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace qm {
namespace {

// One "field: value" line per settings_fields entry, with label and colon padded to 17 columns:
// "sensor:" takes 7 and gets 10 spaces. Longer labels are not cut.
void print_settings(const TParameters& p) {
    QString text;
    for (const auto& [field, value] : settings_fields(p))
        text += (field + QLatin1Char(':')).leftJustified(17) + value + QLatin1Char('\n');
    print(text);
}

// Every zone slot is listed, and in_use marks the first threshold_count of them; the "not limited"
// markers become JSON null. max_dtdt is divided by 256 to give °C per period, so 128 prints as
// 0.5.
void print_settings_json(const TParameters& p) {
    QJsonArray zones;
    for (int i = 0; i < kZoneSlots; ++i) {
        const zone_limit_t& z = p.zones[i];
        zones.append(QJsonObject{
            {"in_use", i < p.threshold_count},
            {"threshold_celsius", threshold_to_celsius(z.threshold)},
            {"counter_type", z.counter_type == kCounterCumulative ? "cumulative" : "resettable"},
            {"entries_allowed",
             z.entries_allowed == kEntriesNotLimited ? QJsonValue() : QJsonValue(z.entries_allowed)},
            {"minutes_allowed",
             z.minutes_allowed == kMinutesNotLimited ? QJsonValue() : QJsonValue(z.minutes_allowed)},
        });
    }
    const QJsonObject settings{
        {"sensor", p.sensor == kSensorExternal ? "external" : "internal"},
        {"threshold_count", p.threshold_count},
        {"normal_index", p.normal_index},
        {"period_minutes", p.period},
        {"max_dt_periods", p.max_dt},
        {"max_dt_minutes", max_dt_to_minutes(p.max_dt, p.period)},
        {"max_dtdt_celsius_per_period", p.max_dtdt / 256.0},
        {"max_dtdt_celsius_per_hour", max_dtdt_to_per_hour(p.max_dtdt, p.period)},
        {"start_delay_minutes", p.start_delay},
        {"zones", zones},
    };
    print(QString::fromUtf8(QJsonDocument(settings).toJson(QJsonDocument::Indented)));
}

// The field the logger did not take, in words; nothing when it took the record whole.
std::optional<QString> first_difference(const TParameters& wanted, const TParameters& taken) {
    // Compares the serialized records byte by byte and names the field that holds the first
    // mismatch.
    const TParametersBytes a = to_bytes(wanted), b = to_bytes(taken);
    const auto at = std::mismatch(a.begin(), a.end(), b.begin()).first;
    if (at == a.end())
        return std::nullopt;
    const auto offset = std::size_t(at - a.begin());
    // A byte between the zones field and period belongs to a slot: its offset minus the zones
    // offset, divided by the slot size, gives the index, so a byte inside the third slot gives
    // "zone slot 2".
    if (offset >= offsetof(TParameters, zones) && offset < offsetof(TParameters, period))
        return QStringLiteral("zone slot %1")
            .arg((offset - offsetof(TParameters, zones)) / sizeof(zone_limit_t));
    static const std::pair<std::size_t, const char*> fields[] = {
        {offsetof(TParameters, sensor), "sensor"},
        {offsetof(TParameters, threshold_count), "threshold_count"},
        {offsetof(TParameters, normal_index), "normal_index"},
        {offsetof(TParameters, period), "period"},
        {offsetof(TParameters, max_dt), "max_dt"},
        {offsetof(TParameters, max_dtdt), "max_dtdt"},
        {offsetof(TParameters, start_delay), "start_delay"}};
    const char* name = "settings";
    // The last table entry at or below the mismatch wins, which relies on the table being in
    // increasing offset order; a mismatch before sensor keeps the fallback "settings".
    for (const auto& [field_offset, field] : fields)
        if (offset >= field_offset)
            name = field;
    return QString::fromLatin1(name);
}

} // namespace

// get and save connect and read the logger. put checks the file first, then needs a reason and the
// owner's login; it writes, reads the settings back from the log and compares them with what was
// sent, recording an archive entry for each outcome of the attempt.
int command_settings(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(
        QStringLiteral("settings"), QStringLiteral("get | save FILE | put FILE"),
        QStringLiteral("A logger's settings without the windows.\n"
                       "  get        print every field with its unit\n"
                       "  save FILE  write them as a settings file (.qsb)\n"
                       "  put FILE   check a settings file, write it to the logger and read it back"));
    cli.parser.addOption({QStringLiteral("json"), QStringLiteral("get: print JSON.")});
    cli.parser.addOption(ask_password_option());
    int status = kExitOk;
    if (!cli.parse(arguments, status))
        return status;
    const QStringList words = cli.parser.positionalArguments();
    const QString action = words.value(0);
    const bool with_file = action == QLatin1String("save") || action == QLatin1String("put");
    // get takes no further word, and save and put exactly one file: "settings put" and "settings
    // get x" are usage errors.
    if (!(action == QLatin1String("get") && words.size() == 1) && !(with_file && words.size() == 2))
        return fail(
            QStringLiteral("settings: say get, save FILE or put FILE (see quellmark-cli settings --help)"),
            kExitUsage);

    // A file that breaks a range is refused before anything reaches the logger.
    TParameters wanted{};
    if (action == QLatin1String("put")) {
        const TSettingsFileRead read = read_settings_file(words[1]);
        // When the read gives no message of its own, the file is reported as not a settings file
        // of the expected size.
        if (!read.loaded())
            return fail(read.message.isEmpty()
                            ? QStringLiteral("%1: not a settings file (56 bytes)").arg(words[1])
                            : read.message);
        wanted = read.parameters;
    }

    TLoggerSession session(context);
    QString error;
    if (!session.open(&error))
        return fail(error);
    TDeviceUSB& device = session.device();
    if (action != QLatin1String("put")) {
        if (!session.connect(&error))
            return fail(error);
        // A refused settings record only draws a warning on stderr; the command goes on with the
        // settings the device holds.
        if (device.settings_problem)
            std::fprintf(stderr,
                         "quellmark-cli: warning: the logger's settings record was refused (%s); the "
                         "defaults are shown\n",
                         device.settings_problem->toUtf8().constData());
        if (action == QLatin1String("save")) {
            if (!write_settings_file(words[1], device.settings, &error))
                return fail(QStringLiteral("%1: %2").arg(words[1], error));
            print(words[1] + QLatin1Char('\n'));
        } else if (cli.parser.isSet(QStringLiteral("json"))) {
            print_settings_json(device.settings);
        } else {
            print_settings(device.settings);
        }
        return kExitOk;
    }

    // The change needs a reason in context.reason, which goes into each archive entry; without one
    // the command ends as a usage error.
    if (!reason_given(context))
        return kExitUsage;
    TPasswordInput input(context.password_fd);
    if (!login_owner(session, input, cli.parser.isSet(ask_password_option()), &error))
        return fail(error);
    // Kept before the write, so each archive entry lists the changes from the settings held then
    // to the ones wanted, whatever the logger then does.
    const TParameters before = device.settings;
    const auto audit = [&](bool accepted) {
        archive_change(device.serial_text(), QStringLiteral("settings"), settings_changes(before, wanted),
                       context.reason, accepted);
    };
    // Each failure path records the attempt as not accepted before returning, so a broken write is
    // archived too.
    if (!device.WriteSettings(wanted)) {
        audit(false);
        return fail(QStringLiteral("connection error: the settings could not be written"));
    }
    // Read back from the log, where the logger keeps what it took.
    device.log_image.reset();
    // ReadInfo runs before read_log; if neither step set a message, a generic one is given.
    if (!device.ReadInfo() || !session.read_log(&error)) {
        audit(false);
        return fail(error.isEmpty() ? QStringLiteral("connection error: the settings could not be read back")
                                    : error);
    }
    // The logger took the settings only if the whole record matches byte for byte, and the archive
    // entry is marked accepted exactly then.
    const std::optional<QString> refused = first_difference(wanted, device.settings);
    audit(!refused);
    if (refused)
        return fail(QStringLiteral("refused by the logger: it did not take %1").arg(*refused));
    print(QStringLiteral("The logger took the settings of %1\n").arg(words[1]));
    return kExitOk;
}

} // namespace qm
