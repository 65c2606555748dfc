// The History window's Shipments tab on an archive of its own: the list and its filter, a shipment made
// from chosen trips, and the Sign dialog signing through the real PAM library, run here under pam_wrapper
// with its pam_matrix module checking passwords against a file the test writes.
#include "PamWrapper.h"
#include "ScriptedPrompts.h"
#include "archive/Archive.h"
#include "archive/HistoryFrm.h"
#include "archive/NewShipmentDlg.h"
#include "archive/ShipmentPage.h"
#include "archive/SignShipmentDlg.h"
#include "chart/ChartWidget.h"
#include "device/Device.h"
#include "report/ValidationKey.h"
#include "sim/Scenarios.h"
#include "text/StringTable.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace qm {

namespace {

const QByteArray kSecret = "Kv9-grau-Tanne";

QStringList column(const QTableView* view, int column) {
    QStringList texts;
    for (int row = 0; row < view->model()->rowCount(); ++row)
        texts << view->model()->index(row, column).data().toString();
    return texts;
}

// A shipment's cell in the list, wherever its row is.
QModelIndex shipment_index(const QTableView* view, const QString& identifier, int column) {
    for (int row = 0; row < view->model()->rowCount(); ++row)
        if (view->model()->index(row, 0).data().toString() == identifier)
            return view->model()->index(row, column);
    return {};
}

QString shipment_cell(const QTableView* view, const QString& identifier, int column) {
    const QModelIndex index = shipment_index(view, identifier, column);
    return index.isValid() ? index.data().toString() : QStringLiteral("(not listed)");
}

} // namespace

class ShipmentsWindowTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    TArchiveLocation location_;
    TSigner signer_;
    // The demo logger's trips (1 in range, 2 frozen for 90 minutes, 3 in range) and the rack's one.
    std::vector<int64_t> demo_trips_;
    int64_t rack_trip_ = 0;

    TSignatureRules rules(const QString& group) const {
        TSignatureRules r;
        r.group = group;
        return r;
    }

    // Everything the person can read of the Sign dialog, where a password must never show.
    static QString dialog_texts(const QDialog& dialog) {
        QString all;
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            all += label->text() + QLatin1Char('\n');
        for (const QLineEdit* edit : dialog.findChildren<QLineEdit*>())
            all += edit->text() + QLatin1Char('\n');
        return all;
    }

private slots:
    void initTestCase() {
        QVERIFY(under_pam_wrapper());
        language_dispatcher().register_table(&shared_strings());
        language_dispatcher().set_active_language(LANG_ENGLISH);
        QString error;
        const auto who = current_signer(&error);
        QVERIFY2(who, qPrintable(error));
        signer_ = *who;
        QVERIFY(give_pam_password(dir_.path(), signer_.user, kSecret));

        location_.sqlite_path = dir_.filePath("archive.sqlite");
        TArchive archive(location_);
        QVERIFY2(archive.open(&error), qPrintable(error));
        TDevice demo("582947");
        TSimLogger logger(demo_logger_setup("582947"));
        demo.info = logger.info();
        demo.take_log_image(logger.log_image());
        QVERIFY(archive.store(reading_of(demo, "tray"), &error));
        TDevice rack("582947");
        TSimLogger rack_logger(rack_logger_setup("582947", 1));
        rack.info = rack_logger.info();
        rack.take_log_image(rack_logger.log_image());
        QVERIFY(archive.store(reading_of(rack, "station"), &error));
        const auto trips = archive.trips({}, &error);
        QVERIFY2(trips, qPrintable(error));
        for (auto t = trips->rbegin(); t != trips->rend(); ++t)
            (t->serial == "0042" ? demo_trips_.push_back(t->id) : void(rack_trip_ = t->id));
        QCOMPARE(demo_trips_.size(), std::size_t(3));

        // A vaccine kept at 2–8 °C: three days allowed up to 25 °C, never below 2 °C nor above 25 °C.
        TProduct product;
        product.name = "Vaccine";
        product.bands = {{8, 25, 72 * 3600, "SR-114"},
                         {25, std::numeric_limits<double>::infinity(), 0, "SR-114"},
                         {-std::numeric_limits<double>::infinity(), 2, 0, "SR-114"}};
        TShipments shipments(archive);
        QVERIFY2(shipments.add_product(product, "SR-114", "first definition", &error), qPrintable(error));
        // WB-1: the first two legs, the second frozen; WB-2: the third, released.
        QVERIFY2(shipments.new_shipment("WB-1", "Vaccine", &error), qPrintable(error));
        QVERIFY2(shipments.add_trips("WB-1", {demo_trips_[0], demo_trips_[1]}, &error), qPrintable(error));
        QVERIFY2(shipments.new_shipment("WB-2", "Vaccine", &error), qPrintable(error));
        QVERIFY2(shipments.add_trips("WB-2", {demo_trips_[2]}, &error), qPrintable(error));
        const auto evidence = shipment_evidence(archive, "WB-2", &error);
        QVERIFY2(evidence, qPrintable(error));
        QVERIFY2(TSignatures(archive).sign(
                     signer_, {"WB-2", TDecision::Released, "Reviewed and approved", ""}, *evidence, &error),
                 qPrintable(error));
    }

    // The list: what holds on each shipment in its colour, the time its tightest band has left (a band
    // that allows nothing and was never entered is not the tightest), the filter, and both languages.
    void listsShipmentsWithTheirDecisionAndFilter() {
        THistoryFrm window(location_, "582947");
        window.set_signing(rules(own_group()), 1);
        QVERIFY(window.Refresh());
        QCOMPARE(window.tabs()->tabText(2), QString("Shipments"));
        QTableView* list = window.shipments_view();
        QCOMPARE(column(list, 0), (QStringList{"WB-2", "WB-1"})); // the newest first
        QCOMPARE(column(list, 4), (QStringList{"RELEASED", "NOT DECIDED"}));
        QCOMPARE(list->model()->index(0, 4).data(Qt::ForegroundRole).value<QColor>(), QColor(0, 128, 0));
        // WB-1 froze: its time left is below zero, in red; WB-2 has all of its three days.
        QVERIFY2(column(list, 3)[1].startsWith("−1 h "), qPrintable(column(list, 3)[1]));
        QCOMPARE(list->model()->index(1, 3).data(Qt::ForegroundRole).value<QColor>(), QColor(192, 0, 0));
        QCOMPARE(column(list, 3)[0], QString("3 d 0 h"));
        QVERIFY(column(list, 5)[0].contains(signer_.user));
        QCOMPARE(column(list, 5)[1], QString());

        const struct {
            int filter;
            QStringList shipments;
        } filters[] = {{1, {"WB-1"}}, {2, {"WB-2"}}, {0, {"WB-2", "WB-1"}}};
        for (const auto& f : filters) {
            window.shipment_filter()->setCurrentIndex(f.filter);
            QCOMPARE(column(list, 0), f.shipments);
        }

        // Where a release needs two people, one signature leaves it open and says so.
        THistoryFrm two(location_, "582947");
        two.set_signing(rules(own_group()), 2);
        QVERIFY(two.Refresh());
        QCOMPARE(shipment_cell(two.shipments_view(), "WB-2", 4), QString("AWAITING SECOND SIGNATURE"));
        two.shipment_filter()->setCurrentIndex(2);
        QCOMPARE(two.shipments_view()->model()->rowCount(), 0);

        language_dispatcher().set_active_language(LANG_RUSSIAN);
        QCOMPARE(window.tabs()->tabText(2), QString("Отправки"));
        QCOMPARE(list->model()->headerData(0, Qt::Horizontal).toString(), QString("Отправка"));
        QCOMPARE(column(list, 4), (QStringList{"ВЫПУЩЕНО", "НЕ ПРИНЯТО"}));
        QCOMPARE(column(list, 3)[0], QString("3 д 0 ч"));
        QCOMPARE(window.shipment_filter()->itemText(1), QString("Открытые"));
        QCOMPARE(window.new_shipment_button()->text(), QString("Новая отправка из выбранных перевозок…"));
        language_dispatcher().set_active_language(LANG_ENGLISH);
    }

    // The page of a shipment: its trips, a bar per band, every logger on the chart, the signatures.
    void showsAShipmentsPage() {
        THistoryFrm window(location_, "582947");
        QVERIFY(window.Refresh());
        TShipmentPage* page = window.shipment_page();
        QVERIFY(window.SelectShipment("WB-1"));
        QCOMPARE(page->trips_table()->rowCount(), 2);
        QCOMPARE(page->trips_table()->item(1, 5)->text(), QString("VIOLATION"));
        QCOMPARE(page->bars().size(), std::size_t(3));
        // The freeze band allows nothing and was used: full and red, saying by how much.
        QProgressBar* freeze = page->bars()[2];
        QCOMPARE(freeze->value(), freeze->maximum());
        QVERIFY2(freeze->format().startsWith("1 h ") &&
                     freeze->format().contains(" / 0 min, exceeded by 1 h "),
                 qPrintable(freeze->format()));
        QCOMPARE(freeze->palette().color(QPalette::Highlight), QColor(192, 0, 0));
        QCOMPARE(page->bars()[0]->format(), QString("0 min / 3 d 0 h, 3 d 0 h left"));
        QCOMPARE(page->chart()->chart().series.size(), std::size_t(2));
        QVERIFY(page->chart()->chart().band.has_value());
        QCOMPARE(page->decisions_table()->rowCount(), 0);

        QVERIFY(window.SelectShipment("WB-2"));
        QCOMPARE(page->decisions_table()->rowCount(), 1);
        QCOMPARE(page->decisions_table()->item(0, 1)->text(), signer_.user);
        QCOMPARE(page->decisions_table()->item(0, 5)->text(), QString("RELEASED"));

        language_dispatcher().set_active_language(LANG_RUSSIAN);
        QCOMPARE(page->bars()[0]->format(), QString("0 мин / 3 д 0 ч, осталось 3 д 0 ч"));
        QCOMPARE(page->sign_button()->text(), QString("Подписать…"));
        language_dispatcher().set_active_language(LANG_ENGLISH);
    }

    // Chosen trips make a shipment of the product chosen; a trip of another shipment is refused with its
    // name and that shipment's, and nothing is made.
    void makesAShipmentOfTheChosenTrips() {
        test::TScriptedPrompts prompts;
        THistoryFrm window(location_, "582947");
        QVERIFY(window.Refresh());
        QTableView* trips = window.trips_view();
        const auto choose = [&](int64_t id) {
            trips->clearSelection();
            for (int row = 0; row < trips->model()->rowCount(); ++row)
                if (static_cast<TPagedModel<TArchive::TTripRow>*>(trips->model())->row(row).id == id)
                    trips->selectionModel()->select(trips->model()->index(row, 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
        };

        choose(rack_trip_);
        QPointer<TNewShipmentDlg> dialog = window.NewShipment();
        QVERIFY(dialog);
        QCOMPARE(dialog->product_box()->currentText(), QString("Vaccine"));
        dialog->identifier_edit()->setText("WB-3");
        QVERIFY(dialog->Make());
        QCOMPARE(window.tabs()->currentIndex(), 2);
        QCOMPARE(window.shipment_page()->evidence()->shipment.identifier, QString("WB-3"));
        QCOMPARE(window.shipment_page()->evidence()->shipment.trips, std::vector<int64_t>{rack_trip_});

        window.tabs()->setCurrentIndex(0);
        choose(demo_trips_[1]);
        dialog = window.NewShipment();
        QVERIFY(dialog);
        dialog->identifier_edit()->setText("WB-4");
        QVERIFY(!dialog->Make());
        QCOMPARE(dialog->problem_label()->text(),
                 QString("The shipment is not made: trip 0042 #2 is in shipment WB-1 already; remove it from "
                         "there first"));
        language_dispatcher().set_active_language(LANG_RUSSIAN);
        QVERIFY(!dialog->Make());
        QCOMPARE(
            dialog->problem_label()->text(),
            QString("Отправка не создана: перевозка 0042 #2 уже входит в отправку WB-1; сначала уберите её "
                    "оттуда"));
        language_dispatcher().set_active_language(LANG_ENGLISH);
        TArchive archive(location_);
        QString error;
        QVERIFY(archive.open(&error));
        QVERIFY(!TShipments(archive).shipment("WB-4", &error));
        QVERIFY(error.isEmpty());
        dialog->reject();
    }

    // Someone outside the signing group is told so and never offered a password field; trying all the
    // same is refused and kept in the trail.
    void refusesAPersonOutsideTheGroupWithoutAPassword() {
        const QString foreign = foreign_group(signer_);
        if (foreign.isEmpty())
            QSKIP("the account is in every group of this computer");
        THistoryFrm window(location_, "582947");
        window.set_signing(rules(foreign), 1);
        QVERIFY(window.Refresh());
        QVERIFY(window.SelectShipment("WB-1"));
        QPointer<TSignShipmentDlg> dialog = window.SignShipment();
        QVERIFY(dialog);
        QVERIFY(!dialog->password_edit()->isVisibleTo(dialog));
        QVERIFY2(dialog->problem_label()->text().contains("not in the signing group (" + foreign + ")"),
                 qPrintable(dialog->problem_label()->text()));

        TArchive archive(location_);
        QString error;
        QVERIFY(archive.open(&error));
        const int64_t before = *archive.count_audit_entries({}, &error);
        dialog->decision_box()->setCurrentIndex(2); // quarantined
        QVERIFY(!dialog->Sign());
        QVERIFY2(dialog->problem_label()->text().contains(foreign),
                 qPrintable(dialog->problem_label()->text()));
        QCOMPARE(*archive.count_audit_entries({}, &error), before + 1);
        const auto newest = archive.audit({.limit = 1}, &error);
        QVERIFY(newest && newest->size() == 1);
        QVERIFY(!newest->front().accepted);
        language_dispatcher().set_active_language(LANG_RUSSIAN);
        QCOMPARE(dialog->problem_label()->text(),
                 QString("Вы не входите в группу подписывающих (%1): подписать решение вы не можете.")
                     .arg(foreign));
        QCOMPARE(dialog->sign_button()->text(), QString("Подписать"));
        language_dispatcher().set_active_language(LANG_ENGLISH);
        dialog->reject();
    }

    // Signing: what can be told without PAM is told before a password is spent, a shipment changed under
    // the dialog is never signed, a wrong password makes the dialog count down the pause with Sign disabled
    // and then ask again, and the right one signs; the password shows nowhere and is kept nowhere.
    void signsWithTheRightPassword() {
        THistoryFrm window(location_, "582947");
        TSignatureRules strict = rules(own_group());
        strict.pause_after = 1;
        strict.pause = std::chrono::seconds(1);
        window.set_signing(strict, 1);
        QVERIFY(window.Refresh());
        QVERIFY(window.SelectShipment("WB-1"));
        QPointer<TSignShipmentDlg> dialog = window.SignShipment();
        QVERIFY(dialog);
        QVERIFY(dialog->password_edit()->isVisibleTo(dialog));
        QCOMPARE(dialog->password_edit()->echoMode(), QLineEdit::Password);
        QVERIFY(dialog->summary_label()->text().contains(window.shipment_page()->evidence()->sha256));
        QVERIFY(dialog->signer_label()->text().contains(signer_.user));

        TArchive archive(location_);
        QString error;
        QVERIFY(archive.open(&error));
        const int64_t before = *archive.count_audit_entries({}, &error);
        // WB-1's budget is exceeded: releasing it needs a comment, said before any password is checked.
        dialog->decision_box()->setCurrentIndex(1); // released
        dialog->password_edit()->setText(kSecret);
        QVERIFY(!dialog->Sign());
        QVERIFY2(dialog->problem_label()->text().contains("needs a comment"),
                 qPrintable(dialog->problem_label()->text()));
        QCOMPARE(*archive.count_audit_entries({}, &error), before);

        // A wrong password first: the dialog asks again, and the right one typed there signs.
        dialog->comment_edit()->setPlainText("Freeze study SR-120 covers 2 h at -2 °C");
        dialog->password_edit()->setText("wrong-one");
        // The person answers whatever the dialog asks, and notes what it said while Sign could not be
        // pressed.
        QStringList said;
        QTimer person;
        person.setInterval(20);
        connect(&person, &QTimer::timeout, dialog, [&] {
            const QString now =
                dialog->problem_label()->text() +
                (dialog->sign_button()->isEnabled() ? QString() : QStringLiteral(" [waiting]"));
            if (said.isEmpty() || said.back() != now)
                said << now;
            if (dialog->sign_button()->isEnabled() && dialog->password_edit()->isEnabled() &&
                dialog->password_edit()->text().isEmpty()) {
                dialog->password_edit()->setText(kSecret);
                dialog->sign_button()->click();
            }
        });
        person.start();
        QVERIFY(dialog->Sign());
        person.stop();
        QVERIFY2(said.contains("Too many wrong passwords in a row. The next try in 1 s. [waiting]"),
                 qPrintable(said.join(" | ")));
        QVERIFY2(said.contains("Wrong password. Type it again."), qPrintable(said.join(" | ")));
        QVERIFY(dialog->outcome()->signed_ok);
        QCOMPARE(dialog->outcome()->state.holding, TDecision::Released);
        QVERIFY(!dialog_texts(*dialog).contains(kSecret));
        QCOMPARE(shipment_cell(window.shipments_view(), "WB-1", 4), QString("RELEASED"));
        QCOMPARE(window.shipment_page()->decisions_table()->item(0, 6)->text(),
                 QString("Freeze study SR-120 covers 2 h at -2 °C"));

        // The wrong password and the signature are in the trail; the password in neither.
        const auto entries = archive.audit({}, &error);
        QVERIFY(entries);
        QCOMPARE(entries->front().accepted, true);
        QCOMPARE((*entries)[1].accepted, false);
        for (const TArchive::TAuditRow& e : *entries)
            for (const QString& text : {e.field, e.old_value, e.new_value, e.reason, e.subject})
                QVERIFY(!text.contains(kSecret) && !text.contains("wrong-one"));

        // A decision on a shipment that changed since no longer holds: said in red, and it is open again.
        QVERIFY(TShipments(archive).remove_trips("WB-1", {demo_trips_[0]}, &error));
        QVERIFY(window.Refresh());
        QCOMPARE(shipment_cell(window.shipments_view(), "WB-1", 4), QString("CHANGED SINCE SIGNED"));
        window.shipment_filter()->setCurrentIndex(1); // open
        QCOMPARE(shipment_cell(window.shipments_view(), "WB-1", 4), QString("CHANGED SINCE SIGNED"));
        QCOMPARE(shipment_index(window.shipments_view(), "WB-1", 4).data(Qt::ForegroundRole).value<QColor>(),
                 QColor(192, 0, 0));
        window.shipment_filter()->setCurrentIndex(0);

        // A shipment that changes while the dialog shows it is not signed: the person would sign what
        // they never saw.
        QVERIFY(window.SelectShipment("WB-3"));
        dialog = window.SignShipment();
        QVERIFY(dialog);
        QVERIFY(TShipments(archive).remove_trips("WB-3", {rack_trip_}, &error));
        const int64_t unchanged = *archive.count_audit_entries({}, &error);
        dialog->decision_box()->setCurrentIndex(3); // rejected
        dialog->password_edit()->setText(kSecret);
        QVERIFY(!dialog->Sign());
        QVERIFY2(
            dialog->problem_label()->text().startsWith("The shipment changed after this dialog showed it"),
            qPrintable(dialog->problem_label()->text()));
        QVERIFY(dialog->password_edit()->text().isEmpty());
        QCOMPARE(*archive.count_audit_entries({}, &error), unchanged);
        dialog->reject();
    }

    void savesTheCertificate() {
        test::TScriptedPrompts prompts;
        THistoryFrm window(location_, "582947");
        QVERIFY(window.Refresh());
        QVERIFY(window.SelectShipment("WB-2"));
        prompts.save_answer = dir_.filePath("certificate.pdf");
        QVERIFY(window.SaveCertificate());
        QCOMPARE(prompts.proposed_names.back(), QString("WB-2-certificate"));
        QFile pdf(prompts.save_answer);
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        const QByteArray bytes = pdf.readAll();
        QCOMPARE(verify_validation_key(std::span(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                                 std::size_t(bytes.size()))),
                 TValidation::Valid);
    }

    // A change seen while another tab is in front shows once the Shipments tab is: the exposure is computed
    // again for the shipment whose trips changed, and the decision made before no longer holds.
    void theListFollowsTheArchive() {
        THistoryFrm window(location_, "582947");
        QVERIFY(window.Refresh());
        window.tabs()->setCurrentIndex(0);
        QCOMPARE(shipment_cell(window.shipments_view(), "WB-2", 3), QString("3 d 0 h"));
        TArchive archive(location_);
        QString error;
        QVERIFY(archive.open(&error));
        QVERIFY2(TShipments(archive).add_trips("WB-2", {rack_trip_}, &error), qPrintable(error));
        window.RefreshIfChanged();
        window.tabs()->setCurrentIndex(2);
        QVERIFY2(shipment_cell(window.shipments_view(), "WB-2", 3).startsWith("−"),
                 qPrintable(shipment_cell(window.shipments_view(), "WB-2", 3)));
        QCOMPARE(shipment_cell(window.shipments_view(), "WB-2", 4), QString("CHANGED SINCE SIGNED"));
        QCOMPARE(shipment_cell(window.shipments_view(), "WB-2", 2), QString("2"));
    }
};

} // namespace qm

int main(int argc, char** argv) {
    qm::run_under_pam_wrapper(argv);
    QApplication app(argc, argv);
    qm::ShipmentsWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ShipmentsWindowTest.moc"
