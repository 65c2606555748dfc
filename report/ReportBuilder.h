#pragma once

#include "device/Device.h"
#include "report/PdfReport.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace qm {

inline constexpr char kPdfFileFilter[] = "Portable Document Format (*.PDF)|*.PDF";
inline constexpr char kPdfFileExtension[] = "pdf";
inline constexpr char kProducer[] = "Quellmark2 v.2.0.166";

// The report of one trip (1 the oldest) of a device, in the active language, signed with its validation
// key. An empty result, with the reason in `error`, when the trip does not exist or a face is missing.
std::vector<uint8_t> build_trip_report(const TDevice& device, int trip_number, int variant, QString* error);

// Told of every report handed out, on the thread that wrote it: the records archive keeps what was handed
// out, and where. Set once at start, before any report is made; empty to stop.
using TReportObserver = std::function<void(const TDevice& device, int trip_number, int variant,
                                           std::span<const uint8_t> pdf, const QString& destination)>;
void set_report_observer(TReportObserver observer);
// A report was handed out: written to `destination`, where the person or the command asked (a save dialog
// accepted, a file named on the command line, a station's folder). A report made and not written, or made
// again from the archive, is no hand-out.
void report_handed_out(const TDevice& device, int trip_number, int variant, std::span<const uint8_t> pdf,
                       const QString& destination);

// "full", "no-measures" or "summary"; nothing for another name.
std::optional<int> report_variant_named(const QString& name);

// A new document in the report's style, its three faces embedded and the logo loaded; nothing, with the
// reason, when the program's fonts are missing.
std::unique_ptr<TpdfReport> new_report_document(int mode, QString* error);

// The document information every PDF of ours carries: its title (Windows-1251 bytes), the producer, the
// keywords placeholder that the validation key replaces, and when it was made (Unix seconds, UTC).
void set_document_information(TpdfReport& report, const TPdfText& title, int64_t made_at);

// The five cells of every point of the points pages (number, date, time, time since the start,
// temperature) as the report's Windows-1251 bytes: the texts of point_texts, made without a QString each.
std::vector<std::string> point_rows_cp1251(const TExperiment& trip, int64_t offset);

// The report's number: the proposed file name and the document's title.
QString report_number(const TDevice& device, int trip_number);

} // namespace qm
