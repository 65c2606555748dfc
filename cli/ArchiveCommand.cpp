// The records archive from the command line: list, show, report, csv, original, status, sync.
#include "CommandLine.h"
#include "Commands.h"
#include "JsonWriter.h"
#include "PasswordInput.h"
#include "TripSource.h"
#include "archive/Archive.h"
#include "archive/ArchiveSpool.h"
#include "archive/ArchiveWriter.h"
#include "archive/Decision.h"
#include "archive/Shipments.h"
#include "archive/Signatures.h"
#include "device/DumpFile.h"
#include "report/ReportBuilder.h"
#include "settings/AtomicFile.h"
#include "text/FileNames.h"
#include "trips/CsvExport.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace qm {
namespace {

// Printed by command_archive for --help or -h, and before the usage error when the subcommand is
// missing or unknown; each subcommand's own TCommandLine has its own help.
constexpr char kArchiveHelp[] =
    "Searches and exports the records archive: every read of a logger and every report made.\n"
    "  list [--serial S] [--since DATE] [--until DATE] [--violated] [--limit N | --all] [--json]\n"
    "                     the kept trips, newest first: the newest 50 unless asked\n"
    "  show ID [--json]   one trip: where it came from, who read it, every hand-out of its report\n"
    "  report ID [-o FILE] [--variant VARIANT] [--as-handed-out]\n"
    "                     the trip's report made again from the kept original record; with\n"
    "                     --as-handed-out, the first PDF handed out, byte for byte\n"
    "  csv ID [-o FILE]   the trip's points as CSV\n"
    "  original ID -o FILE\n"
    "                     the kept original record as a dump file, which --from-dump reads\n"
    "  status             where the archive is and what it holds; readings not yet archived and\n"
    "                     items the archive refused, with its words\n"
    "  sync [--retry-refused]\n"
    "                     writes the readings that wait in the spool; with --retry-refused, offers\n"
    "                     the items the archive refused again\n"
    "  audit [--serial S] [--since DATE] [--limit N | --all] [--json]\n"
    "                     the audit trail, newest first: who changed which logger when, and why;\n"
    "                     the newest 50 entries unless asked\n"
    "  verify [--head H]  walks the audit trail's hash chain and checks every kept row, record and\n"
    "                     report against it; exit 1 naming the first that does not hold. With --head,\n"
    "                     H (a head kept elsewhere) must be an entry of the chain\n"
    "  head [--json]      the newest entry's hash: record it somewhere else. Someone with write access\n"
    "                     to the whole database could compute a new chain, or remove the newest\n"
    "                     entries; a head kept elsewhere shows that\n"
    "  roles ROLE         prints the SQL that makes ROLE an append-only station on PostgreSQL\n"
    "  product add|change NAME --label LOW:HIGH [--band LOW:HIGH:ALLOWED[:REF]]... --reference R\n"
    "                     (with the program's --reason TEXT)\n"
    "                     a product and its stability budget; each change is a new version\n"
    "  shipment new ID --product P | add ID TRIP... | remove ID TRIP... | show ID [--json]\n"
    "           | list [--open|--decided] [--json]\n"
    "                     shipments of kept trips; show gives the exposure per band computed from\n"
    "                     the kept readings, the unknown time, the suggested verdict, the signatures\n"
    "                     and the decision that holds; list gives each one's decision\n"
    "  product list|show NAME [--version N] [--json]\n"
    "                     the products, or one product's definition\n"
    "  sign SHIPMENT --decision released|quarantined|rejected --meaning TEXT [--comment TEXT]\n"
    "       [--evidence SHA256]\n"
    "                     signs a quality decision as the person logged in (a member of the signing\n"
    "                     group), whose password is asked for without echo or read from --password-fd;\n"
    "                     what is signed is shown first, or named by the evidence SHA-256 that\n"
    "                     shipment show gave\n"
    "  certificate SHIPMENT [-o FILE]\n"
    "                     the shipment's release certificate, a PDF that verify checks\n"
    "DATE is YYYY-MM-DD or an ISO 8601 date and time, in UTC unless it says otherwise.";

// Nothing, with the error filled, when the settings name no archive or it will not open; the
// caller owns the opened archive.
std::unique_ptr<TArchive> open_archive(const TCliContext& context, QString* error) {
    const std::optional<TArchiveLocation> location = configured_archive(context.config, error);
    if (!location)
        return nullptr;
    auto archive = std::make_unique<TArchive>(*location);
    if (!archive->open(error))
        return nullptr;
    return archive;
}

std::optional<int64_t> trip_id(const QStringList& words, QString* error) {
    bool ok = false;
    const int64_t id = words.value(0).toLongLong(&ok);
    // Exactly one word, an integer, above zero: "0", "-3", "12x" or two IDs all get the same
    // message.
    if (words.size() != 1 || !ok || id <= 0) {
        *error = QStringLiteral("name one trip by its ID (see archive list)");
        return std::nullopt;
    }
    return id;
}

// A temperature as the other JSON of the program writes it: the shortest form of its 32-bit value.
double json_temperature(double t) {
    // Rounding through float gives the printed form a 32-bit value has: a value such as
    // 4.099999904632568 comes out as 4.1.
    return QString::fromStdString(json_float(float(t))).toDouble();
}

// Parses a subcommand that names one trip; nothing, with the status to exit with, when it ends here.
std::optional<int64_t> parse_trip_command(TCommandLine& cli, const QStringList& arguments, int& status) {
    // When parse returns false, status already holds the exit code, as after help or a wrong
    // option.
    if (!cli.parse(arguments, status))
        return std::nullopt;
    QString error;
    const auto id = trip_id(cli.parser.positionalArguments(), &error);
    // A missing or wrong ID is a usage error, with its exit code.
    if (!id)
        status = fail(error, kExitUsage);
    return id;
}

// Parses a subcommand that takes no arguments and finds the archive the settings name; nothing, with the
// status to exit with, when it ends here.
std::optional<TArchiveLocation> parse_location_command(TCommandLine& cli, const QStringList& arguments,
                                                       const TCliContext& context, int& status) {
    if (!cli.parse(arguments, status))
        return std::nullopt;
    QString error;
    std::optional<TArchiveLocation> location = configured_archive(context.config, &error);
    // An archive the settings cannot name is a plain failure, not a usage error.
    if (!location)
        status = fail(error);
    return location;
}

// Parses a subcommand that takes no arguments and opens the archive; nothing, with the status to exit with,
// when it ends here.
std::unique_ptr<TArchive> parse_archive_command(TCommandLine& cli, const QStringList& arguments,
                                                const TCliContext& context, int& status) {
    if (!cli.parse(arguments, status))
        return nullptr;
    QString error;
    auto archive = open_archive(context, &error);
    if (!archive)
        status = fail(error);
    return archive;
}

// The field names list --json, show --json and shipment show share, so one reader takes them all;
// times are ISO UTC and temperatures go through json_temperature.
QJsonObject trip_json(const TArchive::TTripRow& t) {
    return {{"id", qint64(t.id)},
            {"serial", t.serial},
            {"number", t.number},
            {"start", iso_utc(t.start)},
            {"end", iso_utc(t.end)},
            {"points", t.points},
            {"violated", t.violated},
            {"t_min", json_temperature(t.t_min)},
            {"t_max", json_temperature(t.t_max)},
            {"t_mean", json_temperature(t.t_mean)},
            {"mkt", json_temperature(t.mkt)},
            {"read_by", t.read_by},
            {"read_by_name", t.read_by_name},
            {"host", t.host},
            {"origin", t.origin},
            {"read_at", iso_utc(t.read_at)}};
}

void print_json_line(const QJsonObject& object) {
    // Compact JSON has no line breaks, so each object is one line followed by a newline.
    print(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
}

QString temperature(double t) {
    // Fixed notation with one decimal: 4 prints as 4.0.
    return QString::number(t, 'f', 1);
}

// The default count for list and audit when neither --limit nor --all is given.
constexpr int kNewestShown = 50;

// Adds --limit N and --all; `what` names the items in the help text, together with the default.
void add_limit_options(TCommandLine& cli, const char* what) {
    cli.parser.addOption({QStringLiteral("limit"),
                          QStringLiteral("At most N %1 (the newest %2 unless asked).")
                              .arg(QLatin1String(what))
                              .arg(kNewestShown),
                          QStringLiteral("N")});
    cli.parser.addOption({QStringLiteral("all"), QStringLiteral("Every one of them.")});
}

// The limit the options ask for: -1 for all; false, with the status to exit with, for a wrong one.
bool limit_of(TCommandLine& cli, const char* command, int* limit, int& status) {
    *limit = kNewestShown;
    // Neither option gives 50; --all gives -1; --limit 0 gives 0, which shows nothing; both
    // options together, --limit -2 or --limit ten fail with a usage error.
    const bool all = cli.parser.isSet(QStringLiteral("all"));
    if (all && cli.parser.isSet(QStringLiteral("limit"))) {
        status = fail(QStringLiteral("%1: --limit and --all exclude each other").arg(QLatin1String(command)),
                      kExitUsage);
        return false;
    }
    if (all) {
        *limit = -1;
    } else if (cli.parser.isSet(QStringLiteral("limit"))) {
        bool ok = false;
        *limit = cli.parser.value(QStringLiteral("limit")).toInt(&ok);
        if (!ok || *limit < 0) {
            status =
                fail(QStringLiteral("%1: --limit takes a number").arg(QLatin1String(command)), kExitUsage);
            return false;
        }
    }
    return true;
}

// Under a list cut short, how much more there is and how to see it; beside JSON lines, on standard error,
// where no reader of the lines trips over it.
int say_how_many_more(int64_t shown, int offset, const std::optional<int64_t>& total, const char* what,
                      bool json, const QString& error) {
    if (!total)
        return fail(QStringLiteral("the archive cannot be counted: %1").arg(error));
    // Example: 120 kept, offset 0 and 50 shown leave 70 more; zero or less prints nothing.
    const int64_t more = *total - offset - shown;
    if (more <= 0)
        return kExitOk;
    const QString text =
        QStringLiteral("(%1 more %2; --limit N or --all shows them)").arg(more).arg(QLatin1String(what));
    // With --json the note goes to standard error so that standard output holds only JSON lines.
    if (json)
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    else
        print(text + QLatin1Char('\n'));
    return kExitOk;
}

int archive_list(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(QStringLiteral("archive list"), QString(),
                     QStringLiteral("The kept trips, newest first."));
    cli.parser.addOption(
        {QStringLiteral("serial"), QStringLiteral("Only this logger's trips."), QStringLiteral("S")});
    cli.parser.addOption({QStringLiteral("since"), QStringLiteral("Trips that end at or after DATE."),
                          QStringLiteral("DATE")});
    cli.parser.addOption(
        {QStringLiteral("until"), QStringLiteral("Trips that start before DATE."), QStringLiteral("DATE")});
    cli.parser.addOption(
        {QStringLiteral("violated"), QStringLiteral("Only trips whose thermo-monitor verdict "
                                                    "is a violation.")});
    add_limit_options(cli, "trips");
    cli.parser.addOption({QStringLiteral("json"), QStringLiteral("One JSON object per line and trip.")});
    int status = kExitOk;
    if (!cli.parse(arguments, status))
        return status;
    // Any positional word is refused; list is narrowed only by its options.
    if (!cli.parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("archive list takes no arguments"), kExitUsage);
    TArchive::TTripFilter filter;
    filter.serial = cli.parser.value(QStringLiteral("serial"));
    // --since and --until are parsed alike; an empty value is skipped, and the ternary picks which
    // filter member the date goes to.
    for (const char* name : {"since", "until"}) {
        const QString value = cli.parser.value(QLatin1String(name));
        if (value.isEmpty())
            continue;
        const std::optional<int64_t> date = parse_archive_date(value);
        if (!date)
            return fail(QStringLiteral("archive list: --%1 takes YYYY-MM-DD or an ISO 8601 time, not %2")
                            .arg(QLatin1String(name), value),
                        kExitUsage);
        (std::strcmp(name, "since") == 0 ? filter.since : filter.until) = date;
    }
    filter.violated_only = cli.parser.isSet(QStringLiteral("violated"));
    // The limit is checked before the archive is opened, so a wrong one fails without touching it.
    if (!limit_of(cli, "archive list", &filter.limit, status))
        return status;
    QString error;
    const auto archive = open_archive(context, &error);
    if (!archive)
        return fail(error);
    const bool json = cli.parser.isSet(QStringLiteral("json"));
    int64_t shown = 0;
    // The column header is printed only as text; JSON lines have none.
    if (!json)
        print(QStringLiteral("%1  %2  %3  %4  %5  %6  %7  %8  %9\n")
                  .arg(QStringLiteral("ID").rightJustified(6), QStringLiteral("Serial").leftJustified(6),
                       QStringLiteral("Trip").rightJustified(4),
                       QStringLiteral("Start (UTC)").leftJustified(20),
                       QStringLiteral("End (UTC)").leftJustified(20),
                       QStringLiteral("Verdict").leftJustified(8),
                       QStringLiteral("Min, Max °C").leftJustified(13),
                       QStringLiteral("Read by").leftJustified(12), QStringLiteral("Read at (UTC)")));
    // each_trip hands over each matching row up to the limit; counting them here gives what
    // say_how_many_more needs.
    const bool read = archive->each_trip(
        filter,
        [&](const TArchive::TTripRow& row) {
            ++shown;
            if (json) {
                print_json_line(trip_json(row));
                return;
            }
            // The reader shown as login@host, cut to a column of 12 by leftJustified's padding
            // only, never truncated.
            const QString who = row.read_by + QLatin1Char('@') + row.host;
            print(
                QStringLiteral("%1  %2  %3  %4  %5  %6  %7  %8  %9\n")
                    .arg(QString::number(row.id).rightJustified(6), row.serial.leftJustified(6),
                         QString::number(row.number).rightJustified(4), iso_utc(row.start).leftJustified(20),
                         iso_utc(row.end).leftJustified(20),
                         (row.violated ? QStringLiteral("VIOLATED") : QStringLiteral("ok")).leftJustified(8),
                         (temperature(row.t_min) + QStringLiteral(", ") + temperature(row.t_max))
                             .leftJustified(13),
                         who.leftJustified(12), iso_utc(row.read_at)));
        },
        &error);
    if (!read)
        return fail(QStringLiteral("the archive cannot be searched: %1").arg(error));
    // An empty result gets its own line only as text and when rows were asked for; " that match"
    // is added when any filter narrowed the search.
    if (shown == 0 && !json && filter.limit != 0) {
        print(QStringLiteral("(no trips kept%1)\n")
                  .arg(filter.serial.isEmpty() && !filter.since && !filter.until && !filter.violated_only
                           ? QString()
                           : QStringLiteral(" that match")));
        return kExitOk;
    }
    // The same filter is counted, so the note says how many rows the limit left out; a failed
    // count makes the command fail.
    return say_how_many_more(shown, filter.offset, archive->count_trips(filter, &error), "trips", json,
                             error);
}

int archive_show(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(
        QStringLiteral("archive show"), QStringLiteral("ID"),
        QStringLiteral("One kept trip: where it came from, who read it, every hand-out of its report, "
                       "where and when."));
    cli.parser.addOption({QStringLiteral("json"), QStringLiteral("As one JSON object.")});
    int status = kExitOk;
    // Parsing, the ID check and the usage errors come before the archive is opened.
    const auto id = parse_trip_command(cli, arguments, status);
    if (!id)
        return status;
    QString error;
    const auto archive = open_archive(context, &error);
    if (!archive)
        return fail(error);
    const auto trip = archive->trip(*id, &error);
    if (!trip)
        return fail(error);
    // Every hand-out of the trip's report, printed after the trip.
    const auto reports = archive->reports_of(*id, &error);
    if (!reports)
        return fail(error);
    if (cli.parser.isSet(QStringLiteral("json"))) {
        // The JSON is the list's object plus the read count, the record kind and every report.
        QJsonObject object = trip_json(*trip);
        object.insert("readings", trip->readings);
        object.insert("record_kind", trip->record_kind);
        QJsonArray list;
        for (const TArchive::TReportRow& r : *reports)
            list.append(QJsonObject{{"id", qint64(r.id)},
                                    {"number", r.number},
                                    {"variant", r.variant},
                                    {"validation_key", r.validation_key},
                                    {"pdf_sha256", r.pdf_sha256},
                                    {"made_by", r.made_by},
                                    {"host", r.host},
                                    {"made_at", iso_utc(r.made_at)},
                                    {"destination", r.destination}});
        object.insert("reports", list);
        print_json_line(object);
        return kExitOk;
    }
    // The login alone, or the login with the full name in parentheses when the archive has one.
    const QString who = trip->read_by_name.isEmpty()
                            ? trip->read_by
                            : QStringLiteral("%1 (%2)").arg(trip->read_by, trip->read_by_name);
    QString text = QStringLiteral("Trip:        %1 of logger %2 (archive ID %3)\n")
                       .arg(trip->number)
                       .arg(trip->serial)
                       .arg(trip->id);
    text +=
        QStringLiteral("Start:       %1\nEnd:         %2\n").arg(iso_utc(trip->start), iso_utc(trip->end));
    text += QStringLiteral("Points:      %1\n").arg(trip->points);
    text += QStringLiteral("Verdict:     %1\n")
                .arg(trip->violated ? QStringLiteral("VIOLATED") : QStringLiteral("ok"));
    text += QStringLiteral("Min, max:    %1 °C, %2 °C\nMean, MKT:   %3 °C, %4 °C\n")
                .arg(temperature(trip->t_min), temperature(trip->t_max), temperature(trip->t_mean),
                     temperature(trip->mkt));
    text += QStringLiteral("First read:  %1 by %2 on %3 (%4)\n")
                .arg(iso_utc(trip->read_at), who, trip->host, trip->origin);
    text += QStringLiteral("Reads:       %1\n").arg(trip->readings);
    // One line per hand-out; " to DESTINATION" is added only when the report had one.
    for (const TArchive::TReportRow& r : *reports)
        text += QStringLiteral("Handed out:  %1 (ID %2, key %3) %4 by %5 on %6%7\n")
                    .arg(r.number)
                    .arg(r.id)
                    .arg(r.validation_key, iso_utc(r.made_at), r.made_by, r.host,
                         r.destination.isEmpty() ? QString() : QStringLiteral(" to ") + r.destination);
    print(text);
    return kExitOk;
}

// What the report and CSV subcommands need of a kept trip: the open archive, its row, the device
// rebuilt from the original record, and the trip's number in that device.
struct TKeptTrip {
    std::unique_ptr<TArchive> archive;
    TArchive::TTripRow row;
    std::unique_ptr<TDevice> device;
    int number = 0;
};

// Opens the archive, reads the row and the original record, and rebuilds the device with the
// settings' default password; any step that fails gives nothing with its error.
std::optional<TKeptTrip> kept_trip(const TCliContext& context, int64_t id, QString* error) {
    TKeptTrip kept;
    kept.archive = open_archive(context, error);
    if (!kept.archive)
        return std::nullopt;
    auto row = kept.archive->trip(id, error);
    if (!row)
        return std::nullopt;
    kept.row = *row;
    const auto original = kept.archive->original_of(id, error);
    if (!original)
        return std::nullopt;
    kept.device = kept_device(*original, kept.row, context.config.default_password, &kept.number, error);
    // An offset given to the program replaces the device's own, so reports and CSV use that local
    // time.
    if (kept.device && context.utc_offset)
        kept.device->utc_offset = std::chrono::seconds(*context.utc_offset);
    if (!kept.device)
        return std::nullopt;
    return kept;
}

int archive_report(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(
        QStringLiteral("archive report"), QStringLiteral("ID"),
        QStringLiteral("Writes a kept trip's report, made again from its original record and "
                       "signed, or with --as-handed-out the first PDF of it handed out, as it was written."));
    cli.parser.addOption({QStringLiteral("variant"), QStringLiteral("full, no-measures or summary."),
                          QStringLiteral("VARIANT"), QStringLiteral("full")});
    cli.parser.addOption({{QStringLiteral("o"), QStringLiteral("output")},
                          QStringLiteral("The file to write; by default the report number and \".pdf\"."),
                          QStringLiteral("FILE")});
    cli.parser.addOption({QStringLiteral("as-handed-out"),
                          QStringLiteral("The first PDF of this trip handed out, byte for byte.")});
    int status = kExitOk;
    const auto id = parse_trip_command(cli, arguments, status);
    if (!id)
        return status;
    // The variant is checked before the archive is opened, so a wrong name is a usage error; it
    // defaults to full.
    const auto variant = report_variant_named(cli.parser.value(QStringLiteral("variant")));
    if (!variant)
        return fail(QStringLiteral("archive report: --variant takes full, no-measures or summary"),
                    kExitUsage);
    QString error;
    QString path = cli.parser.value(QStringLiteral("o"));
    // With --as-handed-out the stored PDF is written unchanged; the variant, though checked, plays
    // no part.
    if (cli.parser.isSet(QStringLiteral("as-handed-out"))) {
        const auto archive = open_archive(context, &error);
        if (!archive)
            return fail(error);
        const auto reports = archive->reports_of(*id, &error);
        if (!reports)
            return fail(error);
        // A trip without hand-outs is a plain failure, not a usage error.
        if (reports->empty())
            return fail(QStringLiteral("no report of trip %1 was handed out").arg(*id));
        const TArchive::TReportRow& first = first_handed_out(*reports);
        const auto pdf = archive->pdf(first.id, &error);
        if (!pdf)
            return fail(error);
        // The default name is the first hand-out's report number, made safe for a file name.
        if (path.isEmpty())
            path = safe_file_name(first.number) + QStringLiteral(".pdf");
        // The file is replaced as a whole or not at all, so a failed write leaves no half PDF.
        if (!write_file_atomically(path, *pdf, &error))
            return fail(QStringLiteral("%1: %2").arg(path, error));
        print(path + QLatin1Char('\n'));
        return kExitOk;
    }
    // Otherwise the report is made again from the kept original record; an empty PDF means it
    // failed and error says why.
    const auto kept = kept_trip(context, *id, &error);
    if (!kept)
        return fail(error);
    const std::vector<uint8_t> pdf = build_trip_report(*kept->device, kept->number, *variant, &error);
    if (pdf.empty())
        return fail(error);
    if (path.isEmpty())
        path = safe_file_name(report_number(*kept->device, kept->number)) + QStringLiteral(".pdf");
    if (!write_file_atomically(path, pdf, &error))
        return fail(QStringLiteral("%1: %2").arg(path, error));
    print(path + QLatin1Char('\n'));
    return kExitOk;
}

int archive_csv(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(QStringLiteral("archive csv"), QStringLiteral("ID"),
                     QStringLiteral("Exports a kept trip's points as CSV."));
    cli.parser.addOption(
        {{QStringLiteral("o"), QStringLiteral("output")},
         QStringLiteral("The file to write; by default named after the logger and the trip."),
         QStringLiteral("FILE")});
    int status = kExitOk;
    const auto id = parse_trip_command(cli, arguments, status);
    if (!id)
        return status;
    QString error;
    const auto kept = kept_trip(context, *id, &error);
    if (!kept)
        return fail(error);
    QString path = cli.parser.value(QStringLiteral("o"));
    if (path.isEmpty())
        path = safe_file_name(export_name(*kept->device, kept->number)) + QStringLiteral(".csv");
    // Trip numbers count from 1: trip 1 is trips[0].
    const TExperiment& trip = *kept->device->trips[std::size_t(kept->number - 1)];
    // The device's offset in seconds, the one kept_trip may have replaced, sets the CSV's local
    // times.
    if (!write_trip_csv(path, trip, kept->device->utc_offset.count(), &error))
        return fail(QStringLiteral("%1: %2").arg(path, error));
    print(path + QLatin1Char('\n'));
    return kExitOk;
}

int archive_original(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(QStringLiteral("archive original"), QStringLiteral("ID"),
                     QStringLiteral("Writes the original record a kept trip was read from as a dump file, "
                                    "which --from-dump reads."));
    cli.parser.addOption({{QStringLiteral("o"), QStringLiteral("output")},
                          QStringLiteral("The file to write."),
                          QStringLiteral("FILE")});
    int status = kExitOk;
    const auto id = parse_trip_command(cli, arguments, status);
    if (!id)
        return status;
    QString error;
    // -o is required and checked after the ID, before the archive is opened.
    if (!cli.parser.isSet(QStringLiteral("o")))
        return fail(QStringLiteral("archive original: -o FILE is required"), kExitUsage);
    const auto archive = open_archive(context, &error);
    if (!archive)
        return fail(error);
    const auto original = archive->original_of(*id, &error);
    if (!original)
        return fail(error);
    // Only a USB record whose info record has exactly kDevInfoSize bytes can become a dump file;
    // any other kind fails here.
    if (original->kind != QLatin1String(kRecordUsb) ||
        original->info_record.size() != qsizetype(kDevInfoSize))
        return fail(QStringLiteral("trip %1 has no original USB record").arg(*id));
    TLoggerDump dump;
    // The info record's bytes are copied as they are; the size test above guards the copy.
    std::memcpy(&dump.info, original->info_record.constData(), sizeof(dump.info));
    dump.usb_serial = original->usb_serial.toStdU16String();
    dump.log_image.assign(original->log_record.begin(), original->log_record.end());
    const QString path = cli.parser.value(QStringLiteral("o"));
    if (!write_logger_dump(path, dump, &error))
        return fail(QStringLiteral("%1: %2").arg(path, error));
    print(path + QLatin1Char('\n'));
    return kExitOk;
}

int archive_status(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(QStringLiteral("archive status"), QString(),
                     QStringLiteral("Where the archive is, what it holds, and readings not yet archived."));
    int status = kExitOk;
    const std::optional<TArchiveLocation> location = parse_location_command(cli, arguments, context, status);
    if (!location)
        return status;
    QString error;
    // The archive line is printed even when archiving is turned off in the settings, with a note.
    QString text = QStringLiteral("Archive:     %1%2\n")
                       .arg(location->text(),
                            context.config.archive_enabled ? QString() : QStringLiteral(" (turned off)"));
    int result = kExitOk;
    TArchive archive(*location);
    // A closed or failing archive is reported as a problem line and exit code kExitFailed; the
    // spool part below still runs.
    if (archive.open(&error)) {
        if (const auto s = archive.status(&error)) {
            // For SQLite the size is the database file plus its -wal file beside it.
            if (location->backend == TArchiveLocation::TBackend::Sqlite)
                text += QStringLiteral("Size:        %1 bytes\n")
                            .arg(QFileInfo(location->sqlite_path).size() +
                                 QFileInfo(location->sqlite_path + QStringLiteral("-wal")).size());
            text +=
                QStringLiteral("Schema:      version %1\nReadings:    %2\nTrips:       %3\nReports:     %4\n"
                               "Records:     %5 (%6 bytes)\n")
                    .arg(s->schema_version)
                    .arg(s->readings)
                    .arg(s->trips)
                    .arg(s->reports)
                    .arg(s->records)
                    .arg(s->record_bytes);
        } else {
            text += QStringLiteral("Problem:     %1\n").arg(error);
            result = kExitFailed;
        }
    } else {
        text += QStringLiteral("Problem:     %1\n").arg(error);
        result = kExitFailed;
    }
    // The spool is examined whatever happened to the archive: readings wait there when the archive
    // cannot be reached.
    TArchiveSpool spool(archive_spool_path());
    const std::optional<int> spooled = spool.count(&error);
    text += spooled
                ? QStringLiteral("Spooled:     %1 not yet archived (%2)\n").arg(*spooled).arg(spool.path())
                : QStringLiteral("Spooled:     unknown: %1\n").arg(error);
    // Set-aside items are asked for only when the spool could be counted.
    if (spooled) {
        const auto aside = spool.set_aside_items(&error);
        if (!aside) {
            text += QStringLiteral("Set aside:   unknown: %1\n").arg(error);
        } else if (!aside->empty()) {
            text += QStringLiteral(
                        "Set aside:   %1 refused by the archive ('archive sync --retry-refused' offers "
                        "them again)\n")
                        .arg(aside->size());
            // One line per refused item: its uid, its serial or "?" when it has none, when it was
            // spooled and the archive's words.
            for (const TArchiveSpool::TAside& item : *aside)
                text += QStringLiteral("  %1  %2  spooled %3: %4\n")
                            .arg(item.uid, item.serial.isEmpty() ? QStringLiteral("?") : item.serial,
                                 iso_utc(item.spooled_at), item.error);
        }
    }
    // A spool that could not be read was moved away and a new one started; its path is shown here.
    if (!spool.moved_aside().isEmpty())
        text += QStringLiteral("Moved aside: %1 could not be read; a new spool was started\n")
                    .arg(spool.moved_aside());
    print(text);
    // Only archive problems set the exit code; spool problems are printed but leave it as it is.
    return result;
}

int archive_sync(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(QStringLiteral("archive sync"), QString(),
                     QStringLiteral("Writes the readings that wait in the spool to the archive."));
    cli.parser.addOption(
        {QStringLiteral("retry-refused"),
         QStringLiteral("Offers the items the archive refused, set aside in the spool, again.")});
    int status = kExitOk;
    const std::optional<TArchiveLocation> location = parse_location_command(cli, arguments, context, status);
    if (!location)
        return status;
    QString error;
    TArchiveSpool spool(archive_spool_path());
    // Said on standard error after each use of the spool, since any read may find it unreadable
    // and move it aside.
    const auto said_moved = [&] {
        if (!spool.moved_aside().isEmpty())
            std::fprintf(stderr,
                         "quellmark-cli: the spool could not be read; it was moved to %s and a new one "
                         "started\n",
                         spool.moved_aside().toUtf8().constData());
    };
    // With --retry-refused, the refused items are offered again before the drain below runs, and
    // their count is printed.
    if (cli.parser.isSet(QStringLiteral("retry-refused"))) {
        const std::optional<int> again = spool.retry_refused(&error);
        said_moved();
        if (!again)
            return fail(QStringLiteral("the spool cannot be read: %1").arg(error));
        print(QStringLiteral("%1 refused items offered again\n").arg(*again));
    }
    TArchive archive(*location);
    QString problem;
    TArchiveSpool::TDrained drained;
    bool read = true;
    // When the archive does not open, no drain runs; problem keeps why, and the count of waiting
    // readings below turns it into the failure.
    if (archive.open(&problem)) {
        // Waits for another program draining the spool now: then this one writes what is left, and says so.
        read = spool.drain(
            [&](const TArchiveItem& item, QString* why) {
                // Each item goes to the archive; when it is unreachable, its reason is kept as
                // problem, and the verdict goes back to drain.
                const TArchive::TKept kept = archive.keep(item, why, true);
                if (kept == TArchive::TKept::Unreachable)
                    problem = *why;
                return kept;
            },
            true, &drained, &error);
    }
    said_moved();
    if (!read)
        return fail(QStringLiteral("the spool cannot be read: %1").arg(error));
    // Counted again after the drain, so the line says what is left now.
    const std::optional<int> waiting = spool.count(&error);
    said_moved();
    if (!waiting)
        return fail(QStringLiteral("the spool cannot be read: %1").arg(error));
    print(QStringLiteral("%1 written to the archive; %2 still waiting\n").arg(drained.kept).arg(*waiting));
    // Refused and damaged items make the command fail even when others were written; status lists
    // them.
    if (drained.refused > 0 || drained.damaged > 0)
        return fail(
            QStringLiteral("%1 items refused by the archive and set aside in the spool; 'archive status' "
                           "lists them with the archive's words")
                .arg(drained.refused + drained.damaged));
    // Readings still waiting mean the archive was not reached, with its reason when one was kept.
    if (*waiting != 0)
        return fail(problem.isEmpty() ? QStringLiteral("the archive was not reached") : problem);
    return kExitOk;
}

int archive_audit(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(
        QStringLiteral("archive audit"), QString(),
        QStringLiteral("The audit trail, newest first: who changed which logger when, and why."));
    cli.parser.addOption(
        {QStringLiteral("serial"), QStringLiteral("Only this logger's entries."), QStringLiteral("S")});
    cli.parser.addOption(
        {QStringLiteral("since"), QStringLiteral("Entries at or after DATE."), QStringLiteral("DATE")});
    add_limit_options(cli, "entries");
    cli.parser.addOption({QStringLiteral("json"), QStringLiteral("One JSON object per line and entry.")});
    int status = kExitOk;
    if (!cli.parse(arguments, status))
        return status;
    TArchive::TAuditFilter filter;
    // Here the limit is checked first, before --since.
    if (!limit_of(cli, "archive audit", &filter.limit, status))
        return status;
    filter.serial = cli.parser.value(QStringLiteral("serial"));
    // Only a set --since is parsed; any text it cannot read is a usage error.
    if (cli.parser.isSet(QStringLiteral("since"))) {
        filter.since = parse_archive_date(cli.parser.value(QStringLiteral("since")));
        if (!filter.since)
            return fail(QStringLiteral("archive audit: --since takes YYYY-MM-DD or an ISO 8601 time"),
                        kExitUsage);
    }
    QString error;
    const auto archive = open_archive(context, &error);
    if (!archive)
        return fail(error);
    const bool json = cli.parser.isSet(QStringLiteral("json"));
    int64_t shown = 0;
    const bool read = archive->each_audit_entry(
        filter,
        [&](const TArchive::TAuditRow& e) {
            ++shown;
            if (json) {
                // The same fields as the text line and more, one object per entry; accepted says
                // whether the change was refused.
                print_json_line({{"id", qint64(e.id)},
                                 {"at", iso_utc(e.at)},
                                 {"user", e.os_user},
                                 {"full_name", e.full_name},
                                 {"host", e.host},
                                 {"program_version", e.program_version},
                                 {"serial", e.serial},
                                 {"action", e.action},
                                 {"field", e.field},
                                 {"old_value", e.old_value},
                                 {"new_value", e.new_value},
                                 {"reason", e.reason},
                                 {"accepted", e.accepted},
                                 {"subject", e.subject},
                                 {"hash", e.hash}});
                return;
            }
            // Example: field alarm, old 8 and new 10 give "alarm: 8 -> 10"; a refused entry ends
            // with REFUSED, and a reason follows in parentheses.
            QString change = e.field;
            if (!e.old_value.isEmpty() || !e.new_value.isEmpty())
                change += QStringLiteral(": %1 -> %2").arg(e.old_value, e.new_value);
            print(QStringLiteral("%1  %2  %3@%4  %5  %6%7%8\n")
                      .arg(iso_utc(e.at), e.serial.leftJustified(4), e.os_user, e.host, e.action, change,
                           e.accepted ? QString() : QStringLiteral("  REFUSED"),
                           e.reason.isEmpty() ? QString() : QStringLiteral("  (%1)").arg(e.reason)));
        },
        &error);
    if (!read)
        return fail(QStringLiteral("the audit trail cannot be read: %1").arg(error));
    // As in list: a line for no entries only as text and when entries were asked for.
    if (shown == 0 && !json && filter.limit != 0) {
        print(QStringLiteral("(no entries)\n"));
        return kExitOk;
    }
    return say_how_many_more(shown, filter.offset, archive->count_audit_entries(filter, &error), "entries",
                             json, error);
}

int archive_verify(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(
        QStringLiteral("archive verify"), QString(),
        QStringLiteral("Walks the audit trail's hash chain, recomputing every hash, and checks that "
                       "every kept row is bound by one entry and matches it, every kept record's "
                       "SHA-256 and size, every kept report's validation key, and that each "
                       "signature that still counts signed what its shipment holds now."));
    cli.parser.addOption(
        {QStringLiteral("head"),
         QStringLiteral("A head kept elsewhere (archive head): it must be an entry of the chain."),
         QStringLiteral("H")});
    int status = kExitOk;
    const auto archive = parse_archive_command(cli, arguments, context, status);
    if (!archive)
        return status;
    // Trimmed, and when set, 64 lower-case hex digits: an upper-case hash is refused as a usage
    // error.
    const QString expected = cli.parser.value(QStringLiteral("head")).trimmed();
    if (cli.parser.isSet(QStringLiteral("head")) &&
        !QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(expected).hasMatch())
        return fail(QStringLiteral("archive verify: --head takes a hash as archive head prints it"),
                    kExitUsage);
    // Without --head, expected is empty and only the chain itself is checked.
    const TArchive::TVerification result = archive->verify({}, expected);
    if (!result.intact)
        return fail(QStringLiteral("the archive does not hold: %1").arg(result.problem));
    QString text = QStringLiteral("intact: %1 entries, head %2\n").arg(result.entries).arg(result.head);
    // How many entries follow the given head, with "entry" or "entries" to match.
    if (!expected.isEmpty())
        text += QStringLiteral("the head %1 is an entry of the chain; %2 %3 it\n")
                    .arg(expected)
                    .arg(result.after_expected)
                    .arg(result.after_expected == 1 ? QStringLiteral("entry follows")
                                                    : QStringLiteral("entries follow"));
    print(text);
    return kExitOk;
}

int archive_head(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(
        QStringLiteral("archive head"), QString(),
        QStringLiteral("Prints the audit trail's newest hash. Keep it somewhere else (a notebook, "
                       "another server): someone with write access to the whole database could "
                       "compute the chain anew or remove its newest entries, and archive verify "
                       "--head with a head recorded elsewhere shows that."));
    cli.parser.addOption(
        {QStringLiteral("json"),
         QStringLiteral("As one JSON object: the head, how many entries, the newest one's time.")});
    int status = kExitOk;
    const auto archive = parse_archive_command(cli, arguments, context, status);
    if (!archive)
        return status;
    QString error;
    const auto head = archive->head_info(&error);
    if (!head)
        return fail(error);
    if (cli.parser.isSet(QStringLiteral("json"))) {
        // The times are null when the chain has no entries.
        print_json_line(
            {{"head", head->hash},
             {"entries", qint64(head->entries)},
             {"at", head->entries > 0 ? QJsonValue(iso_utc(head->at)) : QJsonValue()},
             {"recorded_at", head->entries > 0 ? QJsonValue(iso_utc(head->recorded_at)) : QJsonValue()}});
        return kExitOk;
    }
    print(head->hash + QLatin1Char('\n'));
    return kExitOk;
}

int archive_roles(TCliContext&, const QStringList& arguments) {
    TCommandLine cli(
        QStringLiteral("archive roles"), QStringLiteral("ROLE"),
        QStringLiteral("Prints the SQL that an administrator runs on the PostgreSQL archive to make "
                       "ROLE a station that may read and append but never change or remove what is "
                       "kept. Nothing is run."));
    int status = kExitOk;
    if (!cli.parse(arguments, status))
        return status;
    const QStringList words = cli.parser.positionalArguments();
    // The name goes into SQL text: only a plain identifier is taken.
    static const QRegularExpression identifier(QStringLiteral("^[a-z_][a-z0-9_]{0,62}$"));
    // The pattern allows at most 63 characters, PostgreSQL's identifier length, and only lower
    // case, digits and underscores.
    if (words.size() != 1 || !identifier.match(words.front()).hasMatch())
        return fail(QStringLiteral("archive roles: name one role: lower-case letters, digits and _"),
                    kExitUsage);
    // The SQL is printed only; an administrator runs it.
    print(append_only_role_sql(words.front()));
    return kExitOk;
}

// An infinite edge is written as null, as JSON has no infinity; allowed is in seconds.
QJsonObject product_json(const TKeptProduct& kept) {
    QJsonArray bands;
    for (const TBudgetBand& band : kept.product.bands)
        bands.append(QJsonObject{{"low", std::isfinite(band.low) ? QJsonValue(band.low) : QJsonValue()},
                                 {"high", std::isfinite(band.high) ? QJsonValue(band.high) : QJsonValue()},
                                 {"allowed_s", qint64(band.allowed)},
                                 {"reference", band.reference}});
    return {{"name", kept.product.name},
            {"version", kept.product.version},
            {"label_low", kept.product.label_low},
            {"label_high", kept.product.label_high},
            {"bands", bands},
            {"reference", kept.reference},
            {"made_at", iso_utc(kept.made_at)}};
}

QString edge_text(double value) {
    // An infinite edge prints as nothing: a band with no lower edge and high 2 reads "..2".
    return std::isfinite(value) ? QString::number(value) : QString();
}

// A time as a person reads it: "7 h 58 min", "12 min 5 s", "45 s", "0 s"; hours leave the seconds out.
QString duration_text(double seconds) {
    // An infinite or NaN value prints as "unknown".
    if (!std::isfinite(seconds))
        return QStringLiteral("unknown");
    const QString sign = seconds < 0 ? QStringLiteral("-") : QString();
    // The absolute value is rounded to whole seconds and the sign kept apart: -90.4 gives "-1 min
    // 30 s", 28680 gives "7 h 58 min".
    const int64_t total = std::llround(std::fabs(seconds));
    const int64_t h = total / 3600;
    const int64_t m = total % 3600 / 60;
    const int64_t s = total % 60;
    if (h > 0)
        return sign + (m > 0 ? QStringLiteral("%1 h %2 min").arg(h).arg(m) : QStringLiteral("%1 h").arg(h));
    if (m > 0)
        return sign + (s > 0 ? QStringLiteral("%1 min %2 s").arg(m).arg(s) : QStringLiteral("%1 min").arg(m));
    return sign + QStringLiteral("%1 s").arg(s);
}

QString product_lines(const TKeptProduct& kept) {
    QString text = QStringLiteral("%1, version %2 (%3): label %4..%5 °C, reference %6\n")
                       .arg(kept.product.name)
                       .arg(kept.product.version)
                       .arg(iso_utc(kept.made_at))
                       .arg(kept.product.label_low)
                       .arg(kept.product.label_high)
                       .arg(kept.reference);
    // One line per band: its edges, the time allowed and its reference when there is one.
    for (const TBudgetBand& band : kept.product.bands)
        text += QStringLiteral("  band %1..%2 °C: %3 allowed%4\n")
                    .arg(edge_text(band.low), edge_text(band.high))
                    .arg(duration_text(double(band.allowed)))
                    .arg(band.reference.isEmpty() ? QString() : QStringLiteral(" (") + band.reference + ')');
    return text;
}

int archive_product(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(QStringLiteral("archive product"), QStringLiteral("add|change|list|show [NAME]"),
                     QStringLiteral("Products and their stability budgets. A definition is never changed in "
                                    "place: each change is a new version, kept with the old values and the "
                                    "reason in the audit trail."));
    cli.parser.addOption({QStringLiteral("label"), QStringLiteral("The labelled range, LOW:HIGH in °C."),
                          QStringLiteral("LOW:HIGH")});
    cli.parser.addOption({QStringLiteral("band"),
                          QStringLiteral("A budget band outside the label and the time allowed in it over a "
                                         "shipment (\"8:25:72h:SR-114\", \"25::0\", \":2:0\"); repeat it."),
                          QStringLiteral("BAND")});
    cli.parser.addOption({QStringLiteral("reference"),
                          QStringLiteral("The stability report the definition comes from."),
                          QStringLiteral("R")});
    cli.parser.addOption({QStringLiteral("version"), QStringLiteral("show: that version, not the newest."),
                          QStringLiteral("N")});
    cli.parser.addOption({QStringLiteral("json"), QStringLiteral("As JSON, one object a line.")});
    int status = kExitOk;
    // The archive is opened before the action words are looked at.
    const auto archive = parse_archive_command(cli, arguments, context, status);
    if (!archive)
        return status;
    const QStringList words = cli.parser.positionalArguments();
    const QString action = words.value(0);
    const bool json = cli.parser.isSet(QStringLiteral("json"));
    TShipments shipments(*archive);
    QString error;
    // Each action is matched with its word count; anything else ends in the usage error at the
    // bottom.
    if (action == QLatin1String("list") && words.size() == 1) {
        const auto products = shipments.products(&error);
        if (!products)
            return fail(error);
        for (const TKeptProduct& kept : *products)
            json ? print_json_line(product_json(kept)) : print(product_lines(kept));
        return kExitOk;
    }
    if (action == QLatin1String("show") && words.size() == 2) {
        int version = 0;
        // Without --version, 0 asks for the newest; a given one must be 1 or more.
        if (cli.parser.isSet(QStringLiteral("version"))) {
            bool ok = false;
            version = cli.parser.value(QStringLiteral("version")).toInt(&ok);
            if (!ok || version < 1)
                return fail(QStringLiteral("archive product: --version takes a version number"), kExitUsage);
        }
        const auto kept = shipments.product(words[1], version, &error);
        // No error text means no such product, which gets its own message.
        if (!kept)
            return fail(error.isEmpty() ? QStringLiteral("there is no product %1").arg(words[1]) : error);
        json ? print_json_line(product_json(*kept)) : print(product_lines(*kept));
        return kExitOk;
    }
    if ((action == QLatin1String("add") || action == QLatin1String("change")) && words.size() == 2) {
        TProduct product;
        product.name = words[1];
        // Exactly LOW:HIGH, both numbers: "2:8" passes, while "2", "2:8:9" or an absent --label
        // fail.
        const QStringList label = cli.parser.value(QStringLiteral("label")).split(QLatin1Char(':'));
        bool low_ok = false, high_ok = false;
        if (label.size() == 2) {
            product.label_low = label[0].toDouble(&low_ok);
            product.label_high = label[1].toDouble(&high_ok);
        }
        if (!low_ok || !high_ok)
            return fail(QStringLiteral("archive product: --label LOW:HIGH, in °C"), kExitUsage);
        // Every --band is parsed before anything is kept; the first wrong one stops the command.
        for (const QString& text : cli.parser.values(QStringLiteral("band"))) {
            const auto band = parse_band(text, &error);
            if (!band)
                return fail(QStringLiteral("archive product: --band %1: %2").arg(text, error), kExitUsage);
            product.bands.push_back(*band);
        }
        const QString reference = cli.parser.value(QStringLiteral("reference")).trimmed();
        if (reference.isEmpty())
            return fail(QStringLiteral("archive product: --reference names the stability report"),
                        kExitUsage);
        // --reason is the program's own option, as for a change to a logger.
        const QString reason = context.reason;
        // add and change take the same definition, reference and reason; the reason comes from the
        // program's --reason.
        const bool ok = action == QLatin1String("add")
                            ? shipments.add_product(product, reference, reason, &error)
                            : shipments.change_product(product, reference, reason, &error);
        if (!ok)
            return fail(QStringLiteral("archive product: %1").arg(error));
        // The product is read again to print the version it was kept as; if that read fails,
        // nothing is printed and the exit code stays kExitOk.
        const auto kept = shipments.product(product.name, 0, &error);
        if (kept)
            print(QStringLiteral("kept %1, version %2\n").arg(kept->product.name).arg(kept->product.version));
        return kExitOk;
    }
    return fail(QStringLiteral("archive product: add NAME, change NAME, list or show NAME"), kExitUsage);
}

// NoProduct breaks out to the line after the switch, which any other value reaches too.
QString verdict_text(TExposureVerdict verdict) {
    switch (verdict) {
    case TExposureVerdict::WithinBudget:
        return QStringLiteral("within budget");
    case TExposureVerdict::BudgetExceeded:
        return QStringLiteral("budget exceeded");
    case TExposureVerdict::NoProduct:
        break;
    }
    return QStringLiteral("no product given");
}

// Non-finite values become null.
QJsonValue seconds_json(double value) {
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue();
}

// The signer's local time and offset, as their clock showed it.
QString local_text(const TCertificateSignature& s) {
    // The offset in whole minutes: -19800 s is 330 minutes, printed "-05:30" beside the clock time
    // at that offset.
    const int64_t minutes = std::abs(s.utc_offset) / 60;
    return QDateTime::fromSecsSinceEpoch(s.at, Qt::OffsetFromUTC, int(s.utc_offset))
               .toString(QStringLiteral("yyyy-MM-dd HH:mm")) +
           QStringLiteral(" %1%2:%3")
               .arg(s.utc_offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString signature_line(const TKeptSignature& k) {
    const TCertificateSignature& s = k.signature;
    // The signer's full name, or the login when there is none, then the login in parentheses.
    QString line = QStringLiteral("%1 by %2 (%3), local %4, meaning \"%5\"")
                       .arg(decision_name(s.decision), s.full_name.isEmpty() ? s.user : s.full_name, s.user,
                            local_text(s), s.meaning);
    if (!s.comment.isEmpty())
        line += QStringLiteral(", comment \"%1\"").arg(s.comment);
    return line;
}

QJsonObject signature_json(const TKeptSignature& k) {
    const TCertificateSignature& s = k.signature;
    return {{"user", s.user},
            {"full_name", s.full_name},
            {"at", iso_utc(s.at)},
            {"utc_offset_s", qint64(s.utc_offset)},
            {"meaning", s.meaning},
            {"decision", decision_name(s.decision)},
            {"comment", s.comment},
            {"product_version", k.product_version},
            {"evidence_sha256", k.evidence_sha256},
            {"entry_hash", k.entry_hash}};
}

// Everyone who signed, in the order they first signed.
QJsonArray signers_json(const TShipmentStatus& status) {
    // A user who signed more than once is listed once, at the place of their first signature.
    QStringList users;
    for (const TKeptSignature& s : status.signatures)
        if (!users.contains(s.signature.user))
            users << s.signature.user;
    return QJsonArray::fromStringList(users);
}

int archive_shipment(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(
        QStringLiteral("archive shipment"),
        QStringLiteral(
            "new ID --product P | add ID TRIP... | remove ID TRIP... | show ID | list [--open|--decided]"),
        QStringLiteral("Shipments: a product and the kept trips that travelled with it. A trip "
                       "is in one shipment at a time; adding and removing trips are entries of "
                       "the audit trail."));
    cli.parser.addOption(
        {QStringLiteral("product"), QStringLiteral("new: the shipment's product."), QStringLiteral("P")});
    cli.parser.addOption({QStringLiteral("json"), QStringLiteral("As JSON, one object a line.")});
    cli.parser.addOption(
        {QStringLiteral("open"),
         QStringLiteral("list: only shipments not decided yet (unsigned, quarantined, a "
                        "release waiting for its second signature, or changed since signed).")});
    cli.parser.addOption(
        {QStringLiteral("decided"),
         QStringLiteral("list: only shipments released with every signature a release needs, "
                        "or rejected.")});
    int status = kExitOk;
    const auto archive = parse_archive_command(cli, arguments, context, status);
    if (!archive)
        return status;
    const QStringList words = cli.parser.positionalArguments();
    const QString action = words.value(0);
    const bool json = cli.parser.isSet(QStringLiteral("json"));
    TShipments shipments(*archive);
    QString error;
    // new takes just the shipment ID and --product; the product is checked by new_shipment.
    if (action == QLatin1String("new") && words.size() == 2) {
        if (!shipments.new_shipment(words[1], cli.parser.value(QStringLiteral("product")), &error))
            return fail(QStringLiteral("archive shipment: %1").arg(error));
        print(QStringLiteral("shipment %1 kept\n").arg(words[1]));
        return kExitOk;
    }
    if ((action == QLatin1String("add") || action == QLatin1String("remove")) && words.size() >= 3) {
        std::vector<int64_t> trips;
        // Every trip word must parse as an integer before any is added or removed; the first wrong
        // one is a usage error.
        for (const QString& word : words.mid(2)) {
            bool ok = false;
            trips.push_back(word.toLongLong(&ok));
            if (!ok)
                return fail(
                    QStringLiteral("archive shipment: %1 is no trip id (archive list shows them)").arg(word),
                    kExitUsage);
        }
        const bool ok = action == QLatin1String("add") ? shipments.add_trips(words[1], trips, &error)
                                                       : shipments.remove_trips(words[1], trips, &error);
        if (!ok)
            return fail(QStringLiteral("archive shipment: %1").arg(error));
        // "1 trip added", "3 trips removed": the s only for more than one.
        print(QStringLiteral("shipment %1: %2 trip%3 %4\n")
                  .arg(words[1])
                  .arg(trips.size())
                  .arg(trips.size() == 1 ? QString() : QStringLiteral("s"),
                       action == QLatin1String("add") ? QStringLiteral("added") : QStringLiteral("removed")));
        return kExitOk;
    }
    // How many signatures a release needs, from the settings, given to every status computed
    // below.
    const int needs = context.config.release_needs;
    TSignatures signatures(*archive);
    if (action == QLatin1String("list") && words.size() == 1) {
        const bool open_only = cli.parser.isSet(QStringLiteral("open"));
        const bool decided_only = cli.parser.isSet(QStringLiteral("decided"));
        // The two filters cannot both hold, so asking for both is a usage error.
        if (open_only && decided_only)
            return fail(QStringLiteral("archive shipment: --open and --decided exclude each other"),
                        kExitUsage);
        const auto all = signatures.statuses(needs, &error);
        if (!all)
            return fail(error);
        for (const TShipmentStatus& status : *all) {
            // decided picks between --open and --decided; without either, every shipment is
            // listed.
            if ((open_only && status.decided) || (decided_only && !status.decided))
                continue;
            const TShipments::TShipmentRow& row = status.shipment;
            if (json) {
                QJsonArray trips;
                for (const int64_t trip : row.trips)
                    trips.append(qint64(trip));
                print_json_line({{"shipment", row.identifier},
                                 {"product", row.product},
                                 {"made_at", iso_utc(row.made_at)},
                                 {"trips", trips},
                                 {"decision", decision_name(status.state.holding)},
                                 {"decided", status.decided},
                                 {"content_changed", status.content_changed},
                                 {"signers", signers_json(status)},
                                 {"status", status_text(status, needs)}});
            } else {
                print(QStringLiteral("%1  %2  %3  %4 trips  %5\n")
                          .arg(iso_utc(row.made_at), row.identifier, row.product)
                          .arg(row.trips.size())
                          .arg(status_text(status, needs)));
            }
        }
        return kExitOk;
    }
    if (action == QLatin1String("show") && words.size() == 2) {
        // The evidence holds the trips, the product, the exposure computed from the kept readings
        // and its SHA-256; the status holds the signatures and the decision.
        const auto evidence = shipment_evidence(*archive, words[1], &error);
        if (!evidence)
            return fail(QStringLiteral("archive shipment: %1").arg(error));
        const auto status = signatures.status(words[1], needs, &error);
        if (!status)
            return fail(QStringLiteral("archive shipment: %1").arg(error));
        // These name parts of evidence, which lives until the end of this branch.
        const TShipments::TShipmentRow* row = &evidence->shipment;
        const std::optional<TKeptProduct>& kept_product = evidence->product;
        const std::vector<TArchive::TTripRow>& trips = evidence->trips;
        const TExposure& exposure = evidence->exposure;
        if (json) {
            QJsonArray trip_list;
            for (const auto& trip : trips)
                trip_list.append(trip_json(trip));
            QJsonArray bands;
            for (const TBandExposure& band : exposure.bands)
                bands.append(QJsonObject{
                    {"low", std::isfinite(band.band.low) ? QJsonValue(band.band.low) : QJsonValue()},
                    {"high", std::isfinite(band.band.high) ? QJsonValue(band.band.high) : QJsonValue()},
                    {"allowed_s", qint64(band.band.allowed)},
                    {"used_s", band.used},
                    {"left_s", band.left},
                    {"longest_s", band.longest}});
            QJsonArray signed_by;
            for (const TKeptSignature& s : status->signatures)
                signed_by.append(signature_json(s));
            // One JSON object with the whole evidence, every signature and the decision that
            // holds.
            print_json_line(
                {{"shipment", row->identifier},
                 {"product", row->product},
                 {"product_version", kept_product ? QJsonValue(kept_product->product.version) : QJsonValue()},
                 {"trips", trip_list},
                 {"bands", bands},
                 {"unknown_s", exposure.unknown},
                 {"unbudgeted_s", exposure.unbudgeted},
                 {"longest_excursion_s", exposure.longest_excursion},
                 {"mkt", seconds_json(exposure.mkt)},
                 {"verdict", verdict_text(exposure.verdict)},
                 {"evidence_sha256", evidence->sha256},
                 {"signatures", signed_by},
                 {"decision", decision_name(status->state.holding)},
                 {"decided", status->decided},
                 {"content_changed", status->content_changed},
                 {"status", status_text(*status, needs)}});
            return kExitOk;
        }
        // "(not kept)" stands where the shipment's product has no kept definition.
        QString text =
            QStringLiteral("shipment %1, product %2%3\n")
                .arg(row->identifier, row->product,
                     kept_product ? QStringLiteral(" (version %1)").arg(kept_product->product.version)
                                  : QStringLiteral(" (not kept)"));
        // Each trip's length is its end minus its start, printed as a duration.
        for (const auto& trip : trips)
            text +=
                QStringLiteral("  trip %1: %2 #%3, %4 .. %5 (%6)%7\n")
                    .arg(trip.id)
                    .arg(trip.serial)
                    .arg(trip.number)
                    .arg(iso_utc(trip.start), iso_utc(trip.end), duration_text(double(trip.end - trip.start)),
                         trip.violated ? QStringLiteral(", violated") : QString());
        for (const TBandExposure& band : exposure.bands)
            text += QStringLiteral("  band %1..%2 °C: used %3 of %4, left %5, longest %6\n")
                        .arg(edge_text(band.band.low), edge_text(band.band.high))
                        .arg(duration_text(band.used), duration_text(double(band.band.allowed)),
                             duration_text(band.left), duration_text(band.longest));
        text += QStringLiteral("  unknown time %1; outside every band %2\n")
                    .arg(duration_text(exposure.unknown), duration_text(exposure.unbudgeted));
        text += QStringLiteral("  suggested verdict: %1\n").arg(verdict_text(exposure.verdict));
        text += QStringLiteral("  evidence SHA-256 %1\n").arg(evidence->sha256);
        for (const TKeptSignature& s : status->signatures)
            text += QStringLiteral("  signed %1: %2\n").arg(iso_utc(s.signature.at), signature_line(s));
        text += QStringLiteral("  decision: %1\n").arg(status_text(*status, needs));
        print(text);
        return kExitOk;
    }
    return fail(QStringLiteral("archive shipment: new ID --product P, add ID TRIP..., remove ID TRIP..., "
                               "show ID or list"),
                kExitUsage);
}

// Refuses any password option on the raw words, then parses, builds the request, opens the archive
// and takes the signer from the running account. The evidence is settled before sign_shipment asks
// for the password through the callback below and pauses through the other one.
int archive_sign(TCliContext& context, const QStringList& arguments) {
    // A password on the command line is readable by every user of the computer: refused before anything.
    for (const QString& word : arguments)
        if (word == QLatin1String("--password") || word.startsWith(QLatin1String("--password=")) ||
            word == QLatin1String("-password") || word.startsWith(QLatin1String("-password=")))
            return fail(QStringLiteral("archive sign: a password is never given on the command line, where "
                                       "others can read it; it is asked for on the terminal, or read from "
                                       "--password-fd N"),
                        kExitUsage);
    TCommandLine cli(
        QStringLiteral("archive sign"),
        QStringLiteral("SHIPMENT --decision released|quarantined|rejected --meaning TEXT [--comment TEXT] "
                       "[--evidence SHA256]"),
        QStringLiteral("Signs a quality decision on a shipment as the person logged in. Only members of "
                       "the signing group may sign; their password is asked for on the terminal without "
                       "echo (or read from --password-fd N) and checked by the system. The signature is "
                       "an entry of the audit trail that binds the SHA-256 of everything the decision "
                       "rests on; refused attempts are entries too."));
    cli.parser.addOption({QStringLiteral("decision"), QStringLiteral("released, quarantined or rejected."),
                          QStringLiteral("DECISION")});
    cli.parser.addOption({QStringLiteral("meaning"),
                          QStringLiteral("What the signature means (\"Reviewed and approved for release\")."),
                          QStringLiteral("TEXT")});
    cli.parser.addOption(
        {QStringLiteral("comment"),
         QStringLiteral("Why; a release of a shipment whose budget is exceeded or that has unknown time "
                        "needs one."),
         QStringLiteral("TEXT")});
    cli.parser.addOption({QStringLiteral("evidence"),
                          QStringLiteral("The evidence SHA-256 that shipment show gave: the signature is "
                                         "refused if the shipment is no longer what was shown."),
                          QStringLiteral("SHA256")});
    int status = kExitOk;
    if (!cli.parse(arguments, status))
        return status;
    const QStringList words = cli.parser.positionalArguments();
    if (words.size() != 1)
        return fail(QStringLiteral("archive sign: name one shipment"), kExitUsage);
    TSignatureRequest request;
    request.shipment = words[0];
    // Anything other than released, quarantined or rejected is a usage error.
    const std::optional<TDecision> decision = decision_named(cli.parser.value(QStringLiteral("decision")));
    if (!decision)
        return fail(QStringLiteral("archive sign: --decision released, quarantined or rejected"), kExitUsage);
    request.decision = *decision;
    // A meaning of only spaces counts as none and is refused.
    request.meaning = cli.parser.value(QStringLiteral("meaning")).trimmed();
    if (request.meaning.isEmpty())
        return fail(QStringLiteral("archive sign: --meaning says what the signature means (\"Reviewed and "
                                   "approved for release\")"),
                    kExitUsage);
    request.comment = cli.parser.value(QStringLiteral("comment")).trimmed();
    QString error;
    const auto archive = open_archive(context, &error);
    if (!archive)
        return fail(error);
    // The account this program runs as signs: never a name typed in.
    const std::optional<TSigner> signer = current_signer(&error);
    if (!signer)
        return fail(QStringLiteral("archive sign: %1").arg(error));
    // What is signed is what the person was shown: the evidence shipment show named, or else what is shown
    // here before the password is asked. A trip another station adds meanwhile refuses the signature
    // instead of going into it unseen.
    const auto shown = shipment_evidence(*archive, request.shipment, &error);
    if (!shown)
        return fail(QStringLiteral("archive sign: %1").arg(error));
    // A given evidence hash is trimmed and lowered, then compared by the signing; without one, the
    // hash just computed is used and its summary goes to standard error before the password is
    // asked.
    if (cli.parser.isSet(QStringLiteral("evidence"))) {
        request.seen_sha256 = cli.parser.value(QStringLiteral("evidence")).trimmed().toLower();
    } else {
        request.seen_sha256 = shown->sha256;
        QStringList trips;
        for (const TArchive::TTripRow& trip : shown->trips)
            trips << QStringLiteral("%1 (%2 #%3)").arg(trip.id).arg(trip.serial).arg(trip.number);
        std::fprintf(stderr, "%s",
                     QStringLiteral("Signing shipment %1 as %2: product %3, trips %4; evidence SHA-256 %5\n")
                         .arg(request.shipment, decision_name(request.decision),
                              shown->product ? QStringLiteral("%1 version %2")
                                                   .arg(shown->product->product.name)
                                                   .arg(shown->product->product.version)
                                             : QStringLiteral("none"),
                              trips.isEmpty() ? QStringLiteral("none") : trips.join(QStringLiteral(", ")),
                              shown->sha256)
                         .toLocal8Bit()
                         .constData());
    }
    TSignatureRules rules;
    rules.group = context.config.signature_group;
    const int needs = context.config.release_needs;
    // Reads from the descriptor of --password-fd when one was given, else from the terminal.
    TPasswordInput input(context.password_fd);
    const TSignOutcome outcome = sign_shipment(
        *archive, rules, needs, *signer, request,
        [&](QString* why) {
            // The prompt names the account, the shipment and the decision, so the person sees what
            // the password signs.
            return input.read_secret(
                QStringLiteral("Password of %1 to sign %2 as %3: ")
                    .arg(signer->user, request.shipment, decision_name(request.decision)),
                why);
        },
        [](std::chrono::seconds pause) {
            std::fprintf(stderr, "quellmark-cli: three wrong passwords in a row: waiting %lld s\n",
                         static_cast<long long>(pause.count()));
            // The product's own pause, which makes guessing slow; the account's lock-out is PAM's.
            std::this_thread::sleep_for(pause);
        });
    // A refused signature is a failure with sign_shipment's reason.
    if (!outcome.signed_ok)
        return fail(QStringLiteral("archive sign: %1").arg(outcome.error));
    print(QStringLiteral("signed: %1 %2 by %3 (%4)\n")
              .arg(request.shipment, decision_name(request.decision),
                   signer->full_name.isEmpty() ? signer->user : signer->full_name, signer->user));
    // The shipment's decision as it stands after this signature, when sign_shipment gives one.
    if (outcome.status)
        print(QStringLiteral("%1\n").arg(status_text(*outcome.status, needs)));
    return kExitOk;
}

int archive_certificate(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(QStringLiteral("archive certificate"), QStringLiteral("SHIPMENT [-o FILE]"),
                     QStringLiteral("The shipment's release certificate as a PDF in the language of --lang: "
                                    "its product and bands, trips, exposure, chart and signatures, with a "
                                    "validation key that verify checks."));
    cli.parser.addOption(
        {{QStringLiteral("o"), QStringLiteral("output")},
         QStringLiteral("The file to write; by default the shipment and \" - certificate.pdf\"."),
         QStringLiteral("FILE")});
    int status = kExitOk;
    if (!cli.parse(arguments, status))
        return status;
    const QStringList words = cli.parser.positionalArguments();
    if (words.size() != 1)
        return fail(QStringLiteral("archive certificate: name one shipment"), kExitUsage);
    QString error;
    const auto archive = open_archive(context, &error);
    if (!archive)
        return fail(error);
    // The certificate data is gathered with the settings' number of signatures a release needs.
    const auto certificate = shipment_certificate(*archive, words[0], context.config.release_needs, &error);
    if (!certificate)
        return fail(QStringLiteral("archive certificate: %1").arg(error));
    const std::vector<uint8_t> pdf = build_release_certificate(*certificate, &error);
    if (pdf.empty())
        return fail(QStringLiteral("archive certificate: %1").arg(error));
    QString path = cli.parser.value(QStringLiteral("o"));
    // The default name is the shipment made safe for a file name, then "-certificate.pdf".
    if (path.isEmpty())
        path = safe_file_name(words[0]) + QStringLiteral("-certificate.pdf");
    if (!write_file_atomically(path, pdf, &error))
        return fail(QStringLiteral("archive certificate: %1").arg(error));
    print(QStringLiteral("%1\n").arg(path));
    return kExitOk;
}

} // namespace

int command_archive(TCliContext& context, const QStringList& arguments) {
    // Built once; the lookup is exact and case-sensitive.
    static const std::map<QString, int (*)(TCliContext&, const QStringList&)> subcommands = {
        {QStringLiteral("list"), archive_list},
        {QStringLiteral("show"), archive_show},
        {QStringLiteral("report"), archive_report},
        {QStringLiteral("csv"), archive_csv},
        {QStringLiteral("original"), archive_original},
        {QStringLiteral("status"), archive_status},
        {QStringLiteral("sync"), archive_sync},
        {QStringLiteral("audit"), archive_audit},
        {QStringLiteral("verify"), archive_verify},
        {QStringLiteral("head"), archive_head},
        {QStringLiteral("roles"), archive_roles},
        {QStringLiteral("product"), archive_product},
        {QStringLiteral("shipment"), archive_shipment},
        {QStringLiteral("sign"), archive_sign},
        {QStringLiteral("certificate"), archive_certificate},
    };
    // The word after the command's own is the subcommand; arguments.value gives an empty string
    // when there is none.
    const QString word = arguments.value(1);
    const auto sub = subcommands.find(word);
    if (sub == subcommands.end()) {
        // --help and -h print the help and succeed; a missing or unknown word prints it too, then
        // fails with a usage error.
        if (word == QLatin1String("--help") || word == QLatin1String("-h")) {
            print(QString::fromUtf8(kArchiveHelp) + QLatin1Char('\n'));
            return kExitOk;
        }
        print(QString::fromUtf8(kArchiveHelp) + QLatin1Char('\n'));
        return fail(word.isEmpty() ? QStringLiteral("archive: say what to do")
                                   : QStringLiteral("archive: no subcommand is called %1").arg(word),
                    kExitUsage);
    }
    // The subcommand gets the words from its own name on.
    return sub->second(context, arguments.mid(1));
}

} // namespace qm
