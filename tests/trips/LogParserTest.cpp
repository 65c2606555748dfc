/*
 * Tests how a logger's log image decodes into trips, log text, fault and settings. Most tests
 * chain settings, text, start, sample and fault records on a TLogImageBuilder, read the image back
 * through decode_log_image, and compare point times, periods and texts. The cases fix the parser's
 * choices for records that carry no meaning, that run past the image, or that come before any
 * start. A seeded random run checks that arbitrary bytes still give well-formed trips.
 */
#include "trips/LogParser.h"

#include "settings/Defaults.h"
#include "sim/LogImageBuilder.h"
#include "trips/LogFormat.h"

#include <gtest/gtest.h>
#include <random>

namespace qm {
namespace {

// Every image gets the same default identity block, so record offsets such as the 16 + 1 checked
// below are the same in each test.
TLogContents decode(const TLogImageBuilder& log) {
    return decode_log_image(log.image(TIdentityBlock{}));
}

// Reduces a trip to its point times, so a whole expected list can be compared with one EXPECT_EQ.
std::vector<uint32_t> times(const TExperiment& trip) {
    std::vector<uint32_t> result;
    for (const point_t& p : trip.points)
        result.push_back(p.time);
    return result;
}

// Default parameters with only the period changed. The period counts in minutes, as the expected
// times below show: period 2 puts two points 120 s apart.
TParameters with_period(uint8_t period) {
    TParameters p = default_parameters();
    p.period = period;
    return p;
}

TEST(SampleWord, StepAndTemperature) {
    struct Case {
        uint16_t word;
        int step;
        float celsius;
    };
    // Each word must decode to the given step and temperature, and encoding that pair must give
    // the word back. The cases cover minus and plus one degree and the two ends of the range,
    // 127.9375 and -128.0.
    for (const Case c : {Case{0x1FF0, 1, -1.0f}, Case{0x1010, 1, 1.0f}, Case{0x07FF, 0, 127.9375f},
                         Case{0x0800, 0, -128.0f}}) {
        EXPECT_EQ(sample_step(c.word), c.step) << std::hex << c.word;
        EXPECT_EQ(sample_temperature(c.word), c.celsius) << std::hex << c.word;
        EXPECT_EQ(sample_word(c.step, c.celsius), c.word);
    }
}

TEST(LogParser, EmptyLogs) {
    // Three images with no usable records: the identity block alone, the identity block with six
    // more bytes, and five bytes, which is fewer than an identity block. Each must decode to no
    // trips, no text, fault code 0 and no settings offset.
    const std::vector<uint8_t> identity_only(16, 0);
    std::vector<uint8_t> erased(16, 0);
    erased.insert(erased.end(), {0xFF, 0x02, 0, 0, 0, 0});
    for (const auto& image : {identity_only, erased, std::vector<uint8_t>(5, 0)}) {
        const TLogContents contents = decode_log_image(image);
        EXPECT_TRUE(contents.trips.empty());
        EXPECT_TRUE(contents.log_text.isEmpty());
        EXPECT_EQ(contents.fault_code, 0);
        EXPECT_FALSE(contents.first_log_settings.has_value());
    }
}

TEST(LogParser, PointTimes) {
    struct Case {
        const char* what;
        uint32_t start;
        std::vector<int> steps;
        std::vector<uint32_t> expected;
    };
    // All cases use period 1 (60 s). A start on a whole minute is kept as it is. For 1444860030,
    // which is 30 s past a minute, step 0 keeps the start, but step 1 lands on the next whole
    // minute 1444860060 plus 60 s, which is 1444860120. A first step of 2 gives 1444860060 + 120 =
    // 1444860180.
    const Case cases[] = {
        {"whole minutes", 1444860000, {0, 1, 1}, {1444860000, 1444860060, 1444860120}},
        {"a start between minutes, step 0 keeps it", 1444860030, {0, 1}, {1444860030, 1444860120}},
        {"a first step of 2", 1444860030, {2}, {1444860180}},
        {"step 0 repeats the time", 1444860000, {0, 1, 0}, {1444860000, 1444860060, 1444860060}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint16_t> words;
        for (int step : c.steps)
            words.push_back(sample_word(step, 5.0));
        TLogImageBuilder log;
        log.settings(with_period(1)).text("trip").start(c.start).samples(words);
        const TLogContents contents = decode(log);
        ASSERT_EQ(contents.trips.size(), 1u);
        EXPECT_EQ(times(*contents.trips[0]), c.expected);
    }
}

// Two trips, each preceded by its own settings record. A trip takes the period of the last
// settings written before its start: 120 s between points with period 2, 300 s with period 5. Text
// after the last trip becomes the log's own text, not a trip's.
TEST(LogParser, TripsTakeTheSettingsBeforeTheirStart) {
    TLogImageBuilder log;
    log.settings(with_period(2)).text("first").start(1000020).temperatures(std::vector<double>{1, 2});
    log.settings(with_period(5)).text("second").start(2000040).temperatures(std::vector<double>{3, 4});
    log.text("after");
    const TLogContents contents = decode(log);

    ASSERT_EQ(contents.trips.size(), 2u);
    EXPECT_EQ(contents.trips[0]->period, 2);
    EXPECT_EQ(times(*contents.trips[0]), (std::vector<uint32_t>{1000020, 1000140}));
    EXPECT_EQ(contents.trips[0]->info_text, QByteArray("first"));
    EXPECT_EQ(contents.trips[1]->period, 5);
    EXPECT_EQ(times(*contents.trips[1]), (std::vector<uint32_t>{2000040, 2000340}));
    EXPECT_EQ(contents.trips[1]->info_text, QByteArray("second"));
    EXPECT_EQ(contents.log_text, QByteArray("after"));
    EXPECT_EQ(contents.last_settings->period, 5);
    // The identity block is 16 bytes and the record header 1 byte, so the first settings record's
    // data begin at offset 17.
    EXPECT_EQ(contents.first_log_settings, std::size_t{16 + 1}) << "the record's bytes, behind its header";
}

// A time fault inside the first trip and a memory fault after it leave the trip open, so the point
// written after the time fault is its third. Of the three faults, only the battery fault at 6100,
// the last in the image, is reported.
TEST(LogParser, FaultsDoNotEndATripAndTheLastOneWins) {
    TLogImageBuilder log;
    log.settings(default_parameters()).start(600).temperatures(std::vector<double>{1, 2});
    log.fault(LOG_TIME_FAULT, 700).temperatures(std::vector<double>{3}, 1);
    log.fault(LOG_MEMORY_FAULT, 800);
    log.settings(default_parameters()).start(6000).temperatures(std::vector<double>{4});
    log.fault(LOG_BATTERY_FAULT, 6100);
    const TLogContents contents = decode(log);
    ASSERT_EQ(contents.trips.size(), 2u);
    EXPECT_EQ(contents.trips[0]->points.size(), 3u);
    EXPECT_EQ(contents.fault_code, 1);
    EXPECT_EQ(contents.fault_time, 6100u);
}

TEST(LogParser, TextPieces) {
    // In a lone piece, only the bytes after its zeros count: ABC behind 29 zeros gives "ABC", and
    // an all-zero piece gives nothing. A piece that follows one that gave text is taken whole, so
    // abc then letters gives "ABC" plus all 32 letters.
    TTextPiece abc{};
    abc[29] = 'A';
    abc[30] = 'B';
    abc[31] = 'C';
    TTextPiece letters;
    for (std::size_t i = 0; i < letters.size(); ++i)
        letters[i] = uint8_t('a' + i % 26);
    TTextPiece zeros{};
    const QByteArray all_letters(reinterpret_cast<const char*>(letters.data()), 32);

    struct Case {
        std::vector<TTextPiece> pieces;
        QByteArray text;
    };
    const Case cases[] = {
        {{abc}, "ABC"},
        {{zeros}, ""},
        {{abc, letters}, "ABC" + all_letters},
        {{letters}, ""}, // no zero byte at all: nothing is kept
    };
    for (const Case& c : cases) {
        TLogImageBuilder log;
        for (const TTextPiece& piece : c.pieces)
            log.text_piece(piece);
        EXPECT_EQ(decode(log).log_text, c.text);
    }
    // What WriteText cuts is what the parser puts together again.
    TLogImageBuilder log;
    // 70 bytes is more than two 32-byte pieces, so this round trip crosses piece boundaries.
    const QByteArray long_text = QByteArray("0123456789").repeated(7);
    log.text(long_text);
    EXPECT_EQ(decode(log).log_text, long_text);
}

// A start followed at once by a settings record stops decoding there. Neither the start at 1200
// nor the trip begun at 1800 yields a trip, so only the trip at 600 is returned.
TEST(LogParser, SettingsRightAfterAStartEndsTheList) {
    TLogImageBuilder log;
    log.settings(default_parameters()).start(600).temperatures(std::vector<double>{1});
    log.start(1200).settings(default_parameters()).start(1800).temperatures(std::vector<double>{2});
    EXPECT_EQ(decode(log).trips.size(), 1u);
}

TEST(LogParser, ChoicesForRecordsWithoutMeaning) {
    {
        SCOPED_TRACE("samples before any start have no time base and are left out");
        TLogImageBuilder log;
        log.settings(default_parameters()).temperatures(std::vector<double>{9, 9});
        log.start(600).temperatures(std::vector<double>{1});
        const TLogContents contents = decode(log);
        ASSERT_EQ(contents.trips.size(), 1u);
        EXPECT_EQ(contents.trips[0]->points.size(), 1u);
    }
    {
        SCOPED_TRACE("a record of kind 7 ends the log, keeping the trip in progress");
        TLogImageBuilder log;
        log.settings(default_parameters()).start(600).temperatures(std::vector<double>{1, 2});
        log.raw(std::vector<uint8_t>{log_header(LOG_UNDEFINED, 1), 0x00});
        log.start(1200).temperatures(std::vector<double>{3});
        const TLogContents contents = decode(log);
        ASSERT_EQ(contents.trips.size(), 1u);
        EXPECT_EQ(contents.trips[0]->points.size(), 2u);
    }
    {
        SCOPED_TRACE("records with count 0 are skipped by their kind");
        TLogImageBuilder log;
        // A settings record with count 0 does not replace the period 3 set before it. The
        // zero-count samples and time fault records add no point and no fault. The two samples
        // after start 600 therefore land 180 s apart, at 600 and 780.
        log.settings(with_period(3)).raw(std::vector<uint8_t>{log_header(LOG_SETTINGS, 0)});
        log.start(600).raw(std::vector<uint8_t>{log_header(LOG_SAMPLES, 0), log_header(LOG_TIME_FAULT, 0)});
        log.temperatures(std::vector<double>{1, 2});
        const TLogContents contents = decode(log);
        ASSERT_EQ(contents.trips.size(), 1u);
        EXPECT_EQ(contents.trips[0]->period, 3);
        EXPECT_EQ(contents.fault_code, 0);
        EXPECT_EQ(times(*contents.trips[0]), (std::vector<uint32_t>{600, 780}));
    }
    {
        SCOPED_TRACE("samples while no settings were seen run at the built-in period");
        TLogImageBuilder log;
        // With no settings record seen, the built-in period puts the points 60 s apart, and the
        // trip's settings equal default_parameters().
        log.start(600).temperatures(std::vector<double>{1, 2});
        const TLogContents contents = decode(log);
        ASSERT_EQ(contents.trips.size(), 1u);
        EXPECT_EQ(times(*contents.trips[0]), (std::vector<uint32_t>{600, 660}));
        EXPECT_EQ(contents.trips[0]->settings(), default_parameters());
    }
}

TEST(LogParser, RecordRunningPastTheEndIsSkipped) {
    TLogImageBuilder log;
    log.settings(default_parameters()).start(600).temperatures(std::vector<double>{1, 2});
    // The header claims 5 samples, but only two sample words follow before the image ends. The
    // whole record is dropped, not just its missing part, so the trip keeps its 2 points.
    log.raw(std::vector<uint8_t>{log_header(LOG_SAMPLES, 5), 0x10, 0x10});
    const TLogContents contents = decode(log);
    ASSERT_EQ(contents.trips.size(), 1u);
    EXPECT_EQ(contents.trips[0]->points.size(), 2u);
}

TEST(LogParser, ArbitraryBytesNeverReadOutsideTheImage) {
    // Under the sanitizers any read past the image fails the run; here every outcome must be sane.
    std::mt19937 random(20261215);
    // The fixed seed gives the same 2000 images on every run, so a failure can be reproduced. Each
    // image is 16 to 615 random bytes, never shorter than an identity block.
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> image(16 + random() % 600);
        for (uint8_t& b : image)
            b = uint8_t(random());
        const TLogContents contents = decode_log_image(image);
        // Any trip decoded from such bytes must hold a point, and each dwell's last_index must
        // fall inside that trip's points.
        for (const auto& trip : contents.trips) {
            EXPECT_FALSE(trip->points.empty());
            for (const zone_dwell_t& d : trip->dwells)
                EXPECT_LT(d.last_index, trip->points.size());
        }
    }
}

} // namespace
} // namespace qm
