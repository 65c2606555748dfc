#pragma once

#include <QDateEdit>
#include <QPalette>
#include <optional>

class QToolButton;

namespace qm {

// A date that filters a list, or "—" for none. While it shows "—" and gets the focus, it offers today
// (typed over, or taken with Enter or a click in the calendar, which opens at today); left untouched, it
// goes back to "—". Its clear button sets "—" again.
class TDateFilterEdit : public QDateEdit {
    Q_OBJECT
public:
    explicit TDateFilterEdit(QWidget* parent = nullptr);

    // The date chosen, none while the filter is off.
    std::optional<QDate> chosen() const;
    void clear_date();
    // The button beside it that clears it, enabled while a date is chosen.
    QToolButton* clear_button() const { return clear_; }

signals:
    void chosen_changed();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void take_offered();
    void chosen_may_have_changed();

    QToolButton* clear_ = nullptr;
    bool offered_ = false; // today shown, not yet taken
    std::optional<QDate> last_chosen_;
    QPalette own_text_;
};

} // namespace qm
