// The real dialogs' choices that need no person: where a save dialog opens, and that the windows kept off
// the screen never reach it.
#include "SimLink.h"
#include "app/DeviceMain.h"
#include "app/QtTranslations.h"
#include "app/UserPrompts.h"
#include "settings/AppConfig.h"
#include "sim/Scenarios.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace qm {

class PromptsTest : public QObject {
    Q_OBJECT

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
};

} // namespace qm

QTEST_MAIN(qm::PromptsTest)
#include "PromptsTest.moc"
