/*
 * Builds and runs the dialog in which the account this program runs as signs a quality decision on
 * one shipment. The constructor settles the signer and group membership first, so build can hide
 * the password row and build_texts can say why signing is impossible. The texts are registered
 * with texts_, which refills the labels and the summary for whichever language is chosen. Sign
 * checks the form, checks again that the shipment's evidence digest still matches what is shown,
 * then hands control to sign_shipment with two callbacks. Each callback, ask_password and wait,
 * spins a nested QEventLoop kept in waiting_, which sign_clicked and reject end; busy_,
 * cancelled_, changed_ and asked_ carry what happened between those callbacks and Sign.
 */
#include "archive/SignShipmentDlg.h"

#include "archive/ShipmentPage.h"
#include "text/StringTable.h"

#include <QComboBox>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace qm {
namespace {

// Converts both UTF-8 literals and lets TWindowTable::pick choose between them for the given
// language.
QString pick(int language, const char* russian, const char* english) {
    return TWindowTable::pick(language, QString::fromUtf8(russian), QString::fromUtf8(english));
}

// The same choice, made for the language active at the moment of the call; used for the messages
// said while signing rather than for texts refilled by texts_.
QString active(const char* russian, const char* english) {
    return pick(language_dispatcher().active_language(), russian, english);
}

// Trimmed so each text sits directly against the separators the summary puts between parts, such
// as the single space in "%1 %2".
QString ct(TCertificateText key, int language) {
    return certificate_text(key, language).trimmed();
}

// Seconds since the epoch shown as day.month.year hours:minutes in UTC, which the trips heading
// marks with "(UTC)"; 0 gives 01.01.1970 00:00.
QString utc_text(int64_t time) {
    return QDateTime::fromSecsSinceEpoch(time, QTimeZone::utc()).toString(QStringLiteral("dd.MM.yyyy hh:mm"));
}

// What signing means, as a person most often states it for each decision; they may write their own.
const struct {
    // Index 0 is the meaning chosen for a release and index 1 for any other decision; the meaning
    // combo box holds one item per entry, in this order.
    const char* russian;
    const char* english;
} kMeanings[] = {{"Проверено и утверждено", "Reviewed and approved"},
                 {"Проверено", "Reviewed"},
                 {"Ответственность за решение", "Responsible for the decision"}};

} // namespace

// Evidence and rules are moved into const members and never change; the archive is held by
// reference and must outlive the dialog.
TSignShipmentDlg::TSignShipmentDlg(TArchive& archive, TShipmentEvidence evidence, TSignatureRules rules,
                                   int release_needs, QWidget* parent)
    : QDialog(parent)
    , archive_(archive)
    , evidence_(std::move(evidence))
    , rules_(std::move(rules))
    , release_needs_(release_needs) {
    setObjectName("SignShipmentDlg");
    // The signer is the account this program runs as; whether it may sign is known before anything is typed.
    signer_ = current_signer(&signer_problem_);
    if (signer_) {
        QString why;
        // in_group answers yes, no or unknown; unknown counts as not a member, and its reason
        // replaces signer_problem_ so the person sees it.
        const std::optional<bool> member = in_group(*signer_, rules_.group, &why);
        may_sign_ = member.value_or(false);
        if (!member)
            signer_problem_ = why;
    }
    // build must follow the membership check, since it hides the password row from may_sign_;
    // build_texts then finds the widgets build created by their object names.
    build();
    build_texts();
    // Called last, once every text and the custom filler are registered.
    texts_.attach();
}

TSignShipmentDlg::~TSignShipmentDlg() = default;

void TSignShipmentDlg::build() {
    auto* layout = new QVBoxLayout(this);
    summary_ = new QLabel(this);
    summary_->setObjectName("SignSummary");
    // Selectable so values such as the digest can be copied out of the summary.
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A shipment of many trips scrolls within the dialog rather than pushing its buttons off the screen.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("SignSummaryArea");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // No horizontal scrolling: build_texts widens the area to the summary's own width plus a
    // vertical scroll bar instead.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(summary_);
    summary_area_ = scroll;
    layout->addWidget(scroll);

    auto* form = new QFormLayout;
    decision_ = new QComboBox(this);
    decision_->setObjectName("Decision");
    // Item 0 carries TDecision::None, which Sign refuses, so nothing is signed without an explicit
    // choice; every item's data holds its decision, read back by chosen_decision.
    decision_->addItem(QString(), int(TDecision::None));
    for (TDecision d : {TDecision::Released, TDecision::Quarantined, TDecision::Rejected})
        decision_->addItem(QString(), int(d));
    meaning_ = new QComboBox(this);
    meaning_->setObjectName("Meaning");
    // Editable so the person can type a meaning of their own; every item's text comes from
    // build_texts.
    meaning_->setEditable(true);
    for (std::size_t i = 0; i < std::size(kMeanings); ++i)
        meaning_->addItem(QString());
    comment_ = new QPlainTextEdit(this);
    comment_->setObjectName("Comment");
    // Tab leaves the comment instead of inserting a tab character.
    comment_->setTabChangesFocus(true);
    // Four lines high whatever the font.
    comment_->setFixedHeight(comment_->fontMetrics().lineSpacing() * 4);
    signer_label_ = new QLabel(this);
    signer_label_->setObjectName("Signer");
    password_ = new QLineEdit(this);
    password_->setObjectName("Password");
    password_->setEchoMode(QLineEdit::Password);
    password_caption_ = new QLabel(this);
    password_caption_->setObjectName("PasswordCaption");
    // Captions are created without text and found again by object name in build_texts; setBuddy
    // makes the & shortcut in each caption focus its field.
    auto add_row = [&](const char* name, QWidget* field) {
        auto* caption = new QLabel(this);
        caption->setObjectName(QLatin1String(name));
        caption->setBuddy(field);
        form->addRow(caption, field);
    };
    add_row("DecisionCaption", decision_);
    add_row("MeaningCaption", meaning_);
    add_row("CommentCaption", comment_);
    add_row("SignerCaption", signer_label_);
    // The password caption is a member rather than made by add_row, so its visibility can follow
    // may_sign_.
    form->addRow(password_caption_, password_);
    password_caption_->setBuddy(password_);
    layout->addLayout(form);
    // Someone who may not sign is told so, and is never offered a password field.
    password_caption_->setVisible(may_sign_);
    password_->setVisible(may_sign_);

    problem_ = new QLabel(this);
    problem_->setObjectName("SignProblem");
    problem_->setWordWrap(true);
    problem_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(problem_);

    buttons_ = new QDialogButtonBox(this);
    // ActionRole, not AcceptRole: pressing it calls sign_clicked, and the dialog is accepted only
    // by Sign once a signature is kept.
    sign_ = buttons_->addButton(QString(), QDialogButtonBox::ActionRole);
    sign_->setObjectName("SignButton");
    // Default, so Enter presses Sign; while a refused password is asked for again, sign_clicked
    // turns that press into the answer.
    sign_->setDefault(true);
    buttons_->addButton(QDialogButtonBox::Cancel)->setObjectName("CancelButton");
    layout->addWidget(buttons_);
    connect(sign_, &QPushButton::clicked, this, [this] { sign_clicked(); });
    // Cancel goes through the overridden reject, which during signing ends the waiting loop
    // instead of closing.
    connect(buttons_, &QDialogButtonBox::rejected, this, &TSignShipmentDlg::reject);
    // The meaning follows the decision until the person writes one of their own.
    connect(decision_, &QComboBox::currentIndexChanged, this, [this] {
        // findText finds the current text only while it is still one of the stock meanings, so a
        // meaning the person typed is left alone; Released then picks index 0, any other decision
        // index 1.
        if (meaning_->findText(meaning_->currentText()) >= 0)
            meaning_->setCurrentIndex(chosen_decision() == TDecision::Released ? 0 : 1);
    });
    // Starts on the second meaning, which is what the rule above gives for the None decision.
    meaning_->setCurrentIndex(1);
}

void TSignShipmentDlg::build_texts() {
    const struct {
        const char* name;
        const char* russian;
        const char* english;
    } texts[] = {{"DecisionCaption", "&Решение:", "&Decision:"},
                 {"MeaningCaption", "&Значение подписи:", "&Meaning:"},
                 {"CommentCaption", "&Комментарий:", "C&omment:"},
                 {"SignerCaption", "Подписывает:", "Signer:"},
                 {"PasswordCaption", "&Пароль:", "&Password:"},
                 {"SignButton", "Подписать", "Sign"},
                 {"CancelButton", "Отмена", "Cancel"}};
    // Each caption and button is looked up by the object name build gave it, and its text property
    // gets both languages.
    for (const auto& t : texts)
        texts_.text(findChild<QObject*>(QLatin1String(t.name)), "text", QString::fromUtf8(t.russian),
                    QString::fromUtf8(t.english));
    // The filler is called with a language; everything that depends on the evidence, the signer or
    // membership is rebuilt in it.
    texts_.custom(this, [this](int language) {
        const TShipmentEvidence& e = evidence_;
        setWindowTitle(pick(language, "Подписать решение по отправке %1", "Sign the decision on shipment %1")
                           .arg(e.shipment.identifier));
        decision_->setItemText(0, pick(language, "— выберите —", "— choose —"));
        // Items from 1 on hold real decisions; their names come from decision_text by the data
        // stored in build.
        for (int i = 1; i < decision_->count(); ++i)
            decision_->setItemText(i, decision_text(TDecision(decision_->itemData(i).toInt()), language));
        for (int i = 0; i < int(std::size(kMeanings)); ++i)
            meaning_->setItemText(i, pick(language, kMeanings[i].russian, kMeanings[i].english));
        // With no signer the problem is shown in place of a name; an empty full name, or one equal
        // to the account, shows the account alone, otherwise full name A and account a read "A
        // (a)".
        signer_label_->setText(!signer_ ? signer_problem_
                               : signer_->full_name.isEmpty() || signer_->full_name == signer_->user
                                   ? signer_->user
                                   : QStringLiteral("%1 (%2)").arg(signer_->full_name, signer_->user));

        // What the signature binds, as the person reads it before signing.
        const TExposure& x = e.exposure;
        QStringList lines;
        // Text taken from the archive is HTML-escaped because the label renders rich text.
        lines << QStringLiteral("<b>%1 %2</b>")
                     .arg(ct(CT_SHIPMENT, language), e.shipment.identifier.toHtmlEscaped());
        lines << QStringLiteral("%1 %2").arg(
            ct(CT_PRODUCT, language),
            e.product ? QStringLiteral("%1, %2 %3")
                            .arg(e.product->product.name.toHtmlEscaped(), ct(CT_VERSION, language))
                            .arg(e.product->product.version)
                      : ct(CT_NO_PRODUCT, language));
        QStringList trips;
        // One line per trip: serial and number, start and end in UTC, lowest and highest
        // temperature to one decimal, and the shared string chosen by its violated flag.
        for (const TArchive::TTripRow& t : e.trips)
            trips << QStringLiteral("%1 #%2: %3 – %4, %5…%6 °C, %7")
                         .arg(t.serial)
                         .arg(t.number)
                         .arg(utc_text(t.start), utc_text(t.end))
                         .arg(t.t_min, 0, 'f', 1)
                         .arg(t.t_max, 0, 'f', 1)
                         .arg(TSharedStringTable::text(t.violated ? IDS_4 : IDS_1, language));
        // Trips are joined with a break and two non-breaking spaces, indenting each under the
        // heading.
        lines << QStringLiteral("%1 (UTC):<br>&nbsp;&nbsp;%2")
                     .arg(ct(CT_TRIPS_TITLE, language), trips.join(QStringLiteral("<br>&nbsp;&nbsp;")));
        for (const TBandExposure& b : x.bands)
            lines << QStringLiteral("%1: %2").arg(band_range_text(b.band.low, b.band.high, language),
                                                  band_bar_text(b, language));
        lines << QStringLiteral("%1 %2").arg(ct(CT_UNKNOWN, language), budget_time_text(x.unknown));
        // Any verdict other than the two named ones shows the no-product text.
        const TCertificateText verdict = x.verdict == TExposureVerdict::WithinBudget ? CT_WITHIN_BUDGET
                                         : x.verdict == TExposureVerdict::BudgetExceeded
                                             ? CT_BUDGET_EXCEEDED
                                             : CT_NO_PRODUCT_GIVEN;
        lines << QStringLiteral("%1 <b>%2</b>").arg(ct(CT_SUGGESTED, language), ct(verdict, language));
        // The whole digest is shown so the person can compare it with what the signature binds.
        lines << QStringLiteral("%1 <tt>%2</tt>")
                     .arg(pick(language,
                               "Хеш подписываемых данных (SHA-256):", "Digest of what is signed (SHA-256):"),
                          e.sha256);
        summary_->setText(lines.join(QStringLiteral("<br>")));
        // All of it in sight where the screen has room for it; the rest scrolls.
        const QScreen* screen = QGuiApplication::primaryScreen();
        // The tallest the summary may stand: half the primary screen's available height, at least
        // 200 pixels, or 400 with no screen; 1080 available gives 540, 300 gives 200.
        const int most = screen != nullptr ? std::max(200, screen->availableGeometry().height() / 2) : 400;
        const QSize wanted = summary_->sizeHint();
        // The hint plus a scroll bar's width, so showing the bar never covers text.
        summary_area_->setMinimumWidth(wanted.width() +
                                       summary_area_->verticalScrollBar()->sizeHint().width());
        // A shorter summary shows whole; a longer one stops at the limit and scrolls.
        summary_area_->setMinimumHeight(std::min(wanted.height(), most));
        // Skipped while signing, when the problem line carries Sign's own messages.
        if (!may_sign_ && !busy_)
            say(signer_ ? pick(language,
                               "Вы не входите в группу подписывающих (%1): подписать решение вы не можете.",
                               "You are not in the signing group (%1): you cannot sign the decision.")
                                  .arg(rules_.group) +
                              (signer_problem_.isEmpty() ? QString() : QStringLiteral(" ") + signer_problem_)
                        : signer_problem_,
                true);
    });
}

void TSignShipmentDlg::say(const QString& text, bool trouble) {
    // One line serves both errors, in dark red, and progress, in the default colour.
    problem_->setStyleSheet(trouble ? QStringLiteral("color: rgb(192, 0, 0);") : QString());
    problem_->setText(text);
}

TDecision TSignShipmentDlg::chosen_decision() const {
    // Item 0 gives None, the value Sign refuses.
    return TDecision(decision_->currentData().toInt());
}

// The Sign button has two roles: outside signing it starts Sign, during it it answers the repeated
// password question.
void TSignShipmentDlg::sign_clicked() {
    if (busy_) {
        // Asked again for the password: this is the answer.
        if (waiting_ != nullptr)
            waiting_->exit(1);
        return;
    }
    Sign();
}

bool TSignShipmentDlg::Sign() {
    // Refuses re-entry, which the nested loops run while signing would otherwise allow.
    if (busy_)
        return false;
    if (!signer_) {
        say(signer_problem_, true);
        return false;
    }
    const TDecision decision = chosen_decision();
    const QString meaning = meaning_->currentText().trimmed();
    const QString comment = comment_->toPlainText().trimmed();
    // What can be said without asking PAM is said before a password is spent on it.
    if (decision == TDecision::None) {
        say(active("Выберите решение.", "Choose the decision."), true);
        return false;
    }
    if (meaning.isEmpty()) {
        say(active("Укажите значение подписи.", "State what the signature means."), true);
        return false;
    }
    // decision_problem weighs the decision against the exposure and the comment; sign_shipment and
    // TSignatures::sign ask it again, so the rule holds without the dialog too.
    if (const QString problem = decision_problem(decision, evidence_.exposure, comment); !problem.isEmpty()) {
        say(active("Подписать нельзя: %1.", "Cannot sign: %1.").arg(problem), true);
        comment_->setFocus();
        return false;
    }
    // Asked only when the field is shown; a non-member goes on without one.
    if (may_sign_ && password_->text().isEmpty()) {
        say(active("Введите пароль своей учётной записи.", "Type your account's password."), true);
        password_->setFocus();
        return false;
    }
    // Checked before anything is disabled; still_as_shown says why itself when it fails.
    if (!still_as_shown())
        return false;

    // State read by the callbacks: asked_ counts password questions, cancelled_ and changed_
    // record why one ended without a password.
    busy_ = true;
    cancelled_ = false;
    changed_ = false;
    asked_ = 0;
    for (QWidget* w : std::initializer_list<QWidget*>{decision_, meaning_, comment_, password_, sign_})
        w->setEnabled(false);
    say(active("Проверка…", "Checking…"), false);
    const TSignatureRequest request{evidence_.shipment.identifier, decision, meaning, comment,
                                    evidence_.sha256};
    // Runs the whole exchange before returning; the callbacks spin nested event loops, so the
    // dialog keeps painting and its Sign and Cancel buttons keep working meanwhile.
    TSignOutcome outcome = sign_shipment(
        archive_, rules_, release_needs_, *signer_, request,
        [this](QString* why) { return ask_password(why); },
        [this](std::chrono::seconds pause) { wait(pause); });
    busy_ = false;
    // Cleared whatever the outcome.
    password_->clear();
    for (QWidget* w : std::initializer_list<QWidget*>{decision_, meaning_, comment_, password_, sign_})
        w->setEnabled(true);
    if (outcome.signed_ok) {
        outcome_ = std::move(outcome);
        accept();
        return true;
    }
    // A change shows still_as_shown's own text rather than sign_shipment's error, and that call
    // disables Sign again after the loop above enabled it.
    if (changed_) {
        still_as_shown();
        return false;
    }
    if (cancelled_) {
        // Cancelled during signing: the dialog closes now that sign_shipment has returned, as
        // reject said it would.
        QDialog::reject();
        return false;
    }
    say(active("Не подписано: %1", "Not signed: %1").arg(outcome.error), true);
    if (may_sign_)
        password_->setFocus();
    return false;
}

std::optional<QByteArray> TSignShipmentDlg::ask_password(QString* error) {
    // The first question takes the password already typed; each later one means the previous was
    // refused, so the dialog waits for another.
    if (asked_++ > 0 && !cancelled_) {
        // The password given was refused: ask for it again here, the window answering meanwhile.
        say(active("Пароль неверен. Введите его ещё раз.", "Wrong password. Type it again."), true);
        password_->setEnabled(true);
        sign_->setEnabled(true);
        password_->setFocus();
        // sign_clicked exits this loop with 1, reject with 0.
        QEventLoop loop;
        waiting_ = &loop;
        const int answer = loop.exec();
        waiting_ = nullptr;
        password_->setEnabled(false);
        sign_->setEnabled(false);
        // Anything but 1, reject's 0 among them, cancels the signing.
        if (answer != 1)
            cancelled_ = true;
    }
    // Also reached when Cancel came during a wait, so no question follows it.
    if (cancelled_) {
        password_->clear();
        *error = QStringLiteral("signing was cancelled before a password was given");
        return std::nullopt;
    }
    // Checked again as the password goes to PAM: the signature binds the shipment as it is from here on,
    // and under the trail's lock nothing that changes it after this can be signed.
    if (!still_as_shown()) {
        // Sign reads changed_ to show the change rather than a refusal.
        changed_ = true;
        password_->clear();
        *error = QStringLiteral("the shipment changed while it was being signed");
        return std::nullopt;
    }
    // Read as UTF-8 bytes and the field cleared at once, so the text lives on only in the returned
    // array.
    QByteArray password = password_->text().toUtf8();
    password_->clear();
    say(active("Проверка пароля…", "Checking the password…"), false);
    return password;
}

void TSignShipmentDlg::wait(std::chrono::seconds pause) {
    // Counted against a deadline: ticks may come early or late, the pause is never shorter.
    const QDeadlineTimer deadline(pause);
    password_->setEnabled(false);
    sign_->setEnabled(false);
    const auto show_left = [this, &deadline] {
        // Remaining milliseconds rounded up to whole seconds: 1500 ms shows 2 s, so the count
        // never reads 0 while the pause lasts.
        const int64_t left = (deadline.remainingTime() + 999) / 1000;
        say(active("Слишком много неверных паролей подряд. Следующая попытка через %1 с.",
                   "Too many wrong passwords in a row. The next try in %1 s.")
                .arg(left),
            true);
    };
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    // Four ticks a second keep the count current; each tick checks the deadline, so the loop ends
    // at most about a tick after it.
    tick.setInterval(250);
    connect(&tick, &QTimer::timeout, &loop, [&] {
        if (deadline.hasExpired())
            loop.exit(1);
        else
            show_left();
    });
    show_left();
    tick.start();
    waiting_ = &loop;
    // Not entered when already cancelled or already expired; exit 1 is the deadline, any other
    // code, reject's 0, cancels.
    if (!cancelled_ && !deadline.hasExpired() && loop.exec() != 1)
        cancelled_ = true;
    waiting_ = nullptr;
}

bool TSignShipmentDlg::still_as_shown() {
    // The person signs what the dialog shows: had the shipment changed since, they would sign something
    // they never saw.
    QString error;
    const std::optional<TShipmentEvidence> now =
        shipment_evidence(archive_, evidence_.shipment.identifier, &error);
    if (now && now->sha256 == evidence_.sha256)
        return true;
    // A change also disables Sign: the dialog has to be closed and reopened to sign what is there
    // now.
    password_->clear();
    // A shipment that rebuilt with another digest reads as changed; a failure to rebuild shows its
    // own error.
    say(now ? active("Отправка изменилась после того, как этот диалог её показал. Закройте его и "
                     "посмотрите на неё ещё раз.",
                     "The shipment changed after this dialog showed it. Close it and look at the "
                     "shipment again.")
            : active("Не подписано: %1", "Not signed: %1").arg(error),
        true);
    sign_->setEnabled(false);
    return false;
}

void TSignShipmentDlg::reject() {
    // Escape and Cancel both arrive here.
    if (busy_) {
        // PAM is being asked on this dialog's behalf: end the asking, and the dialog closes after it.
        cancelled_ = true;
        if (waiting_ != nullptr)
            waiting_->exit(0);
        return;
    }
    QDialog::reject();
}

} // namespace qm
