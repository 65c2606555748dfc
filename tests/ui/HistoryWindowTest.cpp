// The History window on an archive of its own: filters, ordering, a trip opened, exports, the audit trail
// and its verification.
#include "ScriptedPrompts.h"
#include "archive/Archive.h"
#include "archive/HistoryFrm.h"
#include "report/ReportBuilder.h"
#include "report/ValidationKey.h"
#include "sim/Scenarios.h"
#include "text/StringTable.h"
#include "trips/DeviceTrips.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

namespace qm {

class HistoryWindowTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    TArchiveLocation location_;
    QByteArray kept_pdf_;

    static std::unique_ptr<TDevice> demo_device() {
        auto device = std::make_unique<TDevice>("582947");
        TSimLogger logger(demo_logger_setup("582947"));
        device->info = logger.info();
        device->take_log_image(logger.log_image());
        device->utc_offset = std::chrono::seconds(0);
        return device;
    }

    static QStringList column(const QTableView* view, int column) {
        QStringList texts;
        for (int row = 0; row < view->model()->rowCount(); ++row)
            texts << view->model()->index(row, column).data().toString();
        return texts;
    }

private slots:
    void initTestCase() {
        language_dispatcher().register_table(&shared_strings());
        language_dispatcher().set_active_language(LANG_ENGLISH);
        // The demo logger read and reported, and a rack logger read.
        location_.sqlite_path = dir_.filePath("archive.sqlite");
        TArchive archive(location_);
        QString error;
        QVERIFY2(archive.open(&error), qPrintable(error));
        const auto demo = demo_device();
        QVERIFY(archive.store(reading_of(*demo, "tray"), &error));
        const std::vector<uint8_t> pdf = build_trip_report(*demo, 2, REPORT_FULL, &error);
        kept_pdf_ = QByteArray(reinterpret_cast<const char*>(pdf.data()), qsizetype(pdf.size()));
        QVERIFY(archive.store(report_of(*demo, 2, REPORT_FULL, pdf, "tray"), &error));
        TDevice rack("582947");
        TSimLogger logger(rack_logger_setup("582947", 1));
        rack.info = logger.info();
        rack.take_log_image(logger.log_image());
        QVERIFY(archive.store(reading_of(rack, "station"), &error));
        QVERIFY(archive.store(
            change_of("0042", "reset", {{"thermo-monitor", "VIOLATION", "RESET"}}, "reviewed", true, "tray"),
            &error));
    }

    void listsFiltersAndOrdersInTheDatabase() {
        THistoryFrm window(location_, "582947");
        QVERIFY(window.Refresh());
        QTableView* trips = window.trips_view();
        QCOMPARE(trips->model()->rowCount(), 4);
        QCOMPARE(column(trips, 0), (QStringList{"0042", "0042", "0042", "9001"})); // newest start first

        window.serial_filter()->setText("0042");
        emit window.serial_filter()->editingFinished();
        QCOMPARE(column(trips, 1), (QStringList{"3", "2", "1"}));

        window.violated_filter()->setChecked(true);
        QCOMPARE(column(trips, 1), QStringList{"2"});
        QCOMPARE(trips->model()->index(0, 5).data().toString(), QString("VIOLATION"));
        QCOMPARE(trips->model()->index(0, 5).data(Qt::ForegroundRole).value<QColor>(), QColor(192, 0, 0));

        window.violated_filter()->setChecked(false);
        window.since_filter()->setDate(QDate(2026, 3, 4)); // trips that end on or after it
        window.until_filter()->setDate(QDate(2026, 3, 4)); // and start on it at the latest
        QCOMPARE(column(trips, 1), QStringList{"2"});

        window.since_filter()->setDate(window.since_filter()->minimumDate());
        window.until_filter()->setDate(window.until_filter()->minimumDate());
        trips->horizontalHeader()->setSortIndicator(7, Qt::AscendingOrder); // by the highest temperature
        QCOMPARE(column(trips, 7), (QStringList{"5.8", "6.2", "6.9"}));
    }

    void opensATripAndExportsIt() {
        test::TScriptedPrompts prompts;
        THistoryFrm window(location_, "582947");
        QVERIFY(window.Refresh());
        window.serial_filter()->setText("0042");
        emit window.serial_filter()->editingFinished();
        TTripsFrm* opened = window.OpenTrip(1); // trip 2
        QVERIFY(opened != nullptr);
        QCOMPARE(opened->selected_number(), 2);
        QCOMPARE(opened->value_text("Measures"), QString("240"));

        window.trips_view()->selectRow(1);
        prompts.save_answer = dir_.filePath("kept.pdf");
        QVERIFY(window.ExportPdf(true));
        QFile kept(prompts.save_answer);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), kept_pdf_);
        QCOMPARE(prompts.proposed_names.back(), QString("240042-02"));

        prompts.save_answer = dir_.filePath("again.pdf");
        QVERIFY(window.ExportPdf(false));
        QFile again(prompts.save_answer);
        QVERIFY(again.open(QIODevice::ReadOnly));
        const QByteArray bytes = again.readAll();
        QCOMPARE(verify_validation_key(std::span(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                                 std::size_t(bytes.size()))),
                 TValidation::Valid);

        prompts.save_answer = dir_.filePath("trip.csv");
        QVERIFY(window.ExportCsv());
        QFile csv(prompts.save_answer);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QCOMPARE(csv.readAll().count("\r\n"), 240);

        window.trips_view()->selectRow(0); // trip 3: no report was handed out
        QVERIFY(!window.ExportPdf(true));
        QCOMPARE(prompts.errors.back(), QString("No report of this trip was handed out."));
    }

    // Only a report written where the person chose is handed out: a save dialog cancelled is not, nor a
    // report made again from the archive, nor the kept one saved once more.
    void handsOutOnlyWhatIsWrittenWhereAsked() {
        std::vector<QString> handed_out;
        set_report_observer([&](const TDevice&, int, int, std::span<const uint8_t>,
                                const QString& destination) { handed_out.push_back(destination); });
        test::TScriptedPrompts prompts;
        const auto demo = demo_device();
        {
            TTripsFrm trips(*demo);
            trips.Show();
            prompts.save_answer.clear(); // cancelled
            QVERIFY(!trips.ExportPdf(REPORT_FULL));
            QVERIFY(handed_out.empty());
            prompts.save_answer = dir_.filePath("handed.pdf");
            QVERIFY(trips.ExportPdf(REPORT_FULL));
            QCOMPARE(handed_out, std::vector<QString>{prompts.save_answer});
        }
        THistoryFrm window(location_, "582947");
        QVERIFY(window.Refresh());
        window.serial_filter()->setText("0042");
        emit window.serial_filter()->editingFinished();
        window.trips_view()->selectRow(1);
        for (bool as_handed_out : {false, true}) {
            prompts.save_answer = dir_.filePath("history.pdf");
            QVERIFY(window.ExportPdf(as_handed_out));
        }
        QCOMPARE(handed_out.size(), std::size_t(1));
        set_report_observer({});
    }

    void showsTheAuditTrailAndVerifiesIt() {
        THistoryFrm window(location_, "582947");
        QVERIFY(window.Refresh());
        QTableView* audit = window.audit_view();
        QCOMPARE(column(audit, 4).front(), QString("reset"));
        QCOMPARE(column(audit, 8).front(), QString("reviewed"));
        QCOMPARE(audit->model()->rowCount(),
                 5); // the reset, the rack's reading, the report, the demo's reading, the migration

        window.Verify();
        QTRY_VERIFY(window.verify_result()->text().startsWith("The archive is intact: 5 entries"));

        language_dispatcher().set_active_language(LANG_RUSSIAN);
        QCOMPARE(window.tabs()->tabText(0), QString("Перевозки"));
        QCOMPARE(audit->model()->headerData(8, Qt::Horizontal).toString(), QString("Причина"));
        language_dispatcher().set_active_language(LANG_ENGLISH);
    }

    void saysWhereTheArchiveDoesNotHold() {
        QTemporaryDir dir;
        QVERIFY(QFile::copy(location_.sqlite_path, dir.filePath("copy.sqlite")));
        TArchiveLocation copy;
        copy.sqlite_path = dir.filePath("copy.sqlite");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "tamper");
            db.setDatabaseName(copy.sqlite_path);
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec("UPDATE trip SET t_min = -30 WHERE number = 2"));
            db.close();
        }
        QSqlDatabase::removeDatabase("tamper");
        THistoryFrm window(copy, "582947");
        QVERIFY(window.Refresh());
        window.tabs()->setCurrentIndex(1);
        window.Verify();
        QTRY_VERIFY(window.verify_result()->text().startsWith("The archive does not hold: entry"));
    }
};

} // namespace qm

QTEST_MAIN(qm::HistoryWindowTest)
#include "HistoryWindowTest.moc"
