/*
 * Turns one device trip into a PDF report. fill_texts loads the report's text lists in a fixed
 * order, plot_trip draws the trip into a chart, LayoutReport places both on pages, and the saved
 * bytes then get their validation key. Point rows are built by hand from digits and unit words
 * that are converted once. A process-wide observer, set once, is told when a finished report is
 * handed out.
 */
#include "report/ReportBuilder.h"

#include "chart/TripChart.h"
#include "device/Clock.h"
#include "report/Logo.h"
#include "report/ReportLayout.h"
#include "report/ValidationKey.h"
#include "text/Cp1251.h"
#include "text/Formats.h"
#include "text/StringTable.h"
#include "trips/TripTexts.h"

#include <QDateTime>
#include <QFile>
#include <charconv>
#include <cmath>

namespace qm {
namespace {

TPdfText pdf_text(const QString& text) {
    return to_cp1251_lossy(text).toStdString();
}
TPdfText pdf_text(TStringId key) {
    return pdf_text(ids(key));
}

// Reads a face from the program's Qt resources under :/fonts/. An empty vector means the file
// could not be opened, which new_report_document treats as missing fonts.
std::vector<uint8_t> face(const char* name) {
    QFile file(QStringLiteral(":/fonts/%1").arg(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return {bytes.begin(), bytes.end()};
}

// LayoutReport reads each list back by position. deviceInfo ends with the verdict label and value,
// which are taken off its back. generalInfo, measureSettings and tempStats each start with a
// section title taken off the front, and the rest are label and value pairs.
void fill_texts(TpdfReport& report, const TDevice& device, const TExperiment& trip, int number) {
    const int64_t offset = device.utc_offset.count();
    for (TStringId key : {IDS_30, IDS_31, IDS_32, IDS_33, IDS_34})
        report.header.push_back(pdf_text(key));
    // Without device info the hardware code prints as "00".
    const uint8_t hardware = device.info ? device.info->hardware : 0;
    report.deviceInfo = {pdf_text(IDS_35), pdf_text(QString::asprintf("%02d", hardware)),
                         pdf_text(IDS_36), pdf_text(device.serial_text()),
                         pdf_text(IDS_37), pdf_text(report_number(device, number)),
                         pdf_text(IDS_38), pdf_text(trip_monitor_text(trip))};
    report.verdict = is_violated(trip) ? csBad : csGood;

    // Ten headings: the first three head the zone table's top row and the other seven head its
    // second row.
    for (TStringId key : {IDS_39, IDS_40, IDS_41, IDS_42, IDS_43, IDS_44, IDS_45, IDS_46, IDS_47, IDS_48})
        report.zoneHeader.push_back(pdf_text(key));
    // Each slot in use adds eight cells, the column count that DrawZoneTable divides zoneRows by;
    // a slot adding more or fewer would shift every later row.
    for (int i = 0; i < slots_in_use(trip); ++i) {
        for (const QString& text :
             {QString::number(zone_number(trip, i)), zone_band_text(trip, i), zone_counter_type_text(trip, i),
              zone_time_allowed_text(trip, i), zone_entries_allowed_text(trip, i),
              zone_total_time_text(trip, i), zone_entry_time_text(trip, i), zone_entries_text(trip, i)})
            report.zoneRows.push_back(pdf_text(text));
    }

    report.generalInfo = {pdf_text(IDS_49),
                          pdf_text(IDS_50),
                          pdf_text(QString::number(number)),
                          pdf_text(IDS_51),
                          pdf_text(time_zone_text(offset)),
                          pdf_text(IDS_52),
                          pdf_text(trip_start_text(trip, offset)),
                          pdf_text(IDS_53),
                          pdf_text(trip_end_text(trip, offset)),
                          pdf_text(IDS_54),
                          pdf_text(trip_duration_text(trip)),
                          pdf_text(IDS_55),
                          pdf_text(trip_points_text(trip))};
    report.measureSettings = {pdf_text(IDS_56),
                              pdf_text(IDS_57),
                              pdf_text(trip_sensor_text(trip)),
                              pdf_text(IDS_58),
                              pdf_text(trip_normal_zone_text(trip)),
                              pdf_text(IDS_59),
                              pdf_text(trip_start_delay_text(trip)),
                              pdf_text(IDS_60),
                              pdf_text(trip_period_text(trip)),
                              pdf_text(IDS_61),
                              pdf_text(trip_dtdt_text(trip)),
                              pdf_text(IDS_62),
                              pdf_text(trip_dt_text(trip))};
    report.tempStats = {pdf_text(IDS_63),
                        pdf_text(IDS_64),
                        pdf_text(trip_max_text(trip)),
                        pdf_text(IDS_65),
                        pdf_text(trip_min_text(trip)),
                        pdf_text(IDS_66),
                        pdf_text(trip_mean_text(trip)),
                        pdf_text(IDS_67),
                        pdf_text(trip_mkt_text(trip))};
    if (!trip.info_text.isEmpty())
        report.accompanying = {pdf_text(IDS_68), trip.info_text.toStdString()};

    for (TStringId key : {IDS_39, IDS_70, IDS_71, IDS_72, IDS_73})
        report.pointHeader.push_back(pdf_text(key));
    // Bit 1 of the mode asks for the points pages; without it pointRows stays empty and
    // LayoutReport adds no page after the summary.
    if (report.mode & 1) {
        std::vector<std::string> rows = point_rows_cp1251(trip, offset);
        report.pointRows.assign(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
}

} // namespace

namespace {

// Writes the last two decimal digits, zero padded: 7 gives "07" and 2024 gives "24".
void put2(std::string& out, int value) {
    out += char('0' + value / 10 % 10);
    out += char('0' + value % 10);
}

// to_chars into 24 bytes, room for any long long with its sign; no locale is involved.
void put_number(std::string& out, long long value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// "%.1f" as Qt writes it: halves away from zero (printf would round them to even). The product is exact for
// a float, so no value is pushed across a half by it.
void put_tenths(std::string& out, float celsius) {
    // Example: 2.25f gives 22.5, which round takes to 23, printed "2.3". -12.25f gives -123,
    // printed as "-", then "12", "." and "3".
    const double tenths = std::round(double(celsius) * 10);
    if (std::signbit(tenths))
        out += '-';
    const auto magnitude = (long long)std::fabs(tenths);
    put_number(out, magnitude / 10);
    out += '.';
    out += char('0' + magnitude % 10);
}

} // namespace

std::vector<std::string> point_rows_cp1251(const TExperiment& trip, int64_t offset) {
    // The unit words are the only texts of a row that depend on the language; each is converted once.
    const std::string hours = pdf_text(IDS_77), minutes = pdf_text(IDS_78), degrees = pdf_text(IDS_92);
    // The text for a missing temperature comes from the shared formatter, asked once with NaN and
    // reused for every such point.
    const std::string no_temperature = pdf_text(temperature_text(std::nan("")));
    std::vector<std::string> rows;
    // Five cells per point in one flat list: point k owns entries 5k to 5k+4, in the order number,
    // date, time, span, temperature.
    rows.reserve(trip.points.size() * 5);
    const uint32_t first = trip.point(0).time;
    for (std::size_t k = 0; k < trip.points.size(); ++k) {
        const point_t& p = trip.points[k];
        // Local civil time: the device's UTC offset is added to the stored seconds before they are
        // split.
        const TCivilTime t = civil_time(int64_t(p.time) + offset);
        std::string& number = rows.emplace_back();
        put_number(number, (long long)(k + 1));
        std::string& date = rows.emplace_back();
        put2(date, t.day);
        date += '.';
        put2(date, t.month);
        date += '.';
        // The year is written as two two-digit halves, so 2024 becomes "20" then "24" and the date
        // reads dd.mm.yyyy.
        put2(date, t.year / 100);
        put2(date, t.year % 100);
        std::string& time = rows.emplace_back();
        put2(time, t.hour);
        time += ':';
        put2(time, t.minute);
        // Whole minutes since the first point. A time at or before the first counts as zero rather
        // than passing through the unsigned subtraction. Example: 5430 s later gives 90 minutes,
        // written as 1 with the hours word, a space, then 30 with the minutes word.
        const long long elapsed = p.time > first ? (long long)(p.time - first) / 60 : 0;
        std::string& span = rows.emplace_back();
        put_number(span, elapsed / 60);
        span += hours;
        span += ' ';
        put_number(span, elapsed % 60);
        span += minutes;
        std::string& temperature = rows.emplace_back();
        // NaN marks a point with no temperature; it gets the shared text and no degrees sign.
        if (std::isnan(p.temperature)) {
            temperature = no_temperature;
        } else {
            put_tenths(temperature, p.temperature);
            temperature += degrees;
        }
    }
    return rows;
}

// Must run before the document is saved, because the validation stamp works on the saved bytes.
void set_document_information(TpdfReport& report, const TPdfText& title, int64_t made_at) {
    HPDF_SetInfoAttr(report.doc, HPDF_INFO_TITLE, title.c_str());
    HPDF_SetInfoAttr(report.doc, HPDF_INFO_PRODUCER, kProducer);
    HPDF_SetInfoAttr(report.doc, HPDF_INFO_KEYWORDS, keywords_placeholder().c_str());
    // Broken into UTC calendar fields; the zero-initialised HPDF_Date keeps every field not set
    // here at zero.
    const QDateTime made = QDateTime::fromSecsSinceEpoch(made_at, Qt::UTC);
    HPDF_Date date{};
    date.year = made.date().year();
    date.month = made.date().month();
    date.day = made.date().day();
    date.hour = made.time().hour();
    date.minutes = made.time().minute();
    date.seconds = made.time().second();
    date.ind = ' ';
    HPDF_SetInfoDateAttr(report.doc, HPDF_INFO_CREATION_DATE, date);
}

std::optional<int> report_variant_named(const QString& name) {
    if (name == QLatin1String("full"))
        return REPORT_FULL;
    if (name == QLatin1String("no-measures"))
        return REPORT_NO_MEASURES;
    if (name == QLatin1String("summary"))
        return REPORT_SUMMARY;
    return std::nullopt;
}

// One text serves as both file name and title, built from the hardware code (0 without device
// info), the serial and the trip number.
QString report_number(const TDevice& device, int trip_number) {
    return export_file_name(device.info ? device.info->hardware : 0, device.serial_text(), trip_number);
}

namespace {
// A function-local static, so the observer exists at first use whatever the order of static
// initialisation; set_report_observer moves a new one over it.
TReportObserver& report_observer() {
    static TReportObserver observer;
    return observer;
}
} // namespace

void set_report_observer(TReportObserver observer) {
    report_observer() = std::move(observer);
}

std::unique_ptr<TpdfReport> new_report_document(int mode, QString* error) {
    const std::vector<uint8_t> regular = face("Regular.ttf");
    const std::vector<uint8_t> bold = face("Bold.ttf");
    const std::vector<uint8_t> italic = face("Italic.ttf");
    // All three faces must load; if any one is missing, the call fails before a TpdfReport is
    // built.
    if (regular.empty() || bold.empty() || italic.empty()) {
        *error = QStringLiteral("the report's fonts are missing from the program");
        return nullptr;
    }
    auto report = std::make_unique<TpdfReport>(mode, regular, bold, italic);
    const std::vector<uint8_t> logo = report_logo_rgb();
    // libharu reads kLogoWidth × kLogoHeight × 3 bytes of 8-bit RGB. If loading fails, logo stays
    // null and LayoutReport skips drawing it.
    report->logo =
        HPDF_LoadRawImageFromMem(report->doc, logo.data(), kLogoWidth, kLogoHeight, HPDF_CS_DEVICE_RGB, 8);
    return report;
}

std::vector<uint8_t> build_trip_report(const TDevice& device, int trip_number, int variant, QString* error) {
    // trip_number counts from 1, so 1 selects trips[0].
    if (trip_number < 1 || trip_number > int(device.trips.size())) {
        *error = QStringLiteral("there is no trip %1").arg(trip_number);
        return {};
    }
    const TExperiment& trip = *device.trips[std::size_t(trip_number - 1)];
    const std::unique_ptr<TpdfReport> document = new_report_document(variant, error);
    if (!document)
        return {};
    TpdfReport& report = *document;

    fill_texts(report, device, trip, trip_number);
    // The chart lives in this stack frame and the report keeps only its address, so it has to
    // outlive LayoutReport and SaveToBuffer, both of which run in this scope.
    TChart chart;
    plot_trip(chart, trip, device.utc_offset.count());
    report.chart = &chart;
    set_document_information(report, pdf_text(report_number(device, trip_number)), unix_now());

    LayoutReport(report);
    std::vector<uint8_t> pdf = report.SaveToBuffer();
    if (pdf.empty()) {
        *error = QStringLiteral("the PDF document could not be written");
        return {};
    }
    // The key goes into the bytes after saving, replacing the placeholder written by
    // set_document_information.
    stamp_validation_key(pdf);
    return pdf;
}

void report_handed_out(const TDevice& device, int trip_number, int variant, std::span<const uint8_t> pdf,
                       const QString& destination) {
    // An empty std::function means no observer, and handing out a report then does nothing.
    if (report_observer())
        report_observer()(device, trip_number, variant, pdf, destination);
}

} // namespace qm
