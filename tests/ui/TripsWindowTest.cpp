/*
 * Builds a device from a simulated logger's log, opens the trips window on it and checks, through
 * the window's accessors, the trip selector, summary values, zone grid shading and geometry, chart
 * breaks, PDF and CSV export, and live language switching. Each test makes its own device and
 * window, so no state but the language carries between tests. initTestCase registers the string
 * table and selects English before the first test. Export tests route every dialog through a
 * scripted prompt object that records what the window proposed and replays a prepared answer.
 */
#include "ScriptedPrompts.h"
#include "chart/ChartWidget.h"
#include "report/ValidationKey.h"
#include "settings/Defaults.h"
#include "sim/Scenarios.h"
#include "text/StringTable.h"
#include "text/WindowPlacement.h"
#include "trips/DeviceTrips.h"

#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

namespace qm {

class TripsWindowTest : public QObject {
    Q_OBJECT

private:
    // The demo logger's log, read as the connect sequence would.
    static std::unique_ptr<TDevice> demo_device() {
        // The zero UTC offset keeps the displayed times equal to the logged ones, which is why the
        // summary shows "UTC+0:00".
        auto device = std::make_unique<TDevice>("582947");
        TSimLogger logger(demo_logger_setup("582947"));
        device->info = logger.info();
        device->take_log_image(logger.log_image());
        device->utc_offset = std::chrono::seconds(0);
        return device;
    }

private slots:
    void initTestCase() {
        language_dispatcher().register_table(&shared_strings());
        language_dispatcher().set_active_language(LANG_ENGLISH);
    }

    // Three trips are listed newest first with a valid or broken mark, and opening the window
    // selects the newest one.
    void fillsTheNewestTripAndListsNewestFirst() {
        auto device = demo_device();
        TTripsFrm window(*device);
        window.Show();
        QCOMPARE(window.selector()->count(), 3);
        QVERIFY(window.selector()->itemText(0).startsWith("#3 [v] 07.03.2026 06:00"));
        QVERIFY(window.selector()->itemText(1).startsWith("#2 [x]"));
        QVERIFY(window.selector()->itemText(2).startsWith("#1 [v]"));
        QCOMPARE(window.selected_number(), 3);
        QCOMPARE(window.value_text("Measures"), QString("1440"));
        QCOMPARE(window.value_text("TimeZone"), QString("UTC+0:00"));
        QCOMPARE(window.value_text("Monitor"), QString("OK"));
        QCOMPARE(window.points_view()->model()->rowCount(), 1440);
        QCOMPARE(window.points_view()->model()->index(0, 1).data().toString(), QString("07.03.2026"));
        QCOMPARE(window.info_memo()->toPlainText(), QString("Рейс 3: Великий Новгород — Псков, сыры"));

        // Selecting another trip refills the summary from that trip: its measure count and period
        // differ from trip 3.
        window.select_number(1);
        QCOMPARE(window.value_text("Measures"), QString("144"));
        QCOMPARE(window.value_text("Period"), QString("5m."));
    }

    void shadesBrokenLimitsSilver() {
        auto device = demo_device();
        TTripsFrm window(*device);
        window.Show();
        window.select_number(2);
        QTableWidget* grid = window.zone_grid();
        QCOMPARE(grid->rowCount(), 7);
        // Zone 2 (below -0.5 °C) is resettable with one hour allowed: the 90-minute stay breaks it.
        QCOMPARE(grid->item(1, 6)->text(), QString("1.50h."));
        // Only the broken limit's cell is shaded; the next cell in the row and the same column of
        // the next zone stay unpainted.
        QCOMPARE(grid->item(1, 6)->background().color(), QColor(192, 192, 192));
        QVERIFY(grid->item(1, 5)->background().style() == Qt::NoBrush);
        QVERIFY(grid->item(2, 6)->background().style() == Qt::NoBrush);
    }

    void zoneRowsShareTheGridsHeightWithADoubleHeading() {
        auto device = demo_device();
        TTripsFrm window(*device);
        set_on_screen(window, true);
        window.resize(900, 640);
        window.Show();
        window.select_number(2);
        QTableWidget* grid = window.zone_grid();
        // Two heights are tried, so the layout is checked again after a resize as well as at the
        // first one.
        for (int height : {360, 270}) {
            grid->setFixedHeight(height);
            QCoreApplication::processEvents();
            // The heading takes two rows' worth of height, so the usable height is split into
            // rowCount + 2 shares; with seven rows and a one-pixel frame, 360 gives 358 / 9 = 39
            // per row and a 78-pixel heading.
            const int row = (height - 2 * grid->frameWidth()) / (grid->rowCount() + 2);
            for (int i = 0; i < grid->rowCount(); ++i)
                QCOMPARE(grid->rowHeight(i), row);
            QCOMPARE(grid->horizontalHeader()->height(), 2 * row);
            // Every zone row is in view.
            QVERIFY(grid->visualItemRect(grid->item(grid->rowCount() - 1, 0)).bottom() <
                    grid->viewport()->height());
        }
    }

    void chartBreaksOnlyBeyondTwiceTheLongestGap() {
        // Eleven and ten minutes bracket the threshold, so a rule that is off by a minute fails
        // one of the two cases.
        for (const auto& [gap_minutes, breaks] : {std::pair{11, true}, std::pair{10, false}}) {
            TDevice device("582947");
            // Times are in seconds; the second point lies gap_minutes * 60 seconds after the
            // first.
            const point_vector_t points{{6000, 5.0f}, {6000 + uint32_t(gap_minutes) * 60, 5.5f}};
            device.trips.push_back(std::make_unique<TExperiment>(default_parameters(), points, ""));
            TTripsFrm window(device);
            window.Show();
            const auto& chart = window.chart()->chart().points;
            // A null chart point is where the line is broken.
            const bool has_gap =
                std::any_of(chart.begin(), chart.end(), [](const TChartPoint& p) { return p.null; });
            QCOMPARE(has_gap, breaks);
        }
    }

    void exportsThePdfThroughTheSaveDialogAndOpensIt() {
        QTemporaryDir dir;
        test::TScriptedPrompts prompts;
        auto device = demo_device();
        TTripsFrm window(*device);
        window.Show();

        prompts.save_answer = dir.filePath("chosen.pdf");
        QVERIFY(window.ExportPdf(REPORT_FULL));
        // The proposed name ends in the selected trip's number, here 03 for trip 3.
        QCOMPARE(prompts.proposed_names, QStringList{"240042-03"});
        QCOMPARE(prompts.filters, QStringList{"Portable Document Format (*.PDF)|*.PDF"});
        QCOMPARE(prompts.opened, QStringList{prompts.save_answer});
        QFile file(prompts.save_answer);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray pdf = file.readAll();
        // The saved bytes are read back and must carry a valid validation key, so the file holds a
        // complete report.
        QCOMPARE(verify_validation_key(
                     std::span(reinterpret_cast<const uint8_t*>(pdf.constData()), std::size_t(pdf.size()))),
                 TValidation::Valid);

        prompts.save_answer.clear(); // cancelled: nothing is written or opened
        QVERIFY(!window.ExportPdf(REPORT_SUMMARY));
        // The count still holds only the first export's file.
        QCOMPARE(prompts.opened.size(), 1);

        // The subfolder does not exist inside the temporary folder, so the write fails: one error
        // is shown and no file is left behind.
        prompts.save_answer = dir.filePath("missing/report.pdf");
        QVERIFY(!window.ExportPdf(REPORT_SUMMARY));
        QCOMPARE(prompts.errors.size(), 1);
        QVERIFY(!QFile::exists(prompts.save_answer));
    }

    void exportsTheCsvOfTheSelectedTrip() {
        QTemporaryDir dir;
        test::TScriptedPrompts prompts;
        auto device = demo_device();
        TTripsFrm window(*device);
        window.Show();
        window.select_number(1);
        prompts.save_answer = dir.filePath("trip.csv");
        QVERIFY(window.ExportCsv());
        QCOMPARE(prompts.proposed_names, QStringList{"240042-01"});
        QCOMPARE(prompts.filters, QStringList{"Comma-Separated Values (*.CSV)|*.CSV"});
        QFile file(prompts.save_answer);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The count of line ends equals trip 1's 144 measures checked in the first test.
        QCOMPARE(file.readAll().count("\r\n"), 144);
    }

    void languageSwitchRecaptionsTheOpenWindow() {
        auto device = demo_device();
        TTripsFrm window(*device);
        window.Show();
        QCOMPARE(window.windowTitle(), QString("Trips - 0042"));
        // The window is already open, so the title, headings and values must change without
        // reopening it.
        language_dispatcher().set_active_language(LANG_RUSSIAN);
        QCOMPARE(window.windowTitle(), QString("Перевозки - 0042"));
        QCOMPARE(window.zone_grid()->horizontalHeaderItem(1)->text(), QString("Диапазон"));
        // The summary's values switch with the headings, for the trip on the screen.
        window.select_number(1);
        QCOMPARE(window.value_text("Period"), QString("5м."));
        // English is set back so that any later test sees the language initTestCase chose.
        language_dispatcher().set_active_language(LANG_ENGLISH);
        QCOMPARE(window.zone_grid()->horizontalHeaderItem(1)->text(), QString("Zone span"));
        QCOMPARE(window.value_text("Period"), QString("5m."));
        // Switching the language keeps the selected trip.
        QCOMPARE(window.selected_number(), 1);
    }
};

} // namespace qm

QTEST_MAIN(qm::TripsWindowTest)
#include "TripsWindowTest.moc"
