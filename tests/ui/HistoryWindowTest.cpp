// The History window on an archive of its own: filters, ordering, a trip opened, exports, the audit trail
// and its verification.
#include "ScriptedPrompts.h"
#include "archive/Archive.h"
#include "archive/AuditTexts.h"
#include "archive/DateFilterEdit.h"
#include "archive/HistoryFrm.h"
#include "report/ReportBuilder.h"
#include "report/ValidationKey.h"
#include "sim/Scenarios.h"
#include "text/StringTable.h"
#include "trips/DeviceTrips.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace qm {

// The tests share one archive that initTestCase fills once, and several of them expect its exact
// counts. The two tests that change the database directly work on copies of it.
class HistoryWindowTest : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object, so the archive and the exported files stay on disk across
    // all tests.
    QTemporaryDir dir_;
    // Points at archive.sqlite in dir_. It is set in initTestCase and passed to each THistoryFrm
    // that is not on a copy.
    TArchiveLocation location_;
    // Holds the bytes of the trip 2 report stored in the archive. The exported kept PDF is
    // compared with it byte for byte.
    QByteArray kept_pdf_;

    // Builds a device from the demo logger's info and log image without any link. The offset is
    // zero, so device local time equals UTC.
    static std::unique_ptr<TDevice> demo_device() {
        auto device = std::make_unique<TDevice>("582947");
        TSimLogger logger(demo_logger_setup("582947"));
        device->info = logger.info();
        device->take_log_image(logger.log_image());
        device->utc_offset = std::chrono::seconds(0);
        return device;
    }

    // Collects the display text of one column from top to bottom, in the model's order after
    // filters and sorting.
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
        // The archive gets a reading of the demo logger, its trip 2 report, a reading of a rack
        // logger and a reset for serial 0042. The row and entry counts expected below are built on
        // these.
        QVERIFY(archive.store(reading_of(*demo, "tray"), &error));
        const std::vector<uint8_t> pdf = build_trip_report(*demo, 2, REPORT_FULL, &error);
        // The report is built once and kept both in the archive and in kept_pdf_, so the kept
        // export can be compared with the exact bytes stored.
        kept_pdf_ = QByteArray(reinterpret_cast<const char*>(pdf.data()), qsizetype(pdf.size()));
        QVERIFY(archive.store(report_of(*demo, 2, REPORT_FULL, pdf, "tray"), &error));
        TDevice rack("582947");
        TSimLogger logger(rack_logger_setup("582947", 1));
        rack.info = logger.info();
        rack.take_log_image(logger.log_image());
        QVERIFY(archive.store(reading_of(rack, "station"), &error));
        // Stored last, with the reason "reviewed" and accepted set to true, this reset is the
        // newest audit entry and leads the audit list.
        QVERIFY(archive.store(
            change_of("0042", "reset", {{"thermo-monitor", "VIOLATION", "RESET"}}, "reviewed", true, "tray"),
            &error));
    }

    void listsFiltersAndOrdersInTheDatabase() {
        THistoryFrm window(location_, "582947");
        QVERIFY(window.Refresh());
        QTableView* trips = window.trips_view();
        QCOMPARE(trips->model()->rowCount(), 4);
        // Four trips: three of 0042 and one of 9001, from the rack reading.
        QCOMPARE(column(trips, 0), (QStringList{"0042", "0042", "0042", "9001"})); // newest start first

        window.serial_filter()->setText("0042");
        // setText does not emit editingFinished, so the signal is emitted by hand to apply the
        // serial filter.
        emit window.serial_filter()->editingFinished();
        QCOMPARE(column(trips, 1), (QStringList{"3", "2", "1"}));

        window.violated_filter()->setChecked(true);
        // Only trip 2 had a violation. Its state cell is drawn in RGB 192, 0, 0.
        QCOMPARE(column(trips, 1), QStringList{"2"});
        QCOMPARE(trips->model()->index(0, 5).data().toString(), QString("VIOLATION"));
        QCOMPARE(trips->model()->index(0, 5).data(Qt::ForegroundRole).value<QColor>(), QColor(192, 0, 0));

        window.violated_filter()->setChecked(false);
        window.since_filter()->setDate(QDate(2026, 3, 4)); // trips that end on or after it
        window.until_filter()->setDate(QDate(2026, 3, 4)); // and start on it at the latest
        QCOMPARE(column(trips, 1), QStringList{"2"});

        // Setting both edits back to their minimum date removes the date filters. With the serial
        // filter still 0042, sorting column 7 ascending lists the three trips by highest
        // temperature.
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
        // Row indexes follow the filtered list. With the newest first, the rows hold trips 3, 2
        // and 1, so row 1 is trip 2.
        TTripsFrm* opened = window.OpenTrip(1); // trip 2
        QVERIFY(opened != nullptr);
        QCOMPARE(opened->selected_number(), 2);
        QCOMPARE(opened->value_text("Measures"), QString("240"));

        window.trips_view()->selectRow(1);
        prompts.save_answer = dir_.filePath("kept.pdf");
        // ExportPdf(true) writes the report kept in the archive, so the file equals kept_pdf_. The
        // proposed file name is checked as well.
        QVERIFY(window.ExportPdf(true));
        QFile kept(prompts.save_answer);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), kept_pdf_);
        QCOMPARE(prompts.proposed_names.back(), QString("240042-02"));

        prompts.save_answer = dir_.filePath("again.pdf");
        // ExportPdf(false) makes the report again from the archived data, and the new file still
        // passes the validation-key check.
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
        // The CSV ends 240 lines with CRLF, matching the 240 measures of trip 2.
        QCOMPARE(csv.readAll().count("\r\n"), 240);

        window.trips_view()->selectRow(0); // trip 3: no report was handed out
        QVERIFY(!window.ExportPdf(true));
        QCOMPARE(prompts.errors.back(), QString("No report of this trip was handed out."));
    }

    // Only a report written where the person chose is handed out: a save dialog cancelled is not, nor a
    // report made again from the archive, nor the kept one saved once more.
    void handsOutOnlyWhatIsWrittenWhereAsked() {
        std::vector<QString> handed_out;
        // The observer records the destination of each report handed out. It is reset to empty at
        // the end so that later tests run without it.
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
            // With a path chosen, the export writes the file and the observer sees exactly that
            // path.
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
        // Columns 4 and 8 are the action and the reason.
        QCOMPARE(column(audit, 4).front(), QString("reset"));
        QCOMPARE(column(audit, 8).front(), QString("reviewed"));
        // Readings are left out until asked for: the reset, the report, the three migrations.
        QCOMPARE(column(audit, 4),
                 (QStringList{"reset", "report", "archive upgrade", "archive upgrade", "archive upgrade"}));
        // Selecting the entry whose data is a null QString shows every action, readings included.
        window.action_filter()->setCurrentIndex(window.action_filter()->findData(QString()));
        QCOMPARE(audit->model()->rowCount(),
                 7); // the reset, the rack's reading, the report, the demo's reading, the migrations
        window.action_filter()->setCurrentIndex(window.action_filter()->findData("reading"));
        QCOMPARE(column(audit, 4), (QStringList{"reading", "reading"}));
        window.action_filter()->setCurrentIndex(window.action_filter()->findData("reset"));
        QCOMPARE(column(audit, 4), QStringList{"reset"});

        window.Verify();
        // QTRY_VERIFY polls the result label until it shows the outcome. Seven entries is the
        // whole trail, readings included.
        QTRY_VERIFY(window.verify_result()->text().startsWith("The archive is intact: 7 entries"));

        // Everything the person reads follows the language; the stored keys stay as they are.
        language_dispatcher().set_active_language(LANG_RUSSIAN);
        QCOMPARE(window.tabs()->tabText(0), QString("Перевозки"));
        QCOMPARE(audit->model()->headerData(8, Qt::Horizontal).toString(), QString("Причина"));
        QVERIFY(window.verify_result()->text().startsWith("Архив цел: записей 7"));
        QCOMPARE(audit->model()->index(0, 4).data().toString(), QString("сброс"));
        QCOMPARE(audit->model()->index(0, 5).data().toString(), QString("термоиндикатор"));
        QCOMPARE(audit->model()->index(0, 6).data().toString(), QString("НАРУШЕНИЕ"));
        QCOMPARE(audit->model()->index(0, 7).data().toString(), QString("СБРОС"));
        // The filter's current entry is re-captioned too and still selects the reset.
        QCOMPARE(window.action_filter()->currentText(), QString("сброс"));
        window.action_filter()->setCurrentIndex(window.action_filter()->findData("reading"));
        QCOMPARE(audit->model()->index(0, 4).data().toString(), QString("считывание"));
        QCOMPARE(audit->model()->index(0, 5).data().toString(), QString("исходная запись"));
        // Trip states in the trips tab follow the language as well.
        QCOMPARE(window.trips_view()->model()->index(0, 5).data().toString(), QString("НОРМА"));
        language_dispatcher().set_active_language(LANG_ENGLISH);
        QCOMPARE(audit->model()->index(0, 5).data().toString(), QString("original record"));
    }

    // Settings fields and values, kept in English, read in Russian.
    void settingsChangesReadInEitherLanguage() {
        const struct {
            const char* stored;
            const char* russian;
        } values[] = {
            {"0 min", "0 мин"},
            {"not limited", "не огранич."},
            {"internal (0)", "встроенный (0)"},
            {"external probe (1)", "внешний (1)"},
            {"8 (7 thresholds)", "8 (порогов: 7)"},
            {"2.0 .. 8.0 °C (slot 2)", "2.0 .. 8.0 °C (порог 2)"},
            {"2 periods (10 min)", "2 периодов (10 мин)"},
            {"0.50 °C per period (6 °C/h)", "0.50 °C за период (6 °C/ч)"},
            {"< -20.0 °C, cumulative, entries not limited, minutes 60",
             "< -20.0 °C, кумулятивный, входов не огранич., минут 60"},
            {"Period: 5 min; Start delay: 0 min", "Период: 5 мин; Задержка старта: 0 мин"},
            {"OWNER", "ХОЗЯИН"},
            {"ХОЗЯИН", "ХОЗЯИН"},
        };
        // Each English value stored must read as the given Russian, and reading it in English
        // returns it unchanged.
        for (const auto& v : values) {
            QCOMPARE(audit_value_text(QString::fromUtf8(v.stored), LANG_RUSSIAN),
                     QString::fromUtf8(v.russian));
            // A value stored in Russian goes the other way and reads OWNER in English, so it is
            // left out of the unchanged check.
            if (QString::fromUtf8(v.stored) != "ХОЗЯИН")
                QCOMPARE(audit_value_text(QString::fromUtf8(v.stored), LANG_ENGLISH),
                         QString::fromUtf8(v.stored));
        }
        QCOMPARE(audit_value_text("ХОЗЯИН", LANG_ENGLISH), QString("OWNER"));
        const std::pair<const char*, const char*> fields[] = {
            {"Start delay", "Задержка старта"},
            {"Period", "Период"},
            {"Slot 3", "Порог 3"},
            {"schema_version", "версия схемы"},
            {"start time", "время запуска"},
            {"settings given", "переданные настройки"},
        };
        // Field names, including schema_version, get Russian labels.
        for (const auto& [stored, russian] : fields)
            QCOMPARE(audit_field_text(stored, LANG_RUSSIAN), QString::fromUtf8(russian));
        // Every action the trail holds has a Russian word.
        for (const QString& action : audit_actions())
            QVERIFY2(audit_action_text(action, LANG_RUSSIAN) != action, qPrintable(action));
    }

    // Under an hour only minutes show. Under a day, hours and minutes show; from a day up, days
    // and hours. Seconds are dropped, so 7 h 58 min 30 s reads 7 h 58 min. A zero second unit is
    // still written, as in 1 h 0 min.
    void durationsReadAsLengthsOfTime() {
        const struct {
            int64_t seconds;
            const char* english;
            const char* russian;
        } cases[] = {
            {7 * 3600 + 58 * 60 + 30, "7 h 58 min", "7 ч 58 мин"},
            {((44 * 24 + 17) * 60 + 37) * 60, "44 d 17 h", "44 д 17 ч"},
            {24 * 3600, "1 d 0 h", "1 д 0 ч"},
            {5 * 60, "5 min", "5 мин"},
            {3600, "1 h 0 min", "1 ч 0 мин"},
        };
        for (const auto& c : cases) {
            QCOMPARE(history_duration_text(c.seconds), QString(c.english));
            // The language is switched for each case and set back, so each English comparison runs
            // in English.
            language_dispatcher().set_active_language(LANG_RUSSIAN);
            QCOMPARE(history_duration_text(c.seconds), QString::fromUtf8(c.russian));
            language_dispatcher().set_active_language(LANG_ENGLISH);
        }
    }

    // Part of a serial finds its loggers as the person types; none found is said.
    void theLoggerFilterMatchesAsPeopleType() {
        THistoryFrm window(location_, "582947");
        QVERIFY(window.Refresh());
        QTableView* trips = window.trips_view();
        const struct {
            const char* typed;
            QStringList serials;
        } cases[] = {
            {"42", {"0042", "0042", "0042"}},   {"9", {"9001"}}, {"00", {"0042", "0042", "0042", "9001"}},
            {"0042", {"0042", "0042", "0042"}}, {"77", {}},      {"", {"0042", "0042", "0042", "9001"}},
        };
        for (const auto& c : cases) {
            window.serial_filter()->clear();
            // keyClicks emits textEdited for each key. An empty string types nothing, so the
            // signal is emitted by hand to apply the cleared filter.
            QTest::keyClicks(window.serial_filter(), c.typed);
            if (QString(c.typed).isEmpty())
                emit window.serial_filter()->textEdited(QString());
            // Any part of the serial matches: 00 finds both loggers and 77 finds none. With no
            // rows, the label shows and Export is disabled.
            QTRY_COMPARE(column(trips, 0), c.serials);
            QCOMPARE(window.no_trips_label()->isVisibleTo(&window), c.serials.isEmpty());
            QCOMPARE(window.export_button()->isEnabled(), !c.serials.isEmpty());
        }
        QCOMPARE(window.no_trips_label()->text(), QString("No trips match"));
        // The audit tab has its own serial filter. With all actions shown, 90 leaves only the rack
        // logger's entry.
        window.audit_serial_filter()->setText("90");
        emit window.audit_serial_filter()->textEdited("90");
        window.action_filter()->setCurrentIndex(window.action_filter()->findData(QString()));
        QCOMPARE(column(window.audit_view(), 1), QStringList{"9001"});
    }

    // A date once set can be cleared; the calendar and the typing start at today; "—" left alone is no
    // filter.
    void dateFiltersClearAndStartAtToday() {
        THistoryFrm window(location_, "582947");
        QVERIFY(window.Refresh());
        QTableView* trips = window.trips_view();
        TDateFilterEdit* since = window.since_filter();
        // With no date set, the clear button is disabled.
        QVERIFY(!since->clear_button()->isEnabled());
        since->setDate(QDate(2026, 3, 4));
        QVERIFY(since->clear_button()->isEnabled());
        // This count is kept so that a later check can confirm the typed date gives the same rows.
        const int from_march_4 = trips->model()->rowCount();
        QVERIFY(from_march_4 < 4);
        since->clear_button()->click();
        QVERIFY(!since->chosen());
        QCOMPARE(since->text(), QString("—"));
        QCOMPARE(trips->model()->rowCount(), 4);

        // Coming to it offers today, which a click in the calendar or Enter takes; leaving it untouched
        // leaves no filter.
        QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
        QApplication::sendEvent(since, &in);
        QCOMPARE(since->date(), QDateTime::currentDateTimeUtc().date()); // the calendar opens at it
        QVERIFY(!since->chosen());
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(since, &out);
        QCOMPARE(since->text(), QString("—"));
        QCOMPARE(trips->model()->rowCount(), 4);

        QApplication::sendEvent(since, &in);
        QTest::keyClick(since, Qt::Key_Return);
        QCOMPARE(since->chosen(), std::optional(QDateTime::currentDateTimeUtc().date()));
        QVERIFY(since->clear_button()->isEnabled());
        // Clearing in code also brings the full list back.
        since->clear_date();
        QCOMPARE(trips->model()->rowCount(), 4);

        // A day typed over the offered today is taken.
        QApplication::sendEvent(since, &in);
        // Each section is selected before typing so that the digits replace that part of the
        // offered date.
        since->setSelectedSection(QDateTimeEdit::YearSection);
        QTest::keyClicks(since, "2026");
        since->setSelectedSection(QDateTimeEdit::MonthSection);
        QTest::keyClicks(since, "03");
        since->setSelectedSection(QDateTimeEdit::DaySection);
        QTest::keyClicks(since, "04");
        QCOMPARE(since->chosen(), std::optional(QDate(2026, 3, 4)));
        QCOMPARE(trips->model()->rowCount(), from_march_4);
    }

    // With no trip chosen there is nothing to export: the first row is chosen whenever the list is read, and
    // Export waits for a row while the list is empty.
    void exportAlwaysHasATrip() {
        test::TScriptedPrompts prompts;
        THistoryFrm window(location_, "582947");
        QVERIFY(window.Refresh());
        // Refresh selects the first row, so Export is enabled right away.
        QCOMPARE(window.trips_view()->selectionModel()->selectedRows().size(), 1);
        QVERIFY(window.export_button()->isEnabled());
        prompts.save_answer = dir_.filePath("first.csv");
        QVERIFY(window.ExportCsv());
        QVERIFY(QFile::exists(prompts.save_answer));
        // The chosen trip stays chosen when the list is read again.
        window.trips_view()->selectRow(2);
        const QString chosen = window.trips_view()->model()->index(2, 1).data().toString();
        QVERIFY(window.Refresh());
        QCOMPARE(window.trips_view()->selectionModel()->selectedRows().front().row(), 2);
        QCOMPARE(window.trips_view()->model()->index(2, 1).data().toString(), chosen);
    }

    // New entries show without touching a filter: when the archive takes one, and after Verify, whose count
    // is the list's.
    void refreshesWhenTheArchiveChanges() {
        QTemporaryDir dir;
        TArchiveLocation copy;
        copy.sqlite_path = dir.filePath("copy.sqlite");
        // Works on a copy, so the entries added here leave the shared archive's counts unchanged
        // for the other tests.
        QVERIFY(QFile::copy(location_.sqlite_path, copy.sqlite_path));
        THistoryFrm window(copy, "582947");
        QVERIFY(window.Refresh());
        window.action_filter()->setCurrentIndex(window.action_filter()->findData(QString()));
        QCOMPARE(window.audit_view()->model()->rowCount(), 7);
        {
            // A second TArchive on the same file adds an entry behind the window. RefreshIfChanged
            // then shows 8 rows without any filter being touched.
            TArchive archive(copy);
            QString error;
            QVERIFY(archive.open(&error));
            QVERIFY(archive.store(
                change_of("0042", "start", {{"start time", "", "05.03.2026 10:00"}}, "", true, "tray"),
                &error));
        }
        window.RefreshIfChanged();
        QCOMPARE(window.audit_view()->model()->rowCount(), 8);
        QCOMPARE(window.audit_view()->model()->index(0, 4).data().toString(), QString("start"));
        {
            TArchive archive(copy);
            QString error;
            QVERIFY(archive.open(&error));
            // The ninth entry is added without calling RefreshIfChanged. Verify alone brings the
            // list to 9, the same count it reports.
            QVERIFY(archive.store(change_of("0042", "reset", {}, "", true, "tray"), &error));
        }
        window.Verify();
        QTRY_VERIFY(window.verify_result()->text().startsWith("The archive is intact: 9 entries"));
        QCOMPARE(window.audit_view()->model()->rowCount(), 9);
        // The Refresh button reads it anew as well.
        QVERIFY(window.findChild<QPushButton*>("Refresh") != nullptr);
    }

    // After a switch the headings are whole, and at 1280 px nothing scrolls sideways.
    void columnsFitTheirHeadingsInEitherLanguage() {
        THistoryFrm window(location_, "582947");
        // The window is shown at 1280 px and checked only once exposed, because section widths and
        // viewport size come from its layout.
        window.resize(1280, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.Refresh());
        for (int language : {LANG_RUSSIAN, LANG_ENGLISH}) {
            language_dispatcher().set_active_language(language);
            for (int tab : {0, 1}) {
                window.tabs()->setCurrentIndex(tab);
                QTableView* view = tab == 0 ? window.trips_view() : window.audit_view();
                QHeaderView* header = view->horizontalHeader();
                int total = 0;
                for (int c = 0; c < header->count(); ++c) {
                    const QString heading = view->model()->headerData(c, Qt::Horizontal).toString();
                    // Each section must be at least as wide as its heading in the header font. The
                    // sections together must fit the viewport, so the horizontal scroll bar's
                    // maximum is 0.
                    QVERIFY2(header->sectionSize(c) >= header->fontMetrics().horizontalAdvance(heading),
                             qPrintable(heading));
                    total += header->sectionSize(c);
                }
                QVERIFY2(total <= view->viewport()->width(),
                         qPrintable(QString("%1 > %2").arg(total).arg(view->viewport()->width())));
                QCOMPARE(view->horizontalScrollBar()->maximum(), 0);
            }
        }
    }

    void saysWhereTheArchiveDoesNotHold() {
        QTemporaryDir dir;
        QVERIFY(QFile::copy(location_.sqlite_path, dir.filePath("copy.sqlite")));
        TArchiveLocation copy;
        copy.sqlite_path = dir.filePath("copy.sqlite");
        {
            // The copy is changed through a separate connection, named tamper, which is closed and
            // removed before the window opens the file.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "tamper");
            db.setDatabaseName(copy.sqlite_path);
            QVERIFY(db.open());
            // Changing trip 2's lowest temperature directly in the database makes Verify name an
            // entry that does not hold.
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

// QTEST_MAIN creates the application object and runs the slots, and the moc include supplies the
// Q_OBJECT code.
QTEST_MAIN(qm::HistoryWindowTest)
#include "HistoryWindowTest.moc"
