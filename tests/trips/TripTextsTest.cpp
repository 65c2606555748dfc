/*
 * Checks the texts shown and exported for a trip: summary fields, times shifted by a time zone,
 * zone settings and totals, export file names, CSV output and the temperature colour ramp. For
 * each test the fixture registers the shared string table with its own dispatcher in English and
 * removes it afterwards, so a test that switches to Russian does not affect the next. Most cases
 * use night_trip, whose fixed shape lets its totals be checked by hand.
 */
#include "trips/TripTexts.h"

#include "settings/Defaults.h"
#include "text/StringTable.h"
#include "trips/CsvExport.h"
#include "trips/TemperatureColour.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qm {
namespace {

constexpr uint32_t k2206 = 1444860360; // 14.10.2015 22:06 UTC

class TripTexts : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher.register_table(&shared_strings());
        dispatcher.set_active_language(LANG_ENGLISH);
    }
    void TearDown() override { dispatcher.unregister_table(&shared_strings()); }

    TLangDispatcher dispatcher;
};

// 14.10.2015 22:06 to 15.10.2015 10:00, one point every 17 minutes, 5.4 °C then 9.0 °C.
TExperiment night_trip() {
    // The first and last points are 5.4 °C and lie 11 h 54 min apart. Between them comes a 9.0 °C
    // point every 17 minutes from minute 17 to minute 697; 714 itself is excluded. That makes 43
    // points in all.
    point_vector_t points{{k2206, 5.4f}};
    for (uint32_t t = k2206 + 17 * 60; t < k2206 + 11 * 3600 + 54 * 60; t += 17 * 60)
        points.push_back({t, 9.0f});
    points.push_back({k2206 + 11 * 3600 + 54 * 60, 5.4f});
    return TExperiment(default_parameters(), points, "text");
}

TEST_F(TripTexts, Summary) {
    const TExperiment trip = night_trip();
    // The second argument is the time-zone offset in seconds; 0 shows the times in UTC.
    EXPECT_EQ(trip_start_text(trip, 0), QStringLiteral("14.10.2015 22:06"));
    EXPECT_EQ(trip_end_text(trip, 0), QStringLiteral("15.10.2015 10:00"));
    EXPECT_EQ(trip_duration_text(trip), QStringLiteral("11h. 54m."));
    EXPECT_EQ(trip_points_text(trip), QString::number(trip.points.size()));
    EXPECT_EQ(trip_max_text(trip), QStringLiteral("9.0 C"));
    EXPECT_EQ(trip_min_text(trip), QStringLiteral("5.4 C"));
    EXPECT_EQ(trip_sensor_text(trip), QStringLiteral("Internal"));
    EXPECT_EQ(trip_period_text(trip), QStringLiteral("1m."));
    EXPECT_EQ(trip_dtdt_text(trip), QStringLiteral("30 C/h."));
    EXPECT_EQ(trip_dt_text(trip), QStringLiteral("5m."));
    EXPECT_EQ(trip_normal_zone_text(trip), QStringLiteral("2.0 C — 8.0 C"));
    EXPECT_EQ(trip_start_delay_text(trip), QStringLiteral("No"));
    EXPECT_EQ(trip_monitor_text(trip), QStringLiteral("OK"));
    EXPECT_EQ(trip_selector_text(trip, 2, 0), QStringLiteral("#2 [v] 14.10.2015 22:06 - 15.10.2015 10:00"));

    // Switching the dispatcher's language changes the texts of the same trip. The Russian units
    // have no space before °C.
    dispatcher.set_active_language(LANG_RUSSIAN);
    EXPECT_EQ(trip_max_text(trip), QStringLiteral("9.0°C"));
    EXPECT_EQ(trip_duration_text(trip), QStringLiteral("11ч. 54м."));
    EXPECT_EQ(trip_dtdt_text(trip), QStringLiteral("30°C/ч."));
}

TEST_F(TripTexts, OnePointTrip) {
    // One point has no span: the duration is zero, mean and MKT show a dash, and the CSV is a
    // single line ended by one CRLF.
    const TExperiment trip(default_parameters(), {{k2206, 5.4f}}, {});
    EXPECT_EQ(trip_duration_text(trip), QStringLiteral("0h. 0m."));
    EXPECT_EQ(trip_mean_text(trip), QStringLiteral("—"));
    EXPECT_EQ(trip_mkt_text(trip), QStringLiteral("—"));
    EXPECT_EQ(trip_csv(trip, 0).count("\r\n"), 1);
}

// Each offset shifts the shown start, half hours included: +5:30 moves it by 5 h 30 min. The
// point's number and its offset from the trip start stay "1" and "0h. 0m." whatever the zone.
TEST_F(TripTexts, TimeZoneMovesEveryTimeButNotTheOrder) {
    struct Case {
        int64_t offset;
        const char* zone;
        const char* start;
    };
    const Case cases[] = {
        {0, "UTC+0:00", "14.10.2015 22:06"},
        {3 * 3600, "UTC+3:00", "15.10.2015 01:06"},
        {5 * 3600 + 1800, "UTC+5:30", "15.10.2015 03:36"},
        {-(3 * 3600 + 1800), "UTC-3:30", "14.10.2015 18:36"},
    };
    const TExperiment trip = night_trip();
    for (const Case& c : cases) {
        EXPECT_EQ(time_zone_text(c.offset), QString::fromLatin1(c.zone));
        EXPECT_EQ(trip_start_text(trip, c.offset), QString::fromLatin1(c.start));
        EXPECT_EQ(point_texts(trip, 0, c.offset).number, QStringLiteral("1"));
        EXPECT_EQ(point_texts(trip, 0, c.offset).offset, QStringLiteral("0h. 0m."));
    }
}

TEST_F(TripTexts, Zones) {
    const TParameters d = default_parameters();
    struct Case {
        int slot;
        int number;
        const char* band;
        const char* counter;
        const char* time;
        const char* entries;
    };
    // Slots are not numbered straight through: in the default parameters slot 3 is zone 5 and slot
    // 6 is zone 8. Band texts are padded so signs and values line up, as "<  -0.5 C" against "<
    // -20.0 C" shows.
    const Case cases[] = {
        {0, 1, "< -20.0 C", "Resetable", "0.00h.", "0"},
        {1, 2, "<  -0.5 C", "Resetable", "1.00h.", "Not limited"},
        {2, 3, "<  +2.0 C", "Resetable", "Not limited", "Not limited"},
        {3, 5, ">  +8.0 C", "Cumulative", "48.00h.", "Not limited"},
        {6, 8, "> +45.0 C", "Cumulative", "1.00h.", "Not limited"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(zone_number(d, c.slot), c.number);
        EXPECT_EQ(zone_band_text(d, c.slot), QString::fromLatin1(c.band));
        EXPECT_EQ(zone_counter_type_text(d, c.slot), QString::fromLatin1(c.counter));
        EXPECT_EQ(zone_time_allowed_text(d, c.slot), QString::fromLatin1(c.time));
        EXPECT_EQ(zone_entries_allowed_text(d, c.slot), QString::fromLatin1(c.entries));
    }
    const TExperiment trip = night_trip();
    EXPECT_EQ(zone_entries_text(trip, 3), QStringLiteral("1"));
    // 697 + 1 = 698 minutes, and 698 / 60 = 11.633, shown with two decimals as 11.63h.
    EXPECT_EQ(zone_total_time_text(trip, 3), QStringLiteral("11.63h.")) << "697 minutes and one period";
    EXPECT_EQ(zone_entry_time_text(trip, 7), QString()) << "a slot out of use has no text";
}

TEST_F(TripTexts, ExportFileName) {
    // The first number is written with two digits (8 as 08), then the serial text as given, then a
    // dash and the last number with two digits.
    EXPECT_EQ(export_file_name(24, QStringLiteral("0042"), 3), QStringLiteral("240042-03"));
    EXPECT_EQ(export_file_name(8, QStringLiteral("DEAD"), 12), QStringLiteral("08DEAD-12"));
}

TEST_F(TripTexts, CsvLines) {
    // The second point is 3660 s after the first, so its offset reads "1h. 1m." and its time
    // 23:07. The file starts with a UTF-8 byte order mark and every line ends in CRLF. A field
    // with a space is quoted, which is why the Russian 5.4°C stays bare.
    const TExperiment trip(default_parameters(), {{k2206, 5.4f}, {k2206 + 3660, 6.0f}}, {});
    EXPECT_EQ(trip_csv(trip, 0), QByteArray("\xEF\xBB\xBF"
                                            "1,14.10.2015,22:06,\"0h. 0m.\",\"5.4 C\"\r\n"
                                            "2,14.10.2015,23:07,\"1h. 1m.\",\"6.0 C\"\r\n"));
    dispatcher.set_active_language(LANG_RUSSIAN);
    EXPECT_TRUE(trip_csv(trip, 0).startsWith(
        "\xEF\xBB\xBF" + QStringLiteral("1,14.10.2015,22:06,\"0ч. 0м.\",5.4°C\r\n").toUtf8()));
}

TEST_F(TripTexts, CsvQuoting) {
    // A field is quoted when it holds a space, comma, quote or tab. A quote inside it is doubled,
    // and an empty field stays empty.
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},     {"a b", "\"a b\""},   {"a,b", "\"a,b\""},
        {"a\"b", "\"a\"\"b\""}, {"a\tb", "\"a\tb\""}, {"", ""},
    };
    for (const auto& [field, written] : cases)
        EXPECT_EQ(csv_field(QString::fromLatin1(field)), QString::fromLatin1(written));
}

TEST_F(TripTexts, CsvFileIsReplacedWhole) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trip.csv"));
    const TExperiment trip(default_parameters(), {{k2206, 5.4f}}, {});
    ASSERT_TRUE(write_trip_csv(path, trip, 0));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), trip_csv(trip, 0));
    QString error;
    // A path inside a directory that does not exist makes the write fail and fills in the error
    // text.
    EXPECT_FALSE(write_trip_csv(dir.filePath(QStringLiteral("none/trip.csv")), trip, 0, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(TemperatureColour, RampFromBlueToOrange) {
    EXPECT_EQ(temperature_colour(-30.0, kSensorInternal), (TRgb{127, 191, 255}));
    // -30 °C lies below the internal sensor's low end and gives the blue end; 40 °C gives the
    // orange end. At 5 °C, x = 40/70: red 127 + 128x ≈ 200.1 and blue 255 − 128x ≈ 181.9 come out
    // as 200 and 181, so channels are cut to whole numbers, not rounded. With the probe, -30 °C is
    // x = 0.5, which gives 191 in both red and blue.
    EXPECT_EQ(temperature_colour(40.0, kSensorInternal), (TRgb{255, 191, 127}));
    // lo = -25/3, span = 70/3: 5 °C is x = 40/70.
    EXPECT_EQ(temperature_colour(5.0, kSensorInternal), (TRgb{200, 191, 181}));
    // With the probe, lo = -35 and span = 10.
    EXPECT_EQ(temperature_colour(-30.0, kSensorExternal), (TRgb{191, 191, 191}));
    // NaN takes the colour of the cold end.
    EXPECT_EQ(temperature_colour(std::nan(""), kSensorInternal), (TRgb{127, 191, 255}));
}

} // namespace
} // namespace qm
