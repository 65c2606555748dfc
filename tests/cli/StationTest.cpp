// The station reads a rack of loggers at once and writes each report as soon as it is ready.
#include "Station.h"

#include "SimLink.h"
#include "report/ReportBuilder.h"
#include "report/ValidationKey.h"
#include "sim/Scenarios.h"
#include "text/StringTable.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qm {
namespace {

using test::pump_until;

// A file that can't be opened reads as an empty array, so a missing report fails the isEmpty check
// instead of throwing.
QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A report's bytes without what differs from one build to the next: its creation time and its key.
QByteArray comparable(QByteArray pdf) {
    // Built once and kept; each match runs to the first closing parenthesis, so the entry's value
    // goes with its key. The Latin-1 round trip maps byte to char and back, so every byte outside
    // a match is kept as it was.
    static const QRegularExpression moments("/CreationDate \\(D:[^)]*\\)|/(Keywords|Validkey) \\([^)]*\\)");
    return QString::fromLatin1(pdf).replace(moments, QString()).toLatin1();
}

// Only the name differs between rack loggers, 7000 + n, so n = 1 gives "7001", which the
// pulled-out test looks for at the start of a line.
TSimLoggerSetup rack_logger(int n) {
    TSimLoggerSetup setup = demo_logger_setup(test::kPassword);
    setup.name = QByteArray::number(7000 + n);
    return setup;
}

class Station : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher.register_table(&shared_strings());
        dispatcher.set_active_language(LANG_ENGLISH);
        options.out = QDir(dir.path());
        options.variant = REPORT_FULL;
        options.default_password = test::kPassword;
        // 3 * 3600 = 10800 seconds; the first test gives the same offset to the logger it reads
        // alone, so both reports carry the same local times.
        options.utc_offset = 3 * 3600;
    }
    void TearDown() override { dispatcher.unregister_table(&shared_strings()); }

    QTemporaryDir dir;
    TLangDispatcher dispatcher;
    TStation::TOptions options;
    // Every line the station hands to its callback, in the order given.
    std::vector<QString> lines;
};

TEST_F(Station, ARackOfThreeGivesTheReportsThatAreMadeOneByOne) {
    auto bus = std::make_shared<TSimBus>();
    for (int n = 0; n < 3; ++n)
        bus->plug(std::make_shared<TSimLogger>(rack_logger(n)), sim_usb_serial(700 + n));
    {
        // The station is scoped to this block so it is gone before the files are read; the test
        // stops if done() has not reached 3 within the limit given to pump_until.
        TStation station(bus, options, [&](const QString& line) { lines.push_back(line); });
        station.start();
        ASSERT_TRUE(pump_until([&] { return station.done() == 3; }, 30000));
    }
    for (int n = 0; n < 3; ++n) {
        // The same logger read alone, as `report` reads it.
        test::TSimLink alone(rack_logger(n));
        ASSERT_TRUE(alone.connect());
        const std::unique_ptr<TDeviceUSB> device = alone.connected_device();
        ASSERT_TRUE(device);
        device->utc_offset = std::chrono::seconds(*options.utc_offset);
        // The trip count is used as the trip to report, so with one trip this reports trip 1.
        const int trip = int(device->trips.size());
        QString error;
        const std::vector<uint8_t> one = build_trip_report(*device, trip, REPORT_FULL, &error);
        ASSERT_FALSE(one.empty()) << error.toStdString();

        // The station's file must carry report_number of the same device and trip; a different
        // name shows up as an empty read.
        const QString path = dir.filePath(report_number(*device, trip) + ".pdf");
        const QByteArray written = read_all(path);
        ASSERT_FALSE(written.isEmpty()) << path.toStdString();
        EXPECT_EQ(verify_validation_key(std::vector<uint8_t>(written.begin(), written.end())),
                  TValidation::Valid);
        // Checked after the key was verified above, since comparable() removes the key along with
        // the creation date.
        EXPECT_EQ(comparable(written),
                  comparable(QByteArray(reinterpret_cast<const char*>(one.data()), qsizetype(one.size()))));
        // Each written report is announced exactly once, by a line ending in its path.
        EXPECT_EQ(
            std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.endsWith(path); }), 1);
    }
}

TEST_F(Station, ALoggerPulledOutMidReadLeavesTheOthersWhole) {
    auto bus = std::make_shared<TSimBus>();
    TSimLinkFaults pulled;
    // Only logger n == 1, named "7001", gets this fault; the other two are plugged without faults.
    pulled.unplug_after_reports = 40; // a few kilobytes into its log
    for (int n = 0; n < 3; ++n)
        bus->plug(std::make_shared<TSimLogger>(rack_logger(n)), sim_usb_serial(710 + n),
                  n == 1 ? pulled : TSimLinkFaults{});
    {
        TStation station(bus, options, [&](const QString& line) { lines.push_back(line); });
        station.start();
        ASSERT_TRUE(pump_until([&] { return station.done() == 3; }, 30000));
    }
    // One line per logger, the pulled one included.
    ASSERT_EQ(lines.size(), 3u);
    int written = 0;
    for (const QString& line : lines) {
        if (line.startsWith("7001")) {
            EXPECT_TRUE(line.contains("pulled out while it was read")) << line.toStdString();
            continue;
        }
        // Lines for written reports carry the path after the first ": "; section takes everything
        // from there to the end.
        const QString path = line.section(": ", 1);
        const QByteArray pdf = read_all(path);
        EXPECT_EQ(verify_validation_key(std::vector<uint8_t>(pdf.begin(), pdf.end())), TValidation::Valid)
            << line.toStdString();
        ++written;
    }
    EXPECT_EQ(written, 2);
}

} // namespace
} // namespace qm
