#include "archive/Archivist.h"

#include "archive/ArchiveLocation.h"
#include "report/ReportBuilder.h"
#include "settings/AppConfig.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace qm {
namespace {

std::mutex origin_mutex;
QString origin_text = QStringLiteral("cli");
std::unique_ptr<TArchiveWriter> writer;

} // namespace

bool start_archiving(const TAppConfig& config, const QString& origin, TArchiveWriter::TListener listener,
                     QString* error) {
    set_archive_origin(origin);
    set_reason_required(config.require_reason);
    if (!config.archive_enabled || writer)
        return true;
    const std::optional<TArchiveLocation> location = configured_archive(config, error);
    if (!location)
        return false;
    writer = std::make_unique<TArchiveWriter>(*location, archive_spool_path(), std::move(listener));
    set_report_observer([](const TDevice& device, int trip_number, int variant, std::span<const uint8_t> pdf) {
        writer->submit(report_of(device, trip_number, variant, pdf, archive_origin()));
    });
    return true;
}

void stop_archiving() {
    set_report_observer({});
    writer.reset();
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
    if (!writer)
        return;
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
    if (writer && !samples.empty())
        writer->submit(radio_samples_of(logger, samples, archive_origin()));
}

} // namespace qm
