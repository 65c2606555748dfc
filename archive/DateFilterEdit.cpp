#include "archive/DateFilterEdit.h"

#include <QCalendarWidget>
#include <QDateTime>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimeZone>
#include <QToolButton>

namespace qm {
namespace {

// The archive's days are UTC days, as its times are.
QDate today_utc() {
    return QDateTime::currentDateTimeUtc().date();
}

} // namespace

TDateFilterEdit::TDateFilterEdit(QWidget* parent)
    : QDateEdit(parent) {
    setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    setCalendarPopup(true);
    // The lowest date stands for "none".
    setMinimumDate(QDate(2000, 1, 1));
    setDate(minimumDate());
    setSpecialValueText(QStringLiteral("—"));
    clear_ = new QToolButton(parent);
    clear_->setText(QStringLiteral("✕"));
    clear_->setAutoRaise(true);
    clear_->setEnabled(false);
    connect(clear_, &QToolButton::clicked, this, &TDateFilterEdit::clear_date);
    connect(this, &QDateEdit::dateChanged, this, [this] {
        offered_ = false;
        chosen_may_have_changed();
    });
    own_text_ = lineEdit()->palette();
    // A click on the day already shown (today, offered) changes no date, yet chooses it.
    for (auto signal : {&QCalendarWidget::clicked, &QCalendarWidget::activated})
        connect(calendarWidget(), signal, this, [this] { take_offered(); });
}

std::optional<QDate> TDateFilterEdit::chosen() const {
    if (offered_ || date() == minimumDate())
        return std::nullopt;
    return date();
}

void TDateFilterEdit::clear_date() {
    offered_ = false;
    setDate(minimumDate());
    chosen_may_have_changed();
}

void TDateFilterEdit::focusInEvent(QFocusEvent* event) {
    if (date() == minimumDate() && event->reason() != Qt::PopupFocusReason) {
        const QSignalBlocker quiet(this);
        setDate(today_utc());
        offered_ = true;
        // Offered, not chosen: it reads as a hint until the person takes it.
        QPalette hint = own_text_;
        hint.setColor(QPalette::Text, hint.color(QPalette::PlaceholderText));
        lineEdit()->setPalette(hint);
    }
    QDateEdit::focusInEvent(event);
}

void TDateFilterEdit::focusOutEvent(QFocusEvent* event) {
    // The calendar popup takes the focus for a while; the offer stands until the person leaves.
    if (offered_ && event->reason() != Qt::PopupFocusReason) {
        const QSignalBlocker quiet(this);
        setDate(minimumDate());
        offered_ = false;
        lineEdit()->setPalette(own_text_);
    }
    QDateEdit::focusOutEvent(event);
}

void TDateFilterEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        take_offered();
    QDateEdit::keyPressEvent(event);
}

void TDateFilterEdit::take_offered() {
    if (!offered_)
        return;
    offered_ = false;
    chosen_may_have_changed();
}

void TDateFilterEdit::chosen_may_have_changed() {
    if (!offered_)
        lineEdit()->setPalette(own_text_);
    const std::optional<QDate> now = chosen();
    clear_->setEnabled(now.has_value());
    if (now == last_chosen_)
        return;
    last_chosen_ = now;
    emit chosen_changed();
}

} // namespace qm
