/*
 * Drives the settings window against a simulated logger and checks what it shows, what it stores
 * and what it writes. Each test builds a fresh TConnected, so no test sees another's edits.
 * Thresholds are stored in 1/256 °C: -20 * 256 is -20.0 °C and -128 is -0.5 °C. A zone count of N
 * enables N - 1 threshold rows. normal_index i puts the normal zone between thresholds i and i +
 * 1. Tests that answer dialogs declare a TScriptedPrompts before the connection, so it outlives
 * the window.
 */
#include "ScriptedPrompts.h"
#include "SimLink.h"
#include "settings/Defaults.h"
#include "settings/DeviceSettings.h"
#include "settings/RangeSlider.h"
#include "settings/SettingsFile.h"
#include "sim/Scenarios.h"
#include "text/StringTable.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <map>

namespace qm {

// Qt Test runs each private slot as a test, with initTestCase before all of them.
class SettingsWindowTest : public QObject {
    Q_OBJECT

private:
    // A connected simulated logger whose settings are replaced by default_parameters() before the
    // window is built, so every test starts from the same values whatever the log holds. When
    // connecting fails, ok stays false and window stays null, so each test checks ok before
    // touching window. Members are destroyed in reverse order: the window first, then the device
    // it refers to, then the link.
    struct TConnected {
        TConnected()
            : link(demo_logger_setup(test::kPassword)) {
            if (!link.connect() || !(device = link.connected_device()))
                return;
            ok = true;
            device->settings = default_parameters();
            window = std::make_unique<TSettingsFrm>(*device);
            window->ShowWindow();
        }
        test::TSimLink link;
        std::unique_ptr<TDeviceUSB> device;
        std::unique_ptr<TSettingsFrm> window;
        bool ok = false;
    };

    // The text of a row's band label, such as "[2.0, 8.0] C" for the normal zone.
    static QString band(const TSettingsFrm::TZoneRow& row) { return row.band->text(); }

private slots:
    // Texts are compared in English. Tests that switch to Russian switch back before they end, so
    // later tests still see English.
    void initTestCase() {
        language_dispatcher().register_table(&shared_strings());
        language_dispatcher().set_active_language(LANG_ENGLISH);
    }

    // The defaults have eight zones and so seven threshold rows. Rows 0 to 2 are cold, the normal
    // row sits in place 3 under radio "4", and the hot rows follow from radio "5". Row 7 is
    // disabled.
    void defaultSettingsShowEightZonesWithTheNormalRowAsZoneFour() {
        TConnected c;
        QVERIFY(c.ok);
        TSettingsFrm& w = *c.window;
        QCOMPARE(w.zones_list()->currentText(), QString("8"));
        QCOMPARE(band(w.row(0)), QString("(-∞, -20.0) C"));
        QCOMPARE(band(w.row(1)), QString("(-∞, -0.5) C"));
        QCOMPARE(band(w.row(2)), QString("(-∞, 2.0) C"));
        QCOMPARE(w.normal_row().radio->text(), QString("4"));
        QVERIFY(w.normal_row().radio->isChecked());
        QCOMPARE(band(w.normal_row()), QString("[2.0, 8.0] C"));
        QCOMPARE(w.row_place(w.normal_row().panel), 3);
        QCOMPARE(w.row(3).radio->text(), QString("5"));
        QCOMPARE(band(w.row(3)), QString("(8.0, +∞) C"));
        QCOMPARE(band(w.row(6)), QString("(45.0, +∞) C"));
        QVERIFY(!w.row(7).panel->isEnabled());
        QVERIFY(w.row(0).entries->text().isEmpty() == false);
        QVERIFY2(w.row(2).hours->text_hidden(), "zone 3 has no time limit");
        // The words, whole, in the active language, and again after a switch.
        QCOMPARE(w.row(2).hours->text(), QString("Not limited"));
        // The Russian words must fit in the field with 20 px to spare before the language switch
        // puts them there.
        QVERIFY(w.row(2).hours->fontMetrics().horizontalAdvance("Не огранич.") <
                w.row(2).hours->width() - 20);
        language_dispatcher().set_active_language(LANG_RUSSIAN);
        QCOMPARE(w.row(2).hours->text(), QString("Не огранич."));
        language_dispatcher().set_active_language(LANG_ENGLISH);
        // Only showing and switching language must leave the record equal to the defaults.
        QVERIFY(w.record() == default_parameters());
    }

    void theWindowEndsBelowTheLastEnabledZoneRow() {
        TConnected c;
        QVERIFY(c.ok);
        TSettingsFrm& w = *c.window;
        // Folding General opens Zones, the section whose height depends on the zone count.
        w.expand_general(false);
        std::map<int, int> heights;
        // The list counts zones, one more than the threshold rows: 3 gives two rows, 4 three, 9 all eight.
        for (int zones : {9, 3, 4}) {
            w.zones_list()->setCurrentText(QString::number(zones));
            // Lets the layout apply the new row count before the height is read.
            QCoreApplication::processEvents();
            heights[zones] = w.height();
            int enabled = 0;
            for (int i = 0; i < 8; ++i) {
                // A row is shown exactly when it is enabled, so hidden rows take no height.
                QCOMPARE(w.row(i).panel->isVisible(), w.row(i).panel->isEnabled());
                enabled += w.row(i).panel->isEnabled() ? 1 : 0;
            }
            QCOMPARE(enabled, zones - 1);
            // Below the last enabled row only the Load and Save buttons and the margin.
            const QWidget* last = w.row(enabled - 1).panel;
            const QWidget* load = w.findChild<QPushButton*>("Load");
            const int rows_end = last->mapTo(&w, QPoint(0, last->height())).y();
            const int buttons_top = load->mapTo(&w, QPoint(0, 0)).y();
            // The buttons must start at or below the last row's bottom, and no more than 20 px
            // below it.
            QVERIFY2(buttons_top >= rows_end && buttons_top - rows_end <= 20,
                     qPrintable(QString::number(buttons_top - rows_end)));
            QVERIFY2(w.height() - (buttons_top + load->height()) <= 16,
                     qPrintable(QString("zones %1: height %2, buttons end %3")
                                    .arg(zones)
                                    .arg(w.height())
                                    .arg(buttons_top + load->height())));
        }
        // Going from 3 zones to 4 adds one row (two rows to three). Going from 4 to 9 adds five
        // rows (three rows to eight).
        const int row = w.row(0).panel->height();
        QCOMPARE(heights[4] - heights[3], row);
        QCOMPARE(heights[9] - heights[4], 5 * row);
    }

    void fewerZonesKeepTheLowerThresholds() {
        TConnected c;
        QVERIFY(c.ok);
        TSettingsFrm& w = *c.window;
        // Dropping to 3 zones keeps the two lowest thresholds, -20.0 and -0.5 °C, so the normal
        // zone falls between them at index 0.
        w.zones_list()->setCurrentText("3");
        QCOMPARE(int{w.record().threshold_count}, 2);
        QCOMPARE(int{w.record().normal_index}, 0);
        QCOMPARE(int{w.record().zones[0].threshold}, -20 * 256);
        QCOMPARE(int{w.record().zones[1].threshold}, -128);
        QCOMPARE(band(w.normal_row()), QString("[-20.0, -0.5] C"));
        QVERIFY(!w.row(2).panel->isEnabled());
        // With only these two rows left, neither radio is enabled.
        QVERIFY(!w.row(0).radio->isEnabled());
        QVERIFY(!w.row(1).radio->isEnabled());
    }

    void sensorSwitchLeavesAThresholdBelowTheNewRange() {
        TConnected c;
        QVERIFY(c.ok);
        TParameters p = default_parameters();
        // Starts from an external-sensor record with a -60 °C threshold, then switches to sensor
        // 0.
        p.sensor = kSensorExternal;
        p.zones[0].threshold = -60 * 256;
        c.device->settings = p;
        c.window->LoadFromDevice();
        c.window->sensor_list()->setCurrentIndex(0);
        QCOMPARE(int{c.window->record().sensor}, 0);
        // The stored threshold survives the switch unchanged. The slider only shows it pinned at
        // its minimum.
        QCOMPARE(int{c.window->record().zones[0].threshold}, -60 * 256);
        QCOMPARE(c.window->row(0).slider->upper(), c.window->row(0).slider->minimum());
    }

    void periodScalesWhatIsShownNotWhatIsStored() {
        TConnected c;
        QVERIFY(c.ok);
        TSettingsFrm& w = *c.window;
        QCOMPARE(w.dtdt_spin()->value(), 30);
        QCOMPARE(w.max_dt_spin()->value(), 5);
        // At period 2 the shown rate halves from 30 to 15 and the shown max_dt doubles from 5 to
        // 10. The stored max_dtdt (128) and max_dt (5) are unchanged, and the spin maxima are set
        // for the new period.
        w.period_spin()->setValue(2);
        QCOMPARE(w.dtdt_spin()->value(), 15);
        QCOMPARE(w.max_dt_spin()->value(), 10);
        QCOMPARE(int{w.record().max_dtdt}, 128);
        QCOMPARE(int{w.record().max_dt}, 5);
        QCOMPARE(w.max_dt_spin()->maximum(), 30);
        QCOMPARE(w.dtdt_spin()->maximum(), 3840);
    }

    void inDeviceOnlyAfterAChange() {
        test::TScriptedPrompts prompts;
        // Yes, so SaveToDevice goes through to the logger.
        prompts.confirm_answer = true;
        TConnected c;
        QVERIFY(c.ok);
        TSettingsFrm& w = *c.window;
        // update_in_device compares the window with the device. Right after loading they match, so
        // "In device" stays disabled.
        w.update_in_device();
        QVERIFY(!w.in_device_action()->isEnabled());
        w.delay_spin()->setValue(7);
        w.update_in_device();
        QVERIFY(w.in_device_action()->isEnabled());
        // After the write the simulated logger holds delay 7 and matches the window again, which
        // disables the action.
        QVERIFY(w.SaveToDevice());
        QCOMPARE(int{c.link.logger->settings().start_delay}, 7);
        QVERIFY(!w.in_device_action()->isEnabled());
    }

    // Writing a logger is asked first (No unless the person says Yes), said afterwards, and the reason,
    // used, is cleared for the next change.
    void writingTheLoggerIsAskedAndTold() {
        test::TScriptedPrompts prompts;
        TConnected c;
        QVERIFY(c.ok);
        TSettingsFrm& w = *c.window;
        w.delay_spin()->setValue(7);
        w.reason_edit()->setText("new cargo");
        // No is the scripted default: nothing reaches the logger, nothing is reported, and the
        // reason stays for the next try.
        QVERIFY(!w.SaveToDevice());
        QCOMPARE(prompts.confirmations, QStringList{"Write these settings to logger 0042?"});
        QCOMPARE(int{c.link.logger->settings().start_delay}, 0);
        QVERIFY(prompts.notes.isEmpty());
        QCOMPARE(w.reason_edit()->text(), QString("new cargo"));

        prompts.confirm_answer = true;
        QVERIFY(w.SaveToDevice());
        QCOMPARE(int{c.link.logger->settings().start_delay}, 7);
        QCOMPARE(prompts.notes, QStringList{"The settings are written to logger 0042."});
        QVERIFY(w.reason_edit()->text().isEmpty());
        QVERIFY(!w.has_unsaved_edits());
    }

    // Loading over edits not written anywhere asks first; No keeps the edits. Without edits nothing is asked.
    void loadingOverUnsavedEditsAsksFirst() {
        test::TScriptedPrompts prompts;
        TConnected c;
        QVERIFY(c.ok);
        TSettingsFrm& w = *c.window;
        QVERIFY(w.LoadFromDevice());
        QVERIFY(prompts.confirmations.isEmpty());
        w.delay_spin()->setValue(9);
        QVERIFY(w.has_unsaved_edits());
        using TLoad = bool (TSettingsFrm::*)();
        for (TLoad load :
             {&TSettingsFrm::LoadFromDevice, &TSettingsFrm::LoadDefault, &TSettingsFrm::LoadFromFile}) {
            prompts.confirmations.clear();
            QVERIFY(!(w.*load)());
            QCOMPARE(prompts.confirmations.size(), 1);
            QCOMPARE(int{w.record().start_delay}, 9);
        }
        // LoadFromFile asks before it opens its file dialog, so a No never reaches save_file or
        // open_file.
        QVERIFY(prompts.filters.isEmpty()); // no file dialog after a No
        prompts.confirm_answer = true;
        QVERIFY(w.LoadFromDevice());
        QCOMPARE(int{w.record().start_delay}, 0);
        QVERIFY(!w.has_unsaved_edits());
    }

    // A double click on Save or Load, as a hand makes it (the second click a few pixels off the first):
    // the menu opens below its button, the second click lands on no item, and nothing is written or loaded.
    void aDoubleClickOnSaveOrLoadChangesNothing() {
        // Each button gets a fresh prompt script and connection, so the Save round cannot change
        // what the Load round sees.
        for (const char* name : {"Save", "Load"}) {
            test::TScriptedPrompts prompts;
            prompts.confirm_answer = true; // even a careless Yes is never reached
            TConnected c;
            QVERIFY(c.ok);
            TSettingsFrm& w = *c.window;
            w.delay_spin()->setValue(7); // an edit: "In device" is enabled, and loading would drop it
            auto* button = w.findChild<QPushButton*>(name);
            const QPoint at = button->rect().center();
            const QPoint global = button->mapToGlobal(at);
            // The pointer rests on the button's centre, where the first click lands.
            QCursor::setPos(global);
            bool opened = false;
            bool under_pointer = true;
            // The zero-delay timer fires once the event loop runs again, after the click has
            // opened the menu. It then clicks 3 px right and down of the first point, converted to
            // menu coordinates. under_pointer records whether that point lies inside the menu at
            // all.
            QTimer::singleShot(0, [&] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (menu == nullptr)
                    return;
                opened = true;
                const QPoint second = menu->mapFromGlobal(global + QPoint(3, 3));
                under_pointer = menu->rect().contains(second);
                QTest::mouseClick(menu, Qt::LeftButton, {}, second);
                // Closes a menu that the stray click left open.
                if (menu->isVisible())
                    menu->close();
            });
            QTest::mouseClick(button, Qt::LeftButton, {}, at);
            QCoreApplication::processEvents();
            QVERIFY2(opened, name);
            QVERIFY2(!under_pointer, name);
            QVERIFY2(prompts.confirmations.isEmpty(), name);
            // The logger still holds 0 and the window keeps its edit of 7, so neither a write nor
            // a load happened.
            QCOMPARE(int{c.link.logger->settings().start_delay}, 0);
            QCOMPARE(int{w.record().start_delay}, 7);
        }
    }

    // The window follows its section: wide while Zones is open, narrow again when it folds.
    void theWindowNarrowsAgainAfterZones() {
        TConnected c;
        QVERIFY(c.ok);
        TSettingsFrm& w = *c.window;
        // Width with General open, the narrower section.
        const int general = w.width();
        w.expand_general(false);
        QVERIFY(w.width() > general);
        w.expand_general(true);
        QCOMPARE(w.width(), general);
    }

    void thresholdMovesSnapBackWhenRefused() {
        TConnected c;
        QVERIFY(c.ok);
        TSettingsFrm& w = *c.window;
        // Row 1 (-0.5 °C) may not reach row 0's -20.0 °C: position 40 is -20.0.
        w.move_slider(1, 40);
        // The refused move leaves the threshold at -128 (-0.5 °C), and the slider goes back to
        // match it.
        QCOMPARE(int{w.record().zones[1].threshold}, -128);
        w.move_slider(1, 70); // -5.0 °C
        QCOMPARE(int{w.record().zones[1].threshold}, -5 * 256);
        QCOMPARE(band(w.row(1)), QString("(-∞, -5.0) C"));
    }

    void limitsFollowTheirRules() {
        TConnected c;
        QVERIFY(c.ok);
        TSettingsFrm& w = *c.window;
        // -1, one below the lowest count, is stored as 255 and shown as the hidden "not limited"
        // text.
        w.row(0).entries->setValue(-1);
        QCOMPARE(int{w.record().zones[0].entries_allowed}, 255);
        QVERIFY(w.row(0).entries->text_hidden());
        // Zone 3 is not limited in time: a step up starts again at nothing.
        w.row(2).minutes->stepUp();
        // The step up from "not limited" stores 0 minutes and shows 0 hours.
        QCOMPARE(int{w.record().zones[2].minutes_allowed}, 0);
        QCOMPARE(w.row(2).hours->value(), 0);
        w.row(2).minutes->setValue(-1);
        // below nothing is not limited
        QCOMPARE(int{w.record().zones[2].minutes_allowed}, 0xFFFF);
        // Row 3 holds 48 h. Setting 60 minutes stores 48 * 60 + 60 = 2940, shown as 49 h 0 min.
        w.row(3).minutes->setValue(60);
        // 48 h and 60 min carry into 49 h.
        QCOMPARE(int{w.record().zones[3].minutes_allowed}, 2940);
        QCOMPARE(w.row(3).hours->value(), 49);
        QCOMPARE(w.row(3).minutes->value(), 0);
    }

    void movingTheNormalZone() {
        TConnected c;
        QVERIFY(c.ok);
        TSettingsFrm& w = *c.window;
        w.row(4).radio->click(); // hot row of 20.0 °C: the normal zone becomes 20.0 .. 30.0
        QCOMPARE(int{w.record().normal_index}, 4);
        QCOMPARE(band(w.normal_row()), QString("[20.0, 30.0] C"));
        // With four cold rows before it, the normal row now sits in place 5.
        QCOMPARE(w.row_place(w.normal_row().panel), 5);
        // the rows that changed sides keep their thresholds
        QCOMPARE(int{w.record().zones[3].threshold}, 8 * 256);
        w.row(1).radio->click(); // cold row of -0.5 °C: the normal zone becomes -20.0 .. -0.5
        QCOMPARE(int{w.record().normal_index}, 0);
        // Moving the normal zone back down leaves row 3's 8.0 °C threshold where it was.
        QCOMPARE(int{w.record().zones[3].threshold}, 8 * 256);
    }

    void filesAndDefaults() {
        // The directory and the files written into it are removed when the test ends.
        QTemporaryDir dir;
        test::TScriptedPrompts prompts;
        TConnected c;
        QVERIFY(c.ok);
        TSettingsFrm& w = *c.window;
        w.delay_spin()->setValue(9);
        prompts.save_answer = dir.filePath("saved.qsb");
        QVERIFY(w.SaveToFile());
        // The save dialog proposes the logger's number as the file name.
        QCOMPARE(prompts.proposed_names, QStringList{"0042"});
        // Reads the file back to check the edited delay was written, not just the dialog answered.
        QCOMPARE(read_settings_file(prompts.save_answer).parameters.start_delay, uint8_t(9));

        w.LoadDefault(); // the log's first settings record: the demo's first trip ran at five minutes
        QCOMPARE(int{w.record().period}, 5);

        prompts.open_answer = prompts.save_answer;
        QVERIFY(w.LoadFromFile());
        QCOMPARE(int{w.record().start_delay}, 9);

        TParameters broken = default_parameters();
        // Twelve thresholds is more than the eight rows the window has.
        broken.threshold_count = 12;
        QVERIFY(write_settings_file(dir.filePath("broken.qsb"), broken));
        prompts.open_answer = dir.filePath("broken.qsb");
        QVERIFY(!w.LoadFromFile());
        QCOMPARE(prompts.errors.size(), 1);
        QVERIFY(prompts.errors.front().contains("threshold_count"));
        // The failed load reports an error naming the field and leaves the window's values as they
        // were.
        QCOMPARE(int{w.record().start_delay}, 9);
    }

    void aBrokenLogRecordOpensTheDefaultsWithTheCheckersMessage() {
        TSimLoggerSetup setup = demo_logger_setup(test::kPassword);
        TParameters broken = default_parameters();
        // Both fields far out of range make the log's only settings record unusable.
        broken.normal_index = 200;
        broken.threshold_count = 200;
        setup.log = TLogImageBuilder();
        setup.log.settings(broken).start(1700000000).temperatures(std::vector<double>{4.0, 5.0, 6.0});
        test::TSimLink link(std::move(setup));
        QVERIFY(link.connect());
        const std::unique_ptr<TDeviceUSB> device = link.connected_device();
        QVERIFY(device);
        test::TScriptedPrompts prompts;
        TSettingsFrm window(*device);
        window.ShowWindow();
        QCOMPARE(prompts.errors.size(), 1);
        // Opening the window reports the checker's message once instead of showing the broken
        // record.
        QVERIFY(prompts.errors.front().contains("threshold_count"));
        // The window shows the device's settings byte for byte, with normal index 2 and eight
        // zones, which are the defaults' values.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(&window.record()), 56),
                 QByteArray(reinterpret_cast<const char*>(&device->settings), 56));
        QCOMPARE(int{window.record().normal_index}, 2);
        QCOMPARE(window.zones_list()->currentText(), QString("8"));
        // LoadDefault reads the same broken log record again, so the error is reported a second
        // time.
        window.LoadDefault();
        QCOMPARE(prompts.errors.size(), 2);
        // The device refuses to write the broken record.
        QVERIFY(!device->WriteSettings(broken));
    }

    void foldingSectionsAndLanguage() {
        TConnected c;
        QVERIFY(c.ok);
        TSettingsFrm& w = *c.window;
        QVERIFY(w.general_expanded());
        w.expand_general(false);
        QVERIFY(!w.general_expanded());
        QCOMPARE(w.windowTitle(), QString("Parameters - 0042"));
        language_dispatcher().set_active_language(LANG_RUSSIAN);
        QCOMPARE(w.windowTitle(), QString("Параметры - 0042"));
        // The Russian band text ends in "°C" with no space, unlike the English " C".
        QCOMPARE(band(w.normal_row()), QString("[2.0, 8.0]°C"));
        language_dispatcher().set_active_language(LANG_ENGLISH);
    }
};

} // namespace qm

// Builds the QApplication and runs every private slot of SettingsWindowTest.
QTEST_MAIN(qm::SettingsWindowTest)
#include "SettingsWindowTest.moc"
