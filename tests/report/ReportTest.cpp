/*
 * Checks the trip report a device produces. A fixture builds a device with three trips, and
 * build_trip_report turns trip 3 into PDF bytes in a chosen variant. The tests read the pages back
 * with the PdfContent helpers and measure where texts, lines and tables sit, in millimetres from
 * the top; a table is recognised as a rectangle of a given width drawn at least twice. Other tests
 * run the file through qpdf and pdffonts, and check its document information, its texts in English
 * and Russian, the point rows against point_texts, and that TpdfReport's buffer equals the
 * library's own stream.
 */
#include "PdfContent.h"
#include "report/PdfReport.h"
#include "report/ReportBuilder.h"
#include "settings/Defaults.h"
#include "text/Cp1251.h"
#include "text/StringTable.h"
#include "trips/TripTexts.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>

namespace qm {
namespace {

using test::mm_from_top;

constexpr uint32_t kStart = 1444860360; // 14.10.2015 22:06 UTC

// Each test starts with an English dispatcher and a device printed as hardware "05" and serial
// "ABCD"; with trip 3 these make the report number "05ABCD-03".
class Report : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher.register_table(&shared_strings());
        dispatcher.set_active_language(LANG_ENGLISH);
        _dev_info_t info{};
        info.hardware = 5;
        std::memcpy(info.name, "ABCD", 4);
        device.info = info;
        // A zero offset makes local time equal UTC, expected as "Time zone:UTC+0:00".
        device.utc_offset = std::chrono::seconds(0);
    }
    void TearDown() override { dispatcher.unregister_table(&shared_strings()); }

    // Three trips; the newest, number 3, has the given points, thresholds and text.
    void add_trips(int points, int thresholds = 7, QByteArray text = "Vaccines, 12 boxes") {
        // Two older trips of one point each, a day before kStart, so the trip under test is the
        // third one added, the number report() asks for.
        for (int i = 0; i < 2; ++i)
            device.trips.push_back(std::make_unique<TExperiment>(default_parameters(),
                                                                 point_vector_t{{kStart - 86400, 4.0f}}, ""));
        TParameters p = default_parameters();
        p.threshold_count = uint8_t(thresholds);
        // Two below the threshold count, capped at 2: the default 7 thresholds give index 2, and 3
        // thresholds give index 1.
        p.normal_index = uint8_t(std::min(2, thresholds - 2));
        point_vector_t pts;
        // One point a minute, cycling through 4.0, 4.5 … 7.0 every seven points. 12 points span 11
        // minutes, expected as "0h. 11m.".
        for (int k = 0; k < points; ++k)
            pts.push_back({kStart + uint32_t(k) * 60, float(4.0 + (k % 7) * 0.5)});
        device.trips.push_back(std::make_unique<TExperiment>(p, pts, text));
    }

    // Always reports trip 3, and fails the test with the builder's error when nothing is built.
    QByteArray report(int variant = REPORT_FULL) {
        QString error;
        const std::vector<uint8_t> pdf = build_trip_report(device, 3, variant, &error);
        EXPECT_FALSE(pdf.empty()) << error.toStdString();
        return QByteArray(reinterpret_cast<const char*>(pdf.data()), qsizetype(pdf.size()));
    }

    // Returns the first text on the page equal to the whole string, or null.
    static const test::TShownText* find(const test::TPageContent& page, const char* text) {
        for (const auto& t : page.texts)
            if (t.text == text)
                return &t;
        return nullptr;
    }

    // The tables on a page: rectangles as wide as a table that are drawn twice (a table fills its area,
    // then frames it), each once. A row of headings filled across the table is drawn once.
    static std::vector<test::TRect> tables(const test::TPageContent& page, double width) {
        const auto same = [](const test::TRect& a, const test::TRect& b) {
            return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
        };
        std::vector<test::TRect> result;
        for (const auto& r : page.rects) {
            const auto times = std::count_if(page.rects.begin(), page.rects.end(),
                                             [&](const test::TRect& o) { return same(o, r); });
            const bool seen =
                std::any_of(result.begin(), result.end(), [&](const test::TRect& o) { return same(o, r); });
            if (std::abs(r.w - width) < 0.01 && times >= 2 && !seen)
                result.push_back(r);
        }
        return result;
    }

    // The table whose top edge lies at `top` millimetres.
    static std::optional<test::TRect> table_at(const test::TPageContent& page, double width, double top) {
        for (const test::TRect& r : tables(page, width))
            if (std::abs(mm_from_top(r.y + r.h) - top) < 0.01)
                return r;
        return std::nullopt;
    }

    TLangDispatcher dispatcher;
    TDevice device{"582947"};
};

// A4 width in points less two 10 mm margins, with test::kPt as points per millimetre. The half
// width is one of the two points blocks side by side, and the usable height is A4's less the same
// margins.
constexpr double kFullWidth = 595 - 2 * 10 * test::kPt;
constexpr double kHalfWidth = kFullWidth / 2;
constexpr double kUsableHeight = 841 - 2 * 10 * test::kPt;

TEST_F(Report, SummaryPageGeometry) {
    add_trips(10);
    const std::vector<test::TPageContent> pages = test::pdf_pages(report());
    ASSERT_EQ(pages.size(), 2u);
    const test::TPageContent& page = pages[0];

    const char* header[] = {"Quartz Frost LLC", "17 Ineynaya St., Vsevolozhsk,",
                            " Leningrad Region, Russia, 188640", "Tel.: +7 (812) 555-01-47",
                            "www.quartz-frost.example"};
    // The five header lines stand 4 mm apart from 14 mm down: 14, 18, 22, 26 and 30 mm.
    for (int i = 0; i < 5; ++i) {
        const auto* t = find(page, header[i]);
        ASSERT_NE(t, nullptr) << header[i];
        EXPECT_NEAR(mm_from_top(t->y), 14 + 4 * i, 0.01) << header[i];
    }
    const char* identity[] = {"Hardware:", "Serial:", "Report No:"};
    const char* values[] = {"05", "ABCD", "05ABCD-03"};
    for (int i = 0; i < 3; ++i) {
        const auto* label = find(page, identity[i]);
        const auto* value = find(page, values[i]);
        ASSERT_NE(label, nullptr);
        ASSERT_NE(value, nullptr);
        EXPECT_NEAR(mm_from_top(label->y), 14 + 4 * i, 0.01);
        EXPECT_NEAR(mm_from_top(value->y), 14 + 4 * i, 0.01);
        // Every value starts at the same x, five sixths of 209.9 mm in points, whatever the length
        // of its label.
        EXPECT_NEAR(value->x, 209.9 * 5 / 6 * test::kPt, 0.05) << "values start at the axis";
    }
    const auto* verdict = find(page, "OK");
    ASSERT_NE(verdict, nullptr);
    EXPECT_NEAR(mm_from_top(verdict->y), 30, 0.01);
    // A path starting 35 mm from the top marks the separator under the header.
    EXPECT_NE(std::find_if(page.moves.begin(), page.moves.end(),
                           [](const auto& m) { return std::abs(mm_from_top(m.second) - 35) < 0.01; }),
              page.moves.end())
        << "the separator";
    const auto zone = table_at(page, kFullWidth, 40);
    ASSERT_TRUE(zone.has_value()) << "the zone table's top lies 40 mm below the page's top";
    // The zone table has 15 pt rows, three more than the thresholds: 7 thresholds give 150 pt.
    EXPECT_DOUBLE_EQ(zone->h, (7 + 3) * 15.0);
}

TEST_F(Report, ZoneTableOfThreeThresholdsIs90PointsHigh) {
    add_trips(10, 3);
    const std::vector<test::TPageContent> pages = test::pdf_pages(report(REPORT_SUMMARY));
    const auto zone = table_at(pages[0], kFullWidth, 40);
    ASSERT_TRUE(zone.has_value());
    // With 3 thresholds: (3 + 3) * 15 = 90 pt.
    EXPECT_DOUBLE_EQ(zone->h, 90.0);
}

TEST_F(Report, PointsPages) {
    struct Case {
        int points;
        std::vector<std::vector<int>> blocks; // points per block, per points page
    };
    // 100 points fill a block and two blocks fill a page. So 150 points make blocks of 100 and 50
    // on one page, and 201 make two full blocks, then a page with one point.
    const Case cases[] = {{150, {{100, 50}}}, {201, {{100, 100}, {1}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.points);
        device.trips.clear();
        add_trips(c.points);
        const std::vector<test::TPageContent> pages = test::pdf_pages(report());
        ASSERT_EQ(pages.size(), 1 + c.blocks.size());
        for (std::size_t p = 0; p < c.blocks.size(); ++p) {
            const test::TPageContent& page = pages[p + 1];
            const auto* number = find(page, std::to_string(p + 2).c_str());
            ASSERT_NE(number, nullptr) << "page number";
            // The page number is right aligned at the right margin, about 6 pt a digit, so pages
            // 10 and up start 12 pt in.
            EXPECT_NEAR(number->x + 0, 595 - 10 * test::kPt - 6.0 * (p + 2 > 9 ? 2 : 1), 0.5);
            const auto* footer = find(page, "05ABCD-03");
            ASSERT_NE(footer, nullptr);
            EXPECT_NEAR(footer->x, 10 * test::kPt, 0.01);
            EXPECT_NEAR(mm_from_top(footer->y), mm_from_top(number->y), 0.01);
            const std::vector<test::TRect> blocks = tables(page, kHalfWidth);
            ASSERT_EQ(blocks.size(), c.blocks[p].size());
            for (std::size_t b = 0; b < blocks.size(); ++b) {
                // Each block has two heading rows, and a row is a 102nd of the usable height, so a
                // block of 100 points fills the page: (100 + 2) * h / 102 = h.
                EXPECT_NEAR(blocks[b].h, (c.blocks[p][b] + 2) * kUsableHeight / 102, 0.01);
                // Every block hangs from the top margin, however few points it holds.
                EXPECT_NEAR(mm_from_top(blocks[b].y + blocks[b].h), 10, 0.01);
            }
        }
    }
}

TEST_F(Report, VariantsDecideChartAndPoints) {
    add_trips(150);
    struct Case {
        int variant;
        std::size_t pages;
        bool chart;
    };
    for (const Case c :
         {Case{REPORT_SUMMARY, 1, false}, Case{REPORT_NO_MEASURES, 1, true}, Case{REPORT_FULL, 2, true}}) {
        const std::vector<test::TPageContent> pages = test::pdf_pages(report(c.variant));
        EXPECT_EQ(pages.size(), c.pages) << c.variant;
        // The chart's left axis is titled with a rotated "°C".
        EXPECT_EQ(pages[0].raw.contains(" Tm"), c.chart) << c.variant;
    }
}

TEST_F(Report, EveryVariantIsASoundPdfWithItsFacesEmbedded) {
    add_trips(150);
    QTemporaryDir dir;
    for (int variant : {REPORT_SUMMARY, REPORT_NO_MEASURES, REPORT_FULL}) {
        SCOPED_TRACE(variant);
        QFile file(dir.filePath(QStringLiteral("report-%1.pdf").arg(variant)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(report(variant));
        file.close();
        QProcess check;
        // qpdf --check must exit with 0, and its output is shown on failure. Both tools must be on
        // the path, and each gets a minute.
        check.start("qpdf", {"--check", file.fileName()});
        ASSERT_TRUE(check.waitForFinished(60000));
        EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
        QProcess fonts;
        fonts.start("pdffonts", {file.fileName()});
        ASSERT_TRUE(fonts.waitForFinished(60000));
        const QStringList lines =
            QString::fromLatin1(fonts.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // pdffonts prints two heading lines, then one line per font.
        ASSERT_EQ(lines.size(), 2 + 3) << "a heading of two lines and the three faces";
        for (int i = 2; i < lines.size(); ++i) {
            EXPECT_TRUE(lines[i].contains("LiberationMono")) << lines[i].toStdString();
            // Each face must be TrueType with a custom encoding, embedded and subset.
            EXPECT_TRUE(lines[i].contains(QRegularExpression("TrueType +Custom +yes yes")))
                << lines[i].toStdString();
        }
    }
}

TEST_F(Report, DocumentInformation) {
    add_trips(10);
    const QByteArray pdf = report();
    // The title is the report number. The Validkey must be 16 lowercase hex digits and the
    // creation date 14 digits.
    EXPECT_TRUE(pdf.contains("/Title (05ABCD-03)"));
    EXPECT_TRUE(pdf.contains("/Producer (Quellmark2 v.2.0.166)"));
    EXPECT_FALSE(pdf.contains("/Keywords"));
    EXPECT_TRUE(QString::fromLatin1(pdf).contains(QRegularExpression("/Validkey \\([0-9a-f]{16}\\)")));
    EXPECT_TRUE(QString::fromLatin1(pdf).contains(QRegularExpression("/CreationDate \\(D:\\d{14}\\)")));
}

TEST_F(Report, TextsInEitherLanguage) {
    add_trips(12);
    // 12 points are expected as "Points:12", starting at kStart.
    const QString english = test::pdf_text(report());
    for (const char* text :
         {"Hardware:05", "Thermoindicator:", "General info", "Start cycles:3", "Time zone:UTC+0:00",
          "Start time:14.10.2015 22:06", "Points:12", "Normal zone:2.0 C — 8.0 C",
          "Meas:", "Accompanying info", "Vaccines, 12 boxes", "< -20.0 C", "Resetable", "Not limited",
          "14.10.2015", "0h. 11m.", "Temperature"})
        EXPECT_TRUE(english.contains(QString::fromUtf8(text))) << text;

    // Rebuilt in Russian from the same device; the Russian labels have a space after the colon and
    // write degrees as °C.
    dispatcher.set_active_language(LANG_RUSSIAN);
    const QString russian = test::pdf_text(report());
    for (const char* text : {"Аппаратное исполнение: 05", "Серийный номер: ABCD", "ООО «Кварцевый иней»",
                             "Общая информация", "Циклов запуска: 3", "Нормальная зона: 2.0°C — 8.0°C",
                             "Сбрасыв.", "Не огранич.", "НОРМА", "0ч. 11м.", "Температура"})
        EXPECT_TRUE(russian.contains(QString::fromUtf8(text))) << text;
}

TEST_F(Report, NoAccompanyingSectionWithoutText) {
    add_trips(10, 7, "");
    // A trip with empty text leaves out the whole section, heading included.
    EXPECT_FALSE(test::pdf_text(report()).contains("Accompanying info"));
}

TEST_F(Report, AWordWiderThanTheTextBoxKeepsTheRestOfTheText) {
    // A word of 100 X with text before and after it. Whitespace is stripped from the read text
    // because wrapping may break the text into lines anywhere; the whole sequence must still come
    // through in order.
    add_trips(10, 7, "Ref: " + QByteArray(100, 'X') + " end of note");
    QString text = test::pdf_text(report());
    text.remove(QRegularExpression("\\s"));
    EXPECT_TRUE(text.contains("Ref:" + QString(100, 'X') + "endofnote")) << text.toStdString();
}

TEST_F(Report, PointRowsAreThePointTextsInThePdfsBytes) {
    point_vector_t points;
    for (int k = 0; k < 1600; ++k) // every sixteenth of a degree from -50 °C, halves included, and odd floats
        points.push_back(
            {kStart + uint32_t(k) * 3607, k % 2 ? float(-50.0 + k / 16.0) : float(-40.0 + k * 0.037)});
    // One reading with no value, so the text of a NaN must match too.
    points[7].temperature = std::nanf("");
    const TExperiment trip(default_parameters(), points, "");
    for (int language : {LANG_ENGLISH, LANG_RUSSIAN}) {
        dispatcher.set_active_language(language);
        // Offsets of none, minus 2.5 h and plus 5.5 h, so half hours and negative offsets are both
        // covered.
        for (int64_t offset : {int64_t(0), int64_t(-9000), int64_t(5 * 3600 + 1800)}) {
            const std::vector<std::string> rows = point_rows_cp1251(trip, offset);
            // Five texts per point, in this order: number, date, time, offset and temperature.
            ASSERT_EQ(rows.size(), points.size() * 5);
            for (std::size_t k = 0; k < points.size(); ++k) {
                const TPointTexts t = point_texts(trip, k, offset);
                const QString* texts[] = {&t.number, &t.date, &t.time, &t.offset, &t.temperature};
                for (std::size_t c = 0; c < 5; ++c)
                    ASSERT_EQ(rows[k * 5 + c], to_cp1251_lossy(*texts[c]).toStdString()) << k << " " << c;
            }
        }
    }
}

TEST_F(Report, MissingTripIsRefused) {
    add_trips(10);
    QString error;
    // The device has trips 1 to 3 only; asking for 4 builds nothing and sets an error.
    EXPECT_TRUE(build_trip_report(device, 4, REPORT_FULL, &error).empty());
    EXPECT_FALSE(error.isEmpty());
}

// The buffer holds the very bytes the library writes into its own stream, however many pages there are.
TEST(PdfReportBuffer, HoldsTheLibrarysOwnBytes) {
    // Forty pages of 200 lines each, so the saved document runs over many buffer fills.
    TpdfReport report(REPORT_FULL, {}, {}, {});
    for (int p = 0; p < 40; ++p) {
        HPDF_Page page = report.AddPage();
        for (int i = 0; i < 200; ++i) {
            HPDF_Page_MoveTo(page, 10 + p, 10 + 3.7f * float(i));
            HPDF_Page_LineTo(page, 500 - p, 10 + 3.7f * float(i));
        }
        HPDF_Page_Stroke(page);
    }
    const std::vector<uint8_t> buffer = report.SaveToBuffer();
    // The same document is saved again into the library's own memory stream. ResetStream rewinds
    // that stream so it is read back from its start.
    ASSERT_EQ(HPDF_SaveToStream(report.doc), HPDF_OK);
    HPDF_UINT32 size = HPDF_GetStreamSize(report.doc);
    HPDF_ResetStream(report.doc);
    std::vector<uint8_t> streamed(size);
    // size goes in as the buffer's capacity and comes back as the number of bytes read.
    HPDF_ReadFromStream(report.doc, streamed.data(), &size);
    streamed.resize(size);
    EXPECT_GT(buffer.size(), 50000u); // many of the library's and stdio's buffers
    EXPECT_EQ(buffer, streamed);
}

} // namespace
} // namespace qm
