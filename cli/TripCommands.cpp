// Commands that show or export trips: trips, csv.
#include "CommandLine.h"
#include "Commands.h"
#include "JsonWriter.h"
#include "TripJson.h"
#include "TripSource.h"
#include "text/Cp1251.h"
#include "text/FileNames.h"
#include "trips/CsvExport.h"
#include "trips/TripTexts.h"

namespace qm {
namespace {

// Writes a trip's parameters as one JSON object, with the zone limits as an array in stored order.
// Each field is widened by brace initialisation, which the compiler refuses for a narrowing
// conversion, so an integer overload of value is chosen. max_dtdt and a zone's threshold go
// through int and may be negative.
void write_settings(TJsonWriter& json, const TParameters& p) {
    json.begin_object();
    json.key("sensor").value(unsigned{p.sensor});
    json.key("threshold_count").value(unsigned{p.threshold_count});
    json.key("normal_index").value(unsigned{p.normal_index});
    json.key("period").value(unsigned{p.period});
    json.key("max_dt").value(unsigned{p.max_dt});
    json.key("max_dtdt").value(int{p.max_dtdt});
    json.key("start_delay").value(unsigned{p.start_delay});
    json.key("zones").begin_array();
    for (const zone_limit_t& z : p.zones) {
        json.begin_object();
        json.key("threshold").value(int{z.threshold});
        json.key("counter_type").value(unsigned{z.counter_type});
        json.key("entries_allowed").value(unsigned{z.entries_allowed});
        json.key("minutes_allowed").value(unsigned{z.minutes_allowed});
        json.end_object();
    }
    json.end_array();
    json.end_object();
}

// Writes one trip as a JSON object. It holds the number as the caller counts it, the parameters
// (the trip itself is passed as them) and the text decoded from CP1251. Then come the points, the
// dwells and zone statistics as arrays, and the computed temperatures.
void write_trip(TJsonWriter& json, const TExperiment& trip, int number) {
    json.begin_object();
    json.key("number").value(number);
    json.key("settings");
    write_settings(json, trip);
    json.key("info_text").value(from_cp1251(trip.info_text));
    json.key("points").begin_array();
    for (const point_t& p : trip.points)
        json.inline_pair(p.time, p.temperature);
    json.end_array();
    json.key("dwells").begin_array();
    for (const zone_dwell_t& d : trip.dwells) {
        json.begin_object();
        json.key("first_index").value(int64_t{d.first_index});
        json.key("last_index").value(int64_t{d.last_index});
        json.key("count").value(int64_t{d.count});
        json.key("duration").value(int64_t{d.duration});
        json.key("band").value(unsigned{d.band});
        json.end_object();
    }
    json.end_array();
    json.key("zone_stats").begin_array();
    for (const zone_stat_t& s : trip.zone_stats) {
        json.begin_object();
        json.key("total_minutes").value(unsigned{s.total_minutes});
        json.key("run_minutes").value(unsigned{s.run_minutes});
        json.key("max_run_minutes").value(unsigned{s.max_run_minutes});
        json.key("entries").value(unsigned{s.entries});
        json.end_object();
    }
    json.end_array();
    json.key("t_max").value(trip.t_max);
    json.key("t_min").value(trip.t_min);
    json.key("t_mean").value(trip.t_mean);
    json.key("mkt").value(trip.mkt);
    // violated is worked out by is_violated at this point, not read from a stored field.
    json.key("violated").value(is_violated(trip));
    json.end_object();
}

} // namespace

namespace {

// Holds the body shared by both printers. The sender key appears only when a sender is given; the
// log text, fault code and fault time follow, then every trip.
void write_trips_object(TJsonWriter& json, const TDevice& device, const QString* sender) {
    json.begin_object();
    if (sender)
        json.key("sender").value(*sender);
    json.key("log_text").value(from_cp1251(device.log_text));
    json.key("fault_code").value(int64_t{device.fault_code});
    json.key("fault_time").value(int64_t{device.fault_time});
    json.key("trips").begin_array();
    // Trips are written in stored order and numbered from 1, so the first in the array is trip 1,
    // the oldest.
    for (std::size_t i = 0; i < device.trips.size(); ++i)
        write_trip(json, *device.trips[i], int(i + 1));
    json.end_array();
    json.end_object();
}

} // namespace

void print_trips_json(const TDevice& device) {
    // Uses the default writer's form followed by a newline, since print neither adds a newline nor
    // flushes.
    TJsonWriter json;
    write_trips_object(json, device, nullptr);
    print(QString::fromStdString(json.text()) + QLatin1Char('\n'));
}

void print_sender_trips_json(const TDevice& device, const QString& sender) {
    // The writer made with true gives the one-line form. say ends it with a newline and flushes,
    // so a reader of the stream gets each object as it comes.
    TJsonWriter json(true);
    write_trips_object(json, device, &sender);
    say(QString::fromStdString(json.text()));
}

// Without --json, prints one line per trip, counted down from the newest: with four trips the
// lines are for 4, 3, 2 and 1. The trips come through TTripSource, so a dump or a log image serves
// as well as a logger.
int command_trips(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(
        QStringLiteral("trips"), QString(),
        QStringLiteral("Lists the trips in the log, newest first, or prints the whole decoding as JSON "
                       "(trips oldest first)."));
    cli.parser.addOption({QStringLiteral("json"), QStringLiteral("Print JSON.")});
    int status = kExitOk;
    // When parse returns false, status already holds the exit status to return.
    if (!cli.parse(arguments, status))
        return status;
    TTripSource source;
    QString error;
    if (!source.open(context, &error))
        return fail(error);
    const TDevice& device = source.device();
    if (cli.parser.isSet(QStringLiteral("json"))) {
        print_trips_json(device);
        return kExitOk;
    }
    // The trip lines are shown in the device's UTC offset, in seconds.
    const int64_t offset = device.utc_offset.count();
    for (int n = int(device.trips.size()); n >= 1; --n)
        print(trip_selector_text(*device.trips[std::size_t(n - 1)], n, offset) + QLatin1Char('\n'));
    return kExitOk;
}

// Writes one trip's points as CSV, then prints the path it wrote.
int command_csv(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(QStringLiteral("csv"), QString(),
                     QStringLiteral("Exports the points of a trip (the newest unless --trip says) as CSV."));
    cli.parser.addOption({QStringLiteral("trip"), QStringLiteral("The trip's number, 1 for the oldest."),
                          QStringLiteral("N")});
    cli.parser.addOption(
        {{QStringLiteral("o"), QStringLiteral("output")},
         QStringLiteral("The file to write; by default named after the logger and the trip."),
         QStringLiteral("FILE")});
    int status = kExitOk;
    if (!cli.parse(arguments, status))
        return status;
    std::optional<int> number;
    QString error;
    // The --trip value is checked before the source is opened, so a malformed number is a usage
    // error that reaches no logger.
    if (!TTripSource::trip_option(cli.parser.value(QStringLiteral("trip")), number, &error))
        return fail(error, kExitUsage);
    TTripSource source;
    if (!source.open(context, &error))
        return fail(error);
    // trip() refuses an empty log and any number outside 1 to the count.
    const TExperiment* trip = source.trip(number, &error);
    if (trip == nullptr)
        return fail(error);
    // n mirrors trip()'s default: without --trip it is the count, the newest trip, and with --trip
    // 2 it is 2. Here it only names the file.
    const int n = number.value_or(int(source.device().trips.size()));
    QString path = cli.parser.value(QStringLiteral("o"));
    if (path.isEmpty())
        path = safe_file_name(export_name(source.device(), n)) + QStringLiteral(".csv");
    if (!write_trip_csv(path, *trip, source.device().utc_offset.count(), &error))
        return fail(QStringLiteral("%1: %2").arg(path, error));
    print(path + QLatin1Char('\n'));
    return kExitOk;
}

} // namespace qm
