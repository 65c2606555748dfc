#pragma once

#include "archive/ArchiveWriter.h"

#include <QString>
#include <map>
#include <span>

namespace qm {

class TDevice;
struct TAppConfig;

// The records archive of this program: every read of a logger and every report made is handed to it, from
// any thread. Until it is started (or when the settings turn it off) nothing is archived.

// Starts the writer for the archive the settings name and has every report made kept. False, with the
// reason, when the settings name no usable archive; the program goes on without one.
bool start_archiving(const TAppConfig& config, const QString& origin, TArchiveWriter::TListener listener,
                     QString* error);
// Keeps or spools what was handed in, then stops.
void stop_archiving();
TArchiveWriter* archive_writer();

// How readings came in: "tray", "cli", "station" or "radio".
void set_archive_origin(const QString& origin);
QString archive_origin();

// A read of a logger: its original record and trips.
void archive_reading(const TDevice& device);
// Whether a change to a logger needs a reason ([audit] require_reason); the windows ask before they change.
void set_reason_required(bool required);
bool reason_required();
// The reason of this run's changes when a change gives none of its own (the command line's --reason, for
// changes made deep in the radio engine).
void set_run_reason(const QString& reason);

// A change made to a logger, with the reason the person gave and whether the logger took it: an entry of
// the audit trail for each field it set.
void archive_change(const QString& serial, const QString& action, std::vector<TAuditChange> changes,
                    const QString& reason, bool accepted);

// What the radio network brings: a radio logger's report, and the new samples of a ping.
void archive_radio_report(const TDevice& logger, std::span<const uint8_t> report);
void archive_radio_samples(const TDevice& logger, std::span<const point_t> samples);
// The time of the newest sample kept of each radio logger (by serial), in the archive or waiting in the
// spool; none while nothing is archived. A radio engine asks it as it starts, so that the samples of a
// ring heard again after a restart are not kept twice. Reads the archive on the calling thread.
std::map<QString, int64_t> radio_kept_until();

} // namespace qm
