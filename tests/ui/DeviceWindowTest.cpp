/*
 * Drives the device window against a simulated logger reached through a test link, and checks what
 * the window shows, what it sends and what it refuses. Each test builds its own TConnected, which
 * connects to the demo logger, sets a UTC+3 offset and opens a refreshed, visible TMainFrm over
 * the device. The logger behind the link then shows what the window actually wrote. Scripted
 * prompts stand in for dialogs: they collect errors and proposed file names and return preset
 * answers. Tests that switch the language set it back to English, and the reason policy is cleared
 * by a guard object, because later tests expect English texts and no policy.
 */
#include "ScriptedPrompts.h"
#include "SimLink.h"
#include "app/CommProgress.h"
#include "app/ContactUs.h"
#include "app/DeviceMain.h"
#include "archive/Archive.h"
#include "archive/Archivist.h"
#include "device/Clock.h"
#include "settings/AppConfig.h"
#include "sim/Scenarios.h"
#include "text/StringTable.h"
#include "text/WindowPlacement.h"

#include <QAction>
#include <QDateEdit>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>

namespace qm {

// Qt Test runs each private slot as a test case, after initTestCase has run once.
class DeviceWindowTest : public QObject {
    Q_OBJECT

private:
    // The demo logger connected as the connect sequence leaves it: logged in, information and log read.
    struct TConnected {
        // On a failed connect, or when no device is connected, the constructor returns with ok
        // still false and window null. Each test checks ok before it touches window or device, so
        // a broken link fails the test instead of crashing it.
        TConnected()
            : link(demo_logger_setup(test::kPassword)) {
            if (!link.connect() || !(device = link.connected_device()))
                return;
            ok = true;
            // The offset is set before the window is built and refreshed. The start-time test and
            // the time-zone menu test both rely on this three-hour value.
            device->utc_offset = std::chrono::hours(3);
            window = std::make_unique<TMainFrm>(*device);
            // Refresh, UpdateButtons and ShowWindow bring the window to the state the tests check:
            // values filled, buttons enabled or disabled, window visible.
            window->Refresh();
            window->UpdateButtons();
            window->ShowWindow();
        }
        // Members are destroyed in reverse order, so window goes before device and link goes last.
        // The window is built over *device.
        test::TSimLink link;
        std::unique_ptr<TDeviceUSB> device;
        std::unique_ptr<TMainFrm> window;
        bool ok = false;
    };

private slots:
    // Registers the shared string table and makes English active. Every English caption and
    // message compared below assumes both.
    void initTestCase() {
        language_dispatcher().register_table(&shared_strings());
        language_dispatcher().set_active_language(LANG_ENGLISH);
    }

    // The expected texts come from the demo logger set up with the test password. The memo opens
    // with the device's own accompanying text.
    void refreshShowsTheLoggersState() {
        TConnected c;
        QVERIFY(c.ok);
        QCOMPARE(c.window->windowTitle(), QString("Quellmark2 - 0042 : 24"));
        QCOMPARE(c.window->value_text("Status"), QString("ENDED : BATTERY"));
        QCOMPARE(c.window->value_text("ModeText"), QString("OWNER"));
        QCOMPARE(c.window->value_text("Battery"), QString("5% (2.50V)"));
        QVERIFY(c.window->button("Trips")->isEnabled());
        QVERIFY2(!c.window->button("Radio")->isEnabled(), "the demo logger has no radio");
        QVERIFY(c.window->memo()->toPlainText().startsWith("Получатель"));
    }

    void passwordFieldsSayWhatTheyTake() {
        TConnected c;
        QVERIFY(c.ok);
        QCOMPARE(c.window->password_edit()->placeholderText(), QString("Current password"));
        QCOMPARE(c.window->new_password_edit(0)->placeholderText(), QString("New password"));
        QCOMPARE(c.window->new_password_edit(1)->placeholderText(), QString("Repeat"));
        // Captions follow the active language at once, without rebuilding the window. The language
        // is then set back so that later tests compare English texts.
        language_dispatcher().set_active_language(LANG_RUSSIAN);
        QCOMPARE(c.window->new_password_edit(1)->placeholderText(), QString("Повтор"));
        language_dispatcher().set_active_language(LANG_ENGLISH);
    }

    // 10:15:00 and 10:15:30 both give 10:16 local time, so a time picked exactly on a minute still
    // moves to the next minute. 10:16 at UTC+3 is then stored as 07:16 UTC.
    void startSendsTheNextWholeMinute() {
        TConnected c;
        QVERIFY(c.ok);
        for (const QTime& picked : {QTime(10, 15, 0), QTime(10, 15, 30)}) {
            c.window->date_picker()->setDate(QDate(2030, 1, 2));
            c.window->time_picker()->setTime(picked);
            // The start time is read back from the simulated logger rather than from the window,
            // so this checks what was actually sent.
            QVERIFY(c.window->Start());
            // 10:16 local at UTC+3 is 07:16 UTC.
            QCOMPARE(uint32_t{c.link.logger->info().start_time},
                     uint32_t(QDateTime(QDate(2030, 1, 2), QTime(7, 16), Qt::UTC).toSecsSinceEpoch()));
        }
    }

    // The device window's changes go to the audit trail with the reason typed beside them; where the
    // settings want a reason, none typed is said and nothing changes.
    void changesAreAuditedWithTheirReason() {
        QTemporaryDir dir;
        // Both variables point into the temporary directory before start_archiving runs. As a
        // result, the archive read back at the end is the file at dir/archive.sqlite.
        qputenv("QUELLMARK_ARCHIVE", ("sqlite://" + dir.filePath("archive.sqlite")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit());
        QString error;
        // On failure, the error text becomes the QVERIFY2 message.
        QVERIFY2(start_archiving(load_app_config(), "tray", {}, &error), qPrintable(error));
        // Whatever the checks find, the next tests start without an archive or a policy.
        struct TCleanUp {
            // The destructor also runs when a failed QVERIFY returns early.
            ~TCleanUp() {
                set_reason_required(false);
                stop_archiving();
                qunsetenv("QUELLMARK_ARCHIVE");
                qunsetenv("XDG_DATA_HOME");
            }
        } clean_up;
        {
            // The scripted prompts collect the error that the refused Reset reports, which is read
            // back from prompts.errors.
            test::TScriptedPrompts prompts;
            TConnected c;
            QVERIFY(c.ok);
            set_reason_required(true);
            // The policy is on and the reason edit is empty, so Reset returns false. The monitor
            // state still reads MONITOR_OK, which shows nothing reached the logger.
            QVERIFY(!c.window->Reset());
            QCOMPARE(prompts.errors.back(),
                     QString("Give a reason for the change: the program's settings require one."));
            QCOMPARE(c.link.logger->info().monitor_state, uint8_t(MONITOR_OK));
            c.window->reason_edit()->setText("checked with QA");
            QVERIFY(c.window->Reset());
            // Used by the change the logger took, the reason is not left for the next one.
            QVERIFY(c.window->reason_edit()->text().isEmpty());
        }
        // Archiving is stopped before the test opens the same SQLite file through its own
        // TArchive.
        stop_archiving();
        TArchiveLocation location;
        location.sqlite_path = dir.filePath("archive.sqlite");
        TArchive archive(location);
        QVERIFY2(archive.open(&error), qPrintable(error));
        // The audit query is filtered to serial 0042. Its first entry is the reset, with the
        // monitor state's old and new values and the reason that was typed.
        const auto entries = archive.audit({.serial = "0042"}, &error);
        QVERIFY(entries && !entries->empty());
        const TArchive::TAuditRow& reset = entries->front();
        QCOMPARE(reset.action, QString("reset"));
        QCOMPARE(reset.old_value, QString("OK"));
        QCOMPARE(reset.new_value, QString("RESET"));
        QCOMPARE(reset.reason, QString("checked with QA"));
        QVERIFY(reset.accepted);
        QCOMPARE(entries->size(), std::size_t(1)); // the refused try changed nothing and wrote nothing
    }

    void memoLengthDecidesSavingToTheDevice() {
        TConnected c;
        QVERIFY(c.ok);
        // InDevice is enabled only when the memo differs from the device's text and fits. 1024
        // characters fit, 1025 do not, and the length bar marks anything over the limit with
        // ">100%".
        QVERIFY2(!c.window->info_action("InDevice")->isEnabled(), "the memo holds the device's own text");
        c.window->memo()->setPlainText(QString(1024, 'a'));
        QVERIFY(c.window->info_action("InDevice")->isEnabled());
        QVERIFY(c.window->length_bar()->text().startsWith("100% (1024"));
        c.window->memo()->setPlainText(QString(1025, 'a'));
        QVERIFY(!c.window->info_action("InDevice")->isEnabled());
        QVERIFY(c.window->length_bar()->text().startsWith(">100% (1025"));
        c.window->memo()->setPlainText("abc");
        // The three bytes compared below are read from a fixed position in the last frame the
        // simulated logger received. Afterwards the memo matches the device again, so InDevice is
        // off.
        QVERIFY(c.window->TextToDevice());
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(c.link.logger->frames().back().data()) + 30, 3),
                 QByteArray("abc"));
        QVERIFY(!c.window->info_action("InDevice")->isEnabled());
    }

    void modeNeedsSixCharacters() {
        TConnected c;
        QVERIFY(c.ok);
        test::TScriptedPrompts prompts;
        const std::size_t sent = c.link.logger->frames().size();
        // Five, seven and zero characters are each refused before anything is sent. The frame
        // count and the stored password stay unchanged, and each try reports the same error once.
        for (const char* wrong : {"12345", "5829471", ""}) {
            c.window->password_edit()->setText(wrong);
            QVERIFY(!c.window->Mode());
        }
        QCOMPARE(c.link.logger->frames().size(), sent);
        QCOMPARE(c.device->password, QByteArray("582947"));
        QCOMPARE(prompts.errors, QStringList(3, "A password is six characters."));

        // Six zeros are accepted, the mode reads CLIENT, and the new-password edits are disabled
        // in that mode.
        c.window->password_edit()->setText("000000");
        QVERIFY(c.window->Mode());
        QCOMPARE(c.window->value_text("ModeText"), QString("CLIENT"));
        QVERIFY(!c.window->new_password_edit(0)->isEnabled());
    }

    void passwordRule() {
        TConnected c;
        QVERIFY(c.ok);
        // Password enables only when both new edits hold the same text and that text differs from
        // the device's current password. After a successful change the two are equal, so the
        // button is disabled again.
        c.window->new_password_edit(0)->setText("582947");
        c.window->new_password_edit(1)->setText("582947");
        QVERIFY2(!c.window->button("Password")->isEnabled(), "the same password the device has");
        c.window->new_password_edit(1)->setText("123456");
        QVERIFY2(!c.window->button("Password")->isEnabled(), "the two edits differ");
        c.window->new_password_edit(0)->setText("123456");
        QVERIFY(c.window->button("Password")->isEnabled());
        QVERIFY(c.window->Password());
        QCOMPARE(c.link.logger->password(), QByteArray("123456"));
        QVERIFY(!c.window->button("Password")->isEnabled());
    }

    void timeZoneMenuChecksTheDevicesOffset() {
        TConnected c;
        QVERIFY(c.ok);
        QMenu* menu = c.window->time_zone_menu();
        // The menu has 11 entries. The entry named TimeZoneMenuItem1 is UTC+3 and starts checked
        // because of the offset set in TConnected. Triggering the fifth action sets six hours.
        QCOMPARE(menu->actions().size(), 11);
        QAction* moscow = menu->findChild<QAction*>("TimeZoneMenuItem1");
        QVERIFY(moscow != nullptr);
        QCOMPARE(moscow->text(), QString("(UTC+3:00) MSK Moscow time"));
        QVERIFY(moscow->isChecked());
        menu->actions()[4]->trigger();
        QCOMPARE(c.device->utc_offset.count(), 6 * 3600);

        // An offset of 5 h 30 min matches no entry, so the menu read again checks none of them.
        c.device->utc_offset = std::chrono::minutes(330);
        menu = c.window->time_zone_menu();
        for (QAction* action : menu->actions())
            QVERIFY(!action->isChecked());
    }

    void accompanyingTextThroughFiles() {
        QTemporaryDir dir;
        test::TScriptedPrompts prompts;
        TConnected c;
        QVERIFY(c.ok);
        c.window->memo()->setPlainText("Склад № 4");
        prompts.save_answer = dir.filePath("text.txt");
        QVERIFY(c.window->TextToFile());
        // Saving proposes the serial as the file name and writes the memo as UTF-8, including the
        // Cyrillic letters and the numero sign.
        QCOMPARE(prompts.proposed_names, QStringList{"0042"});
        QFile saved(prompts.save_answer);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(saved.readAll()), QString("Склад № 4"));

        // A file from the loggers' own world, in Windows-1251, reads as well.
        QFile legacy(dir.filePath("legacy.txt"));
        QVERIFY(legacy.open(QIODevice::WriteOnly));
        legacy.write(QByteArray("\xD0\xE5\xE9\xF1 5")); // "Рейс 5"
        legacy.close();
        prompts.open_answer = legacy.fileName();
        QVERIFY(c.window->TextFromFile());
        QCOMPARE(c.window->memo()->toPlainText(), QString("Рейс 5"));

        // Previous brings a different stored text into the memo, and TextFromDevice puts the
        // device's own text back.
        c.window->Previous();
        QCOMPARE(c.window->memo()->toPlainText(), QString("Рейс 3: Великий Новгород — Псков, сыры"));
        c.window->TextFromDevice();
        QVERIFY(c.window->memo()->toPlainText().startsWith("Получатель"));
    }

    void parametersOpensOneSettingsWindow() {
        TConnected c;
        QVERIFY(c.ok);
        // Calling Parameters twice keeps a single settings window. QPointer tracks it, so after
        // CloseWindow it is either destroyed, which leaves the pointer null, or hidden.
        c.window->Parameters();
        QPointer<TSettingsFrm> settings = c.window->settings_window();
        QVERIFY(settings);
        QVERIFY(settings->isVisible());
        c.window->Parameters();
        QCOMPARE(c.window->settings_window(), settings.data());
        c.window->CloseWindow();
        QVERIFY(settings.isNull() || !settings->isVisible());
    }

    void languageSwitchRecaptionsTheOpenWindow() {
        TConnected c;
        QVERIFY(c.ok);
        QCOMPARE(c.window->button("Parameters")->text(), QString("Parameters"));
        // The open window is re-captioned without being reopened.
        language_dispatcher().set_active_language(LANG_RUSSIAN);
        QCOMPARE(c.window->button("Parameters")->text(), QString("Параметры"));
        // The logger's values switch with the captions: half a window in the old language looks broken.
        QCOMPARE(c.window->value_text("ModeText"), QString("ХОЗЯИН"));
        language_dispatcher().set_active_language(LANG_ENGLISH);
        QCOMPARE(c.window->value_text("ModeText"), QString("OWNER"));
    }

    void progressWindowStepsInTwelfths() {
        TCommFrm progress;
        // The progress window is 76 by 76 pixels. Showing it puts the indicator at 1, and twelve
        // steps move it to 13.
        QCOMPARE(progress.size(), QSize(76, 76));
        progress.Toggle();
        QVERIFY(progress.isVisible());
        QCOMPARE(progress.indicator()->position(), 1);
        for (int i = 0; i < 12; ++i)
            progress.Step();
        QCOMPARE(progress.indicator()->position(), 13);
        progress.Toggle();
        QVERIFY(!progress.isVisible());
        progress.Toggle();
        // showing starts again
        QCOMPARE(progress.indicator()->position(), 1);
    }

    // Escape closes the windows a person has on the screen: Contacts (which has no Close button) and the
    // device window, which only hides.
    void escapeClosesTheWindow() {
        TContactsFrm contacts;
        contacts.present();
        contacts.activateWindow();
        // The test waits for the window to become active before sending Escape.
        QVERIFY(QTest::qWaitForWindowActive(&contacts));
        QTest::keyClick(&contacts, Qt::Key_Escape);
        QVERIFY(!contacts.isVisible());

        TConnected c;
        QVERIFY(c.ok);
        // CloseWindow hides the window. It is then marked as on screen and shown again before
        // Escape is tried.
        c.window->CloseWindow();
        set_on_screen(*c.window, true);
        c.window->ShowWindow();
        c.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(c.window.get()));
        QTest::keyClick(c.window.get(), Qt::Key_Escape);
        QVERIFY(!c.window->isVisible());
        QVERIFY(c.device->connected); // hidden, not gone: the logger is still there
    }

    void contactsWindow() {
        TContactsFrm contacts;
        QCOMPARE(contacts.version_text(), QString("v. 2.0.0166"));
        // Only the opening of the build text is checked.
        QVERIFY(contacts.build_text().startsWith("[ "));
        QCOMPARE(contacts.windowTitle(), QString("Contacts"));
        contacts.present();
        QVERIFY(contacts.isVisible());
        contacts.close();
        QVERIFY(!contacts.isVisible());
    }
};

} // namespace qm

// QTEST_MAIN creates the application object the widgets need and runs the slots. The moc include
// supplies the Q_OBJECT code for a class declared in a .cpp file.
QTEST_MAIN(qm::DeviceWindowTest)
#include "DeviceWindowTest.moc"
