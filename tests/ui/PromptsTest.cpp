// The real dialogs' choices that need no person: where a save dialog opens, and that the windows kept off
// the screen never reach it.
#include "SimLink.h"
#include "app/DeviceMain.h"
#include "app/QtTranslations.h"
#include "app/UserPrompts.h"
#include "settings/AppConfig.h"
#include "sim/Scenarios.h"
#include "text/StringTable.h"
#include "text/WindowTable.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace qm {

class PromptsTest : public QObject {
    Q_OBJECT

    static void text_language_dispatcher_english() {
        static bool registered = false;
        if (!registered)
            language_dispatcher().register_table(&shared_strings());
        registered = true;
        language_dispatcher().set_active_language(LANG_ENGLISH);
    }

private slots:
    void theSaveDialogOpensWhereTheLastReportWasSaved() {
        QTemporaryDir dir;
        qputenv("QUELLMARK_CONFIG", dir.filePath("user.conf").toLocal8Bit());
        const QByteArray home = qgetenv("HOME");
        QVERIFY(QDir().mkpath(dir.filePath("home")));
        qputenv("HOME", dir.filePath("home").toLocal8Bit());
        // At first the documents folder, or the home folder while there is none; never the working folder.
        QCOMPARE(save_dialog_folder(), dir.filePath("home"));
        QVERIFY(QDir().mkpath(dir.filePath("home/Documents")));
        QCOMPARE(save_dialog_folder(), dir.filePath("home/Documents"));
        QVERIFY(QDir().mkpath(dir.filePath("reports")));
        remember_saved_file(dir.filePath("reports/240042-03.pdf"));
        QCOMPARE(save_dialog_folder(), dir.filePath("reports"));
        QCOMPARE(user_preference("ui/last_report_folder"), dir.filePath("reports"));
        // A folder that is gone is not offered.
        QVERIFY(QDir(dir.filePath("reports")).removeRecursively());
        QCOMPARE(save_dialog_folder(), dir.filePath("home/Documents"));
        qputenv("HOME", home);
        qunsetenv("QUELLMARK_CONFIG");
    }

    void qtsOwnTextsFollowTheLanguage() {
        TLangDispatcher dispatcher;
        TQtTranslations qt_texts;
        dispatcher.set_active_language(LANG_RUSSIAN);
        dispatcher.register_table(&qt_texts);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Отмена"));
        dispatcher.set_active_language(LANG_ENGLISH);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Cancel"));
        dispatcher.unregister_table(&qt_texts);
    }

    // A report saved where the person asked, with no program to open it: information, in their language,
    // not an error.
    void aReportSavedButNotOpenedIsInformation() {
        text_language_dispatcher_english();
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                title = box->windowTitle();
                text = box->text();
                icon = box->icon();
            }
            answer_open_dialogs_as_cancel();
        });
        // The offscreen desktop opens no files.
        TDialogPrompts().open_with_desktop("/nowhere/240042-03.pdf");
        QCOMPARE(icon, QMessageBox::Information);
        QCOMPARE(title, QString("Information"));
        QCOMPARE(
            text,
            QString(
                "The report is saved in /nowhere/240042-03.pdf; no program to open PDF files was found."));
    }

    // A question that changes something is No unless the person says Yes: No is the default and Escape
    // answers it. Escape on the keep-running question is Cancel, which keeps the window.
    void questionsAnswerEscapeSafely() {
        text_language_dispatcher_english();
        QMessageBox::StandardButton default_button = QMessageBox::NoButton;
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                default_button = box->standardButton(box->defaultButton());
                QTest::keyClick(box, Qt::Key_Escape);
            }
        });
        QVERIFY(!TDialogPrompts().ask_confirm(nullptr, "Write these settings to logger 0042?"));
        QCOMPARE(default_button, QMessageBox::No);
        QTimer::singleShot(0, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                QTest::keyClick(box, Qt::Key_Escape);
        });
        QCOMPARE(TDialogPrompts().ask_keep_running(nullptr), TUserPrompts::TKeepRunning::Cancel);
    }

    // A box whose window is hidden (the tray's) stands in the middle of the screen, as every other does, once
    // it has its final size.
    void aBoxOfAHiddenWindowIsCentredOnTheScreen() {
        text_language_dispatcher_english();
        QWidget hidden;
        QPoint centre;
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                centre = box->geometry().center();
                box->accept();
            }
        });
        TDialogPrompts().show_info(&hidden,
                                   "Logger 0107 is empty. At least one launch is required before reading "
                                   "the log.");
        const QPoint screen = QGuiApplication::primaryScreen()->availableGeometry().center();
        QVERIFY2(
            (centre - screen).manhattanLength() <= 2,
            qPrintable(
                QString("%1,%2 vs %3,%4").arg(centre.x()).arg(centre.y()).arg(screen.x()).arg(screen.y())));
    }

    // The save dialog holds only its own window: the tray menu stays usable, and its Exit (as an ending
    // signal) answers the dialog as Cancel.
    void aSaveDialogLeavesTheTrayMenuUsableAndExitCancelsIt() {
        QTemporaryDir dir;
        qputenv("QUELLMARK_CONFIG", dir.filePath("user.conf").toLocal8Bit());
        QWidget window;
        window.show();
        Qt::WindowModality modality = Qt::NonModal;
        bool open = false;
        QTimer::singleShot(0, [&] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                open = dialog->isVisible();
                modality = dialog->windowModality();
            }
            answer_open_dialogs_as_cancel();
        });
        const QString chosen = TDialogPrompts().save_file(&window, "240042-03", "PDF (*.PDF)|*.PDF", "PDF");
        QVERIFY(open);
        QCOMPARE(modality, Qt::WindowModal);
        QVERIFY(chosen.isEmpty());
        qunsetenv("QUELLMARK_CONFIG");
    }

    void theDeviceWindowCountsAsShownButNeverReachesTheScreen() {
        test::TSimLink link(demo_logger_setup(test::kPassword));
        QVERIFY(link.connect());
        const std::unique_ptr<TDeviceUSB> device = link.connected_device();
        QVERIFY(device);
        TMainFrm window(*device);
        QVERIFY2(window.testAttribute(Qt::WA_DontShowOnScreen), "before show");
        window.show();
        QVERIFY(window.isVisible());
        QVERIFY(window.testAttribute(Qt::WA_DontShowOnScreen));
        QVERIFY(!window.isActiveWindow());
    }

    // Once the program ends, a question that comes later (a second logger's retry) is answered as Cancel
    // without being shown: no loop would end it. Last here, since an ending program stays ending.
    void anEndingProgramShowsNoFurtherQuestion() {
        text_language_dispatcher_english();
        bool shown = false;
        const auto watch = [&] {
            if (QApplication::activeModalWidget() != nullptr)
                shown = true;
            answer_open_dialogs_as_cancel();
        };
        QTimer::singleShot(0, watch);
        QVERIFY(!TDialogPrompts().ask_retry(nullptr, "Communication error. Retry?")); // before the end: shown
        QVERIFY(shown);
        answer_dialogs_as_cancel_from_now();
        shown = false;
        QTimer answer; // ends with the test, so it never fires into another one; answers any box shown
        connect(&answer, &QTimer::timeout, watch);
        answer.start(10);
        QVERIFY(!TDialogPrompts().ask_retry(nullptr, "Communication error. Retry?"));
        QVERIFY(!TDialogPrompts().ask_confirm(nullptr, "Write these settings to logger 0042?"));
        QVERIFY(TDialogPrompts().save_file(nullptr, "240042-03", "PDF (*.PDF)|*.PDF", "PDF").isEmpty());
        QCOMPARE(TDialogPrompts().ask_keep_running(nullptr), TUserPrompts::TKeepRunning::Cancel);
        QVERIFY(!shown);
    }
};

} // namespace qm

QTEST_MAIN(qm::PromptsTest)
#include "PromptsTest.moc"
