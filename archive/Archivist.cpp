/*
 * Keeps one process-wide archive writer and routes readings, reports, audit changes and radio data
 * into it, each stamped with the origin text current at the time of the call. start_archiving has
 * to run first: until it creates the writer, every archive_ call returns without submitting
 * anything. The origin and the run reason are shared texts read and written under one mutex, so
 * any thread sees a whole value, while the reason-required flag is an atomic. radio_kept_until
 * opens its own connection to the same archive and reads the spool on the calling thread, apart
 * from the writer's own thread.
 */
#include "archive/Archivist.h"

#include "archive/Archive.h"
#include "archive/ArchiveLocation.h"
#include "archive/ArchiveSpool.h"
#include "report/ReportBuilder.h"
#include "settings/AppConfig.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

namespace qm {
namespace {

// Guards origin_text and also run_reason: set_run_reason and archive_change take this same lock.
std::mutex origin_mutex;
// The origin stamped on items until set_archive_origin replaces it; start_archiving always sets it
// from its argument.
QString origin_text = QStringLiteral("cli");
// Null while archiving is off or not yet started; every submitting function tests it before use.
std::unique_ptr<TArchiveWriter> writer;
// The location the writer was made for, kept so that radio_kept_until can open a second connection
// to the same archive.
std::optional<TArchiveLocation> writer_location;

} // namespace

bool start_archiving(const TAppConfig& config, const QString& origin, TArchiveWriter::TListener listener,
                     QString* error) {
    // Origin and reason rule are applied before the early return below, so a call made when
    // archiving is disabled or already running still updates them.
    set_archive_origin(origin);
    set_reason_required(config.require_reason);
    // A second start while a writer exists reports success and changes nothing else; the listener
    // passed this time is never used.
    if (!config.archive_enabled || writer)
        return true;
    // When configured_archive yields nothing it has filled error; no writer is made and the caller
    // learns it from the false result.
    const std::optional<TArchiveLocation> location = configured_archive(config, error);
    if (!location)
        return false;
    writer = std::make_unique<TArchiveWriter>(*location, archive_spool_path(), std::move(listener));
    writer_location = location;
    // From here on, every report the report builder makes is submitted with the origin current
    // when the report is made, not when archiving started.
    set_report_observer([](const TDevice& device, int trip_number, int variant, std::span<const uint8_t> pdf,
                           const QString& destination) {
        writer->submit(report_of(device, trip_number, variant, pdf, archive_origin(), destination));
    });
    return true;
}

void stop_archiving() {
    // The observer is cleared before the writer is destroyed, because the observer dereferences
    // the global writer; the writer's destructor then keeps or spools what was queued.
    set_report_observer({});
    writer.reset();
    writer_location.reset();
}

TArchiveWriter* archive_writer() {
    return writer.get();
}

void set_archive_origin(const QString& origin) {
    std::lock_guard lock(origin_mutex);
    origin_text = origin;
}

QString archive_origin() {
    std::lock_guard lock(origin_mutex);
    return origin_text;
}

void archive_reading(const TDevice& device) {
    if (writer && device.info)
        writer->submit(reading_of(device, archive_origin()));
}

namespace {
// An atomic, so the flag can be read from any thread without taking origin_mutex.
std::atomic<bool> reason_needed{false};
} // namespace

QString run_reason;

void set_run_reason(const QString& reason) {
    std::lock_guard lock(origin_mutex);
    run_reason = reason;
}

void set_reason_required(bool required) {
    reason_needed = required;
}

bool reason_required() {
    return reason_needed;
}

void archive_change(const QString& serial, const QString& action, std::vector<TAuditChange> changes,
                    const QString& reason, bool accepted) {
    // Changes made while archiving is off are dropped without a trace.
    if (!writer)
        return;
    // A change that gives no reason of its own takes the run's reason, read under the lock; e.g. a
    // change with an empty reason during a run whose reason is "calibration" is archived with
    // "calibration".
    QString given = reason;
    if (given.isEmpty()) {
        std::lock_guard lock(origin_mutex);
        given = run_reason;
    }
    writer->submit(change_of(serial, action, std::move(changes), given, accepted, archive_origin()));
}

void archive_radio_report(const TDevice& logger, std::span<const uint8_t> report) {
    if (writer)
        writer->submit(radio_report_of(logger, report, archive_origin()));
}

void archive_radio_samples(const TDevice& logger, std::span<const point_t> samples) {
    // A ping that brought no new samples submits nothing.
    if (writer && !samples.empty())
        writer->submit(radio_samples_of(logger, samples, archive_origin()));
}

std::map<QString, int64_t> radio_kept_until() {
    std::map<QString, int64_t> until;
    // Empty when archiving is off, so the radio engine then keeps every sample it hears.
    if (!writer || !writer_location)
        return until;
    // Merges one map into the result per serial, keeping the later time; e.g. 100 from the archive
    // and 140 from the spool for one serial leave 140.
    const auto take = [&](const std::map<QString, int64_t>& times) {
        for (const auto& [serial, time] : times)
            until[serial] = std::max(until[serial], time);
    };
    QString error;
    TArchive archive(*writer_location);
    // A failure to open the archive or to query it leaves error set and contributes no times.
    const auto kept = archive.open(&error) ? archive.radio_kept_until(&error) : std::nullopt;
    if (kept)
        take(*kept);
    else // the engine keeps what it hears: a sample twice beats a sample lost
        std::fprintf(stderr, "quellmark: the radio samples kept before cannot be looked up: %s\n",
                     error.toUtf8().constData());
    // The spool is read whatever the archive gave, since samples waiting there are kept too but
    // are not yet in the archive.
    TArchiveSpool spool(archive_spool_path());
    if (const auto waiting = spool.radio_waiting_until(&error))
        take(*waiting);
    else
        std::fprintf(stderr, "quellmark: the radio samples spooled cannot be looked up: %s\n",
                     error.toUtf8().constData());
    return until;
}

} // namespace qm
