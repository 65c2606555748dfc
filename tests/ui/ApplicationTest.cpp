// The road of a logger plugged in: the real lister, device objects, windows and channels on the simulated
// bus, with a scripted user.
#include "ScriptedPrompts.h"
#include "SimLink.h"
#include "app/ContactUs.h"
#include "app/DeviceUSBLister.h"
#include "app/ProgramFrm.h"
#include "app/SilverTheme.h"
#include "archive/Archive.h"
#include "archive/Archivist.h"
#include "archive/HistoryFrm.h"
#include "report/ValidationKey.h"
#include "settings/AppConfig.h"
#include "settings/DeviceSettings.h"
#include "sim/Scenarios.h"
#include "text/StringTable.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace qm {

// Counts how often a window was shown.
class TShowCounter : public QObject {
public:
    // Raised by eventFilter for each Show event the watched window receives.
    int shows = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show)
            ++shows;
        // Returning false passes the event on to the window, so counting does not change how it
        // behaves.
        return false;
    }
};

// QtTest runs each private slot in turn, between initTestCase and cleanupTestCase, driving
// TDeviceListerUsbFrm against a simulated bus with scripted prompts. The slots share the process
// environment and the global language dispatcher. A slot that sets an environment variable or
// switches to Russian therefore puts it back before it ends.
class ApplicationTest : public QObject {
    Q_OBJECT

private:
    // Lives for the whole run. initTestCase points the config environment variable at a file in
    // it, so preferences the slots store, such as ui/show_device_windows, are written there.
    QTemporaryDir config_dir_;

    // Turns a menu into one list of texts, leaving separators out and marking disabled items "
    // (disabled)", so one comparison checks both a label and its state.
    static QStringList item_texts(QMenu* menu) {
        QStringList texts;
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                texts << action->text() + (action->isEnabled() ? "" : " (disabled)");
        return texts;
    }

private slots:
    void initTestCase() {
        // Set here, before any slot builds an object that loads the configuration.
        qputenv("QUELLMARK_CONFIG", config_dir_.filePath("user.conf").toLocal8Bit());
        language_dispatcher().register_table(&shared_strings());
        language_dispatcher().set_active_language(LANG_ENGLISH);
    }

    void cleanupTestCase() { qunsetenv("QUELLMARK_CONFIG"); }

    // With a tray, a logger plugged in produces its report without any click, saved where the
    // scripted save answer points.
    void pluggingInALoggerProducesItsReport() {
        QTemporaryDir dir;
        test::TScriptedPrompts prompts;
        prompts.save_answer = dir.filePath("report.pdf");
        auto bus = std::make_shared<TSimBus>();
        TContactsFrm contacts;
        TDeviceListerUsbFrm lister(bus, test::kPassword, &contacts);
        TShowCounter counter;
        // Counts the progress window's shows, to check that it appears once for the read and is
        // hidden afterwards.
        lister.progress().installEventFilter(&counter);
        lister.start();

        // The menu is built on request; with nothing plugged in, its first item is "(Empty)".
        lister.rebuild_menu();
        QCOMPARE(lister.tray_menu()->actions().front()->text(), QString("(Empty)"));
        lister.TrayClick(); // no logger: nothing happens
        QVERIFY(prompts.proposed_names.isEmpty());

        // plug returns the logger's bus path, which is used below to unplug it. USB serial 42 is
        // shown as 0042.
        const std::string path =
            bus->plug(std::make_shared<TSimLogger>(demo_logger_setup(test::kPassword)), sim_usb_serial(42));
        // QTRY_COMPARE keeps processing events until the report is opened or the wait runs out,
        // since the read happens while events run.
        QTRY_COMPARE(prompts.opened.size(), 1);
        // The proposed name has export_file_name's form, with 0042 in the middle and -03 at the
        // end.
        QCOMPARE(prompts.proposed_names, QStringList{"240042-03"});
        QCOMPARE(counter.shows, 1);
        QVERIFY(!lister.progress().isVisible());
        QFile file(prompts.save_answer);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray pdf = file.readAll();
        // The saved PDF's bytes must carry a validation key that verifies.
        QCOMPARE(verify_validation_key(
                     std::span(reinterpret_cast<const uint8_t*>(pdf.constData()), std::size_t(pdf.size()))),
                 TValidation::Valid);
        // The device's window was used for the report but never became visible.
        QVERIFY(!lister.window_of(*lister.lister().devices().front())->isVisible());

        lister.rebuild_menu();
        QCOMPARE(item_texts(lister.tray_menu()).front(), QString("0042"));

        // Pulled out: listed, but disabled.
        bus->unplug(path);
        // Unplugging keeps the device in the list, marked as not connected.
        QTRY_VERIFY(!lister.lister().devices().front()->connected);
        lister.rebuild_menu();
        QCOMPARE(item_texts(lister.tray_menu()).front(), QString("0042 (disabled)"));

        // Plugged in again: a fresh device object and the report again.
        bus->plug(std::make_shared<TSimLogger>(demo_logger_setup(test::kPassword)), sim_usb_serial(42));
        // A second plug-in of the same serial produces a second report, and the list still holds
        // one device.
        QTRY_COMPARE(prompts.opened.size(), 2);
        QCOMPARE(lister.lister().devices().size(), std::size_t(1));
    }

    void aPlugInReadAndItsReportAreArchivedAndABacklogIsSaid() {
        QTemporaryDir dir;
        // The archive URL and the data directory both point into the temporary directory. They are
        // set before load_app_config and start_archiving run.
        qputenv("QUELLMARK_ARCHIVE", ("sqlite://" + dir.filePath("archive.sqlite")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit());
        QString error;
        // The origin given here, "tray", is what the archived trips carry, as checked at the end.
        QVERIFY2(start_archiving(load_app_config(), "tray", {}, &error), qPrintable(error));
        {
            // The lister lives only in this block, so it is gone before stop_archiving runs.
            test::TScriptedPrompts prompts;
            prompts.save_answer = dir.filePath("report.pdf");
            auto bus = std::make_shared<TSimBus>();
            TDeviceListerUsbFrm lister(bus, test::kPassword, nullptr);
            lister.start();
            bus->plug(std::make_shared<TSimLogger>(demo_logger_setup(test::kPassword)), sim_usb_serial(42));
            QTRY_COMPARE(prompts.opened.size(), 1);

            // A backlog above zero appears as a disabled item giving its count, and setting it
            // back to 0 removes the item. The menu is read without rebuild_menu in between.
            lister.set_archive_backlog(2);
            QVERIFY(item_texts(lister.tray_menu()).contains("2 readings not yet archived (disabled)"));
            lister.set_archive_backlog(0);
            QVERIFY(!item_texts(lister.tray_menu()).contains("2 readings not yet archived (disabled)"));
        }
        stop_archiving(); // keeps what was handed in first
        qunsetenv("QUELLMARK_ARCHIVE");
        qunsetenv("XDG_DATA_HOME");

        // Opened afresh after archiving has stopped, the archive holds what the one plug-in left:
        // 1 reading, 3 trips and 1 report.
        TArchiveLocation location;
        location.sqlite_path = dir.filePath("archive.sqlite");
        TArchive archive(location);
        QVERIFY2(archive.open(&error), qPrintable(error));
        const auto status = archive.status(&error);
        QVERIFY2(status, qPrintable(error));
        QCOMPARE(status->readings, 1);
        QCOMPARE(status->trips, 3);
        QCOMPARE(status->reports, 1);
        const auto trips = archive.trips({}, &error);
        QVERIFY(trips && !trips->empty());
        QCOMPARE(trips->front().origin, QString("tray"));
    }

    // A person's day: the logger plugged in and its report saved, plugged in again and the save dialog
    // cancelled, the report made again from History and saved: one report handed out, where it was saved.
    void onlyTheReportSavedIsHandedOut() {
        QTemporaryDir dir;
        qputenv("QUELLMARK_ARCHIVE", ("sqlite://" + dir.filePath("archive.sqlite")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit());
        QString error;
        QVERIFY2(start_archiving(load_app_config(), "tray", {}, &error), qPrintable(error));
        TArchiveLocation location;
        location.sqlite_path = dir.filePath("archive.sqlite");
        {
            test::TScriptedPrompts prompts;
            auto bus = std::make_shared<TSimBus>();
            TDeviceListerUsbFrm lister(bus, test::kPassword, nullptr);
            // Gives the lister the archive's location, which History below reads from.
            lister.set_archive(location, test::kPassword);
            lister.start();
            // Two plug-ins of the same logger with different save answers. Each round waits for
            // its save prompt, then unplugs and waits for the disconnect, so the next plug-in is a
            // new connection.
            for (const QString& answer : {dir.filePath("saved.pdf"), QString()}) {
                prompts.save_answer = answer; // the second time: cancelled
                bus->plug(std::make_shared<TSimLogger>(demo_logger_setup(test::kPassword)),
                          sim_usb_serial(42));
                // The count of proposed names adds up across rounds: 1 after the first plug-in, 2
                // after the second.
                QTRY_COMPARE(int(prompts.proposed_names.size()), answer.isEmpty() ? 2 : 1);
                bus->unplug(bus->paths().front());
                QTRY_VERIFY(!lister.lister().devices().front()->connected);
            }
            // Flushed so that the readings are in the archive before History lists them.
            archive_writer()->flush();
            THistoryFrm* history = lister.ShowHistory();
            QVERIFY(history != nullptr && history->Refresh());
            // The first trip in History is exported again, to again.pdf, which must then exist.
            history->trips_view()->selectRow(0);
            prompts.save_answer = dir.filePath("again.pdf");
            QVERIFY(history->ExportPdf(false));
            QVERIFY(QFile::exists(prompts.save_answer));
            history->close();
        }
        stop_archiving();
        qunsetenv("QUELLMARK_ARCHIVE");
        qunsetenv("XDG_DATA_HOME");

        TArchive archive(location);
        QVERIFY2(archive.open(&error), qPrintable(error));
        const auto status = archive.status(&error);
        QVERIFY2(status, qPrintable(error));
        // Two readings, one per plug-in, and one report.
        QCOMPARE(status->readings, 2);
        QCOMPARE(status->reports, 1);
    }

    // A reading kept nowhere, and a spool moved aside, are said in the tray menu and in the program's
    // window, in the person's language.
    void aReadingKeptNowhereIsSaidInTheTrayAndTheProgramWindow() {
        auto bus = std::make_shared<TSimBus>();
        TDeviceListerUsbFrm lister(bus, test::kPassword, nullptr);
        // The tray check is made to fail, and the lister is not started. The program window's
        // ArchiveTrouble label starts hidden.
        lister.set_tray_check([] { return false; });
        auto* trouble = lister.program_window().findChild<QLabel*>("ArchiveTrouble");
        QVERIFY(trouble != nullptr);
        QVERIFY(trouble->isHidden());
        // One lost reading and a moved spool file each give their own disabled tray item. The
        // label shows both, the lost reading first, joined by a newline.
        lister.set_archive_trouble(1,
                                   "/home/u/.local/share/Quellmark/spool.sqlite.unreadable-20261216T010000Z");
        const QString lost_en =
            "1 readings could be neither archived nor set by for the archive: they are not kept.";
        const QString moved_en =
            "The archive's waiting readings could not be read; the file was moved to "
            "/home/u/.local/share/Quellmark/spool.sqlite.unreadable-20261216T010000Z and a "
            "new one started.";
        QVERIFY(item_texts(lister.tray_menu()).contains(lost_en + " (disabled)"));
        QVERIFY(item_texts(lister.tray_menu()).contains(moved_en + " (disabled)"));
        QVERIFY(!trouble->isHidden());
        QCOMPARE(trouble->text(), lost_en + "\n" + moved_en);

        // The label follows the language change at once, while the tray menu shows it only after
        // rebuild_menu. English is set back because later slots share the dispatcher.
        language_dispatcher().set_active_language(LANG_RUSSIAN);
        QVERIFY(trouble->text().startsWith(
            "Показания не удалось ни заархивировать, ни отложить для архива: 1. Они не сохранены."));
        lister.rebuild_menu();
        QVERIFY(
            item_texts(lister.tray_menu())
                .contains(
                    "Показания не удалось ни заархивировать, ни отложить для архива: 1. Они не сохранены. "
                    "(disabled)"));
        language_dispatcher().set_active_language(LANG_ENGLISH);
    }

    // A disabled button (Radio on a logger without one, Reset, Password) must not look live.
    void disabledControlsLookDisabled() {
        // The silver palette must give each text role a disabled colour that differs from the
        // active one. A real button then checks the same for the role it draws its text with.
        const QPalette silver = silver_palette();
        for (const QPalette::ColorRole role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text})
            QVERIFY(silver.color(QPalette::Disabled, role) != silver.color(QPalette::Active, role));
        QPushButton button("Radio");
        button.setPalette(silver);
        const QColor live = button.palette().color(QPalette::Active, button.foregroundRole());
        button.setEnabled(false);
        QVERIFY(button.palette().color(QPalette::Disabled, button.foregroundRole()) != live);
    }

    // An empty logger is not an error: one information note names its serial, with no error and no
    // save prompt.
    void aLoggerWithoutTripsIsToldSo() {
        test::TScriptedPrompts prompts;
        auto bus = std::make_shared<TSimBus>();
        TDeviceListerUsbFrm lister(bus, test::kPassword, nullptr);
        lister.start();
        bus->plug(std::make_shared<TSimLogger>(empty_logger_setup(test::kPassword)), sim_usb_serial(107));
        // Nothing went wrong: information, naming the logger.
        QTRY_COMPARE(prompts.notes.size(), 1);
        QCOMPARE(prompts.notes.front(),
                 QString("Logger %1 is empty. At least one launch is required before reading the log.")
                     .arg(lister.lister().devices().front()->serial_text()));
        QVERIFY(prompts.errors.isEmpty());
        QVERIFY(prompts.proposed_names.isEmpty());
    }

    void aSilentLoggerIsAskedAboutThenLeftDead() {
        test::TScriptedPrompts prompts;
        // The retry question will be answered No.
        prompts.retry_answer = false;
        auto bus = std::make_shared<TSimBus>();
        TDeviceListerUsbFrm lister(bus, test::kPassword, nullptr);
        lister.start();
        TSimLinkFaults faults;
        // The simulated link goes silent from the first byte, so the exchange fails.
        faults.silence_after_bytes = 0;
        bus->plug(std::make_shared<TSimLogger>(demo_logger_setup(test::kPassword)), sim_usb_serial(13),
                  faults);
        // Waits up to 10 s, longer than QTRY's default, for the connection error question.
        QTRY_COMPARE_WITH_TIMEOUT(prompts.questions.size(), 1, 10000);
        QCOMPARE(prompts.questions.front(), QString("Connection error. Retry?"));
        QTRY_VERIFY(!lister.lister().devices().empty());
        lister.rebuild_menu();
        // After the retry is refused, the device stays listed as DEAD and disabled.
        QCOMPARE(item_texts(lister.tray_menu()).front(), QString("DEAD (disabled)"));
    }

    void theNextReportFollowsTheLanguage() {
        QTemporaryDir dir;
        test::TScriptedPrompts prompts;
        prompts.save_answer = dir.filePath("report.pdf");
        auto bus = std::make_shared<TSimBus>();
        TDeviceListerUsbFrm lister(bus, test::kPassword, nullptr);
        lister.start();
        // The language is switched before the plug-in, so the report made on plug-in uses Russian
        // labels.
        lister.N5Click(LANG_RUSSIAN);
        bus->plug(std::make_shared<TSimLogger>(demo_logger_setup(test::kPassword)), sim_usb_serial(42));
        QTRY_COMPARE(prompts.opened.size(), 1);
        QFile file(prompts.save_answer);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The summary page's labels are Windows-1251 in the file: "Серийный номер" among them.
        QProcess text;
        // The external pdftotext tool writes the PDF's text to standard output ("-"), so it must
        // be installed for this check.
        text.start("pdftotext", {prompts.save_answer, "-"});
        QVERIFY(text.waitForFinished(30000));
        QVERIFY(QString::fromUtf8(text.readAllStandardOutput()).contains(QString("Серийный номер")));
        // English is set back for the following slots.
        lister.N5Click(LANG_ENGLISH);
    }

    void loggerWindowsOpenFramedFromTheTrayAndTheReportStillRuns() {
        QTemporaryDir dir;
        test::TScriptedPrompts prompts;
        prompts.save_answer = dir.filePath("report.pdf");
        auto bus = std::make_shared<TSimBus>();
        TDeviceListerUsbFrm lister(bus, test::kPassword, nullptr);
        lister.start();
        bus->plug(std::make_shared<TSimLogger>(demo_logger_setup(test::kPassword)), sim_usb_serial(42));
        QTRY_COMPARE(prompts.opened.size(), 1);
        TDeviceUSB& device = *lister.lister().devices().front();
        TMainFrm* window = lister.window_of(device);
        // During the report flow the logger window carries WA_DontShowOnScreen, so it never
        // appears.
        QVERIFY2(window->testAttribute(Qt::WA_DontShowOnScreen),
                 "the report flow's window stays off the screen");

        // The person turns the item on: it is stored, and the logger's item opens its window.
        lister.rebuild_menu();
        // Found by object name, the item is checkable and starts unchecked.
        auto* toggle = lister.tray_menu()->findChild<QAction*>("LoggerWindows");
        QVERIFY(toggle != nullptr && toggle->isCheckable() && !toggle->isChecked());
        QCOMPARE(toggle->text(), QString("Logger windows"));
        // Triggering it turns the option on and stores "true" under ui/show_device_windows.
        toggle->trigger();
        QVERIFY(lister.show_device_windows());
        QCOMPARE(user_preference("ui/show_device_windows"), QString("true"));
        lister.rebuild_menu();
        // With the option on, the logger's item, first in the menu, opens its window on screen:
        // framed, at a normal size and titled with the serial.
        lister.tray_menu()->actions().front()->trigger();
        QVERIFY(window->isVisible());
        QVERIFY(!window->testAttribute(Qt::WA_DontShowOnScreen));
        QVERIFY(!(window->windowFlags() & Qt::FramelessWindowHint));
        QVERIFY2(window->width() >= 300 && window->height() >= 300, "a normal size, not the layout's least");
        QCOMPARE(window->windowTitle().contains("0042"), true);
        lister.rebuild_menu();
        // After a rebuild, the logger's item shows as checked while its window is open.
        QVERIFY(lister.tray_menu()->actions().front()->isChecked());

        // Its buttons open the settings and trips windows where the person sees them.
        window->button("Parameters")->click();
        // Parameters opens a visible settings window. Once that window is closed its pointer
        // becomes nullptr, and the next click makes a new one; Trips behaves the same way.
        QVERIFY(window->settings_window() != nullptr && window->settings_window()->isVisible());
        // Closed by the person, then asked for again: a new window each time.
        window->settings_window()->close();
        QTRY_VERIFY(window->settings_window() == nullptr);
        window->button("Parameters")->click();
        QVERIFY(window->settings_window() != nullptr && window->settings_window()->isVisible());
        window->button("Trips")->click();
        QVERIFY(window->trips_window() != nullptr && window->trips_window()->isVisible());
        window->trips_window()->close();
        QTRY_VERIFY(window->trips_window() == nullptr);
        window->button("Trips")->click();
        QVERIFY(window->trips_window() != nullptr && window->trips_window()->isVisible());
        QVERIFY(!window->trips_window()->testAttribute(Qt::WA_DontShowOnScreen));
        QCOMPARE(prompts.opened.size(), 1); // browsing makes no report

        // The tray's report beside the open windows leaves them open.
        lister.ProduceReport(device);
        // ProduceReport beside the open windows opens a second report and leaves the window and
        // its trips window open.
        QCOMPARE(prompts.opened.size(), 2);
        QVERIFY(window->isVisible() && window->trips_window() != nullptr);

        // Closing only hides; plugging in again still reports off the screen.
        window->close();
        // Closing hides the device window, and the device is still listed.
        QVERIFY(!window->isVisible());
        QVERIFY(window->trips_window() == nullptr || !window->trips_window()->isVisible());
        QCOMPARE(lister.lister().devices().size(), std::size_t(1));

        // Turned off: an open device window closes.
        lister.tray_menu()->actions().front()->trigger();
        // The window is reopened from its item, then the option is turned off in code. The window
        // closes, is marked off-screen again, and "false" is stored.
        QVERIFY(window->isVisible());
        lister.set_show_device_windows(false);
        QVERIFY(!window->isVisible());
        QVERIFY(window->testAttribute(Qt::WA_DontShowOnScreen));
        QCOMPARE(user_preference("ui/show_device_windows"), QString("false"));
    }

    // No tray comes within the wait: the program's window shows the loggers with the tray menu's actions,
    // and closing it asks whether the program keeps running.
    void withoutATrayTheProgramWindowServesInstead() {
        QTemporaryDir dir;
        test::TScriptedPrompts prompts;
        prompts.save_answer = dir.filePath("report.pdf");
        auto bus = std::make_shared<TSimBus>();
        TContactsFrm contacts;
        TDeviceListerUsbFrm lister(bus, test::kPassword, &contacts);
        // The tray check always fails, so once the wait ends the program window takes the tray's
        // place.
        lister.set_tray_check([] { return false; });
        QSignalSpy exits(&lister, &TDeviceListerUsbFrm::exit_requested);
        TProgramFrm& window = lister.program_window();
        // A 200 ms wait for a tray: the lister reports waiting and the window stays hidden until
        // the wait runs out.
        lister.start(std::chrono::milliseconds(200));
        QVERIFY(lister.waiting_for_tray());
        QVERIFY(!window.isVisible());
        QTRY_VERIFY(window.isVisible());
        QCOMPARE(window.windowTitle(), QString("Quellmark2"));
        auto* loggers = window.findChild<QListWidget*>("Loggers");
        // While nothing is plugged in, the logger list shows "(Empty)" and Report is disabled.
        QCOMPARE(loggers->item(0)->text(), QString("(Empty)"));
        QVERIFY(!window.findChild<QPushButton*>("Report")->isEnabled());

        // The plug-in report flow is the same as with a tray; the logger is then listed and acted on.
        bus->plug(std::make_shared<TSimLogger>(demo_logger_setup(test::kPassword)), sim_usb_serial(42));
        // The report on plug-in comes first; the list then shows 0042 and enables Report.
        QTRY_COMPARE(prompts.opened.size(), 1);
        QTRY_COMPARE(loggers->item(0)->text(), QString("0042"));
        QVERIFY(window.findChild<QPushButton*>("Report")->isEnabled());
        // Report makes a second report, LoggerWindow opens the device window, and Contacts shows
        // the contacts window handed to the lister.
        window.findChild<QPushButton*>("Report")->click();
        QTRY_COMPARE(prompts.opened.size(), 2);
        window.findChild<QPushButton*>("LoggerWindow")->click();
        TMainFrm* device_window = lister.window_of(*lister.lister().devices().front());
        QVERIFY(device_window->isVisible());
        device_window->close();
        window.findChild<QPushButton*>("Contacts")->click();
        QVERIFY(contacts.isVisible());
        contacts.close();
        QVERIFY(!window.findChild<QPushButton*>("History")->isEnabled()); // no archive set

        // Language from the window: its own texts follow.
        window.findChild<QToolButton*>("Language")->menu()->findChild<QAction*>("LanguageRussian")->trigger();
        // Choosing Russian in the window's Language menu changes its button texts and checks the
        // Russian item. N5Click sets English back.
        QCOMPARE(window.findChild<QPushButton*>("Exit")->text(), QString("Выход"));
        QCOMPARE(window.findChild<QToolButton*>("Language")->text(), QString("Язык"));
        QVERIFY(window.findChild<QToolButton*>("Language")
                    ->menu()
                    ->findChild<QAction*>("LanguageRussian")
                    ->isChecked());
        lister.N5Click(LANG_ENGLISH);
        QCOMPARE(window.findChild<QPushButton*>("Exit")->text(), QString("Exit"));

        // Closing it: cancelled, it stays; kept running in the background, it hides; or the program ends.
        prompts.keep_running_answer = TUserPrompts::TKeepRunning::Cancel;
        // The keep-running question is asked on each close, as keep_running_asked counts. Cancel
        // leaves the window shown, Keep hides it without exiting, and Exit emits exit_requested.
        window.close();
        QCOMPARE(prompts.keep_running_asked, 1);
        QVERIFY(window.isVisible());
        QCOMPARE(exits.size(), 0);
        prompts.keep_running_answer = TUserPrompts::TKeepRunning::Keep;
        window.close();
        QCOMPARE(prompts.keep_running_asked, 2);
        QVERIFY(!window.isVisible());
        QCOMPARE(exits.size(), 0);
        lister.ShowProgramWindow(); // as a second start does
        QVERIFY(window.isVisible());
        prompts.keep_running_answer = TUserPrompts::TKeepRunning::Exit;
        window.close();
        QCOMPARE(exits.size(), 1);
        // The Exit button also emits exit_requested.
        window.findChild<QPushButton*>("Exit")->click();
        QCOMPARE(exits.size(), 2);
    }

    // A tray host that comes within the wait (autostart at login): the program goes on as with a tray from
    // the start, and its window, when shown, closes without a question.
    void aTrayThatComesWithinTheWaitKeepsTheWindowAway() {
        test::TScriptedPrompts prompts;
        auto bus = std::make_shared<TSimBus>();
        TDeviceListerUsbFrm lister(bus, test::kPassword, nullptr);
        bool tray = false;
        // The check reads a local flag by reference, so setting it to true during the 30 s wait
        // stands for a tray host appearing.
        lister.set_tray_check([&tray] { return tray; });
        lister.start(std::chrono::seconds(30));
        QVERIFY(lister.waiting_for_tray());
        tray = true;
        // The lister stops waiting once the check succeeds, well before 30 s, and shows the tray
        // instead of the window.
        QTRY_VERIFY(!lister.waiting_for_tray());
        QVERIFY(!lister.program_window().isVisible());
        QVERIFY(lister.tray_shown());
        // Shown on request, the window then closes without asking about keeping the program
        // running.
        lister.ShowProgramWindow();
        lister.program_window().close();
        QVERIFY(!lister.program_window().isVisible());
        QCOMPARE(prompts.keep_running_asked, 0);
    }

    void languageMenuSwitchesAndChecks() {
        test::TScriptedPrompts prompts;
        auto bus = std::make_shared<TSimBus>();
        TDeviceListerUsbFrm lister(bus, test::kPassword, nullptr);
        // The lister is not started here. After each N5Click and rebuild_menu, the placeholder
        // item's text and the checked language item follow the language, and the language menu's
        // title is English again at the end.
        lister.N5Click(LANG_RUSSIAN);
        lister.rebuild_menu();
        QCOMPARE(lister.tray_menu()->actions().front()->text(), QString("(Пусто)"));
        auto* russian = lister.language_menu()->findChild<QAction*>("LanguageRussian");
        QVERIFY(russian != nullptr && russian->isChecked());
        lister.N5Click(LANG_ENGLISH);
        lister.rebuild_menu();
        QCOMPARE(lister.tray_menu()->actions().front()->text(), QString("(Empty)"));
        QVERIFY(lister.language_menu()->findChild<QAction*>("LanguageEnglish")->isChecked());
        QCOMPARE(lister.language_menu()->title(), QString("Language"));
    }
};

} // namespace qm

// QTEST_MAIN creates the application object the widgets need and runs the slots. The moc output is
// included because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(qm::ApplicationTest)
#include "ApplicationTest.moc"
