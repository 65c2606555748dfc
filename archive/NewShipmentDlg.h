#pragma once

#include "text/WindowTable.h"

#include <QDialog>
#include <QStringList>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qm {

// "New shipment from the chosen trips": asks the shipment's identifier and its product (one of the kept
// products), and makes it through `make`, which says why when it refuses; the dialog then stays open with
// the reason, so that the person can mend what they typed.
class TNewShipmentDlg : public QDialog {
    Q_OBJECT
public:
    using TMake = std::function<bool(const QString& identifier, const QString& product, QString* why)>;

    TNewShipmentDlg(const QStringList& trips, const QStringList& products, TMake make, QWidget* parent);

    // Makes the shipment with what the dialog holds; false, having said why, when it is refused.
    bool Make();

    QLineEdit* identifier_edit() const { return identifier_; }
    QComboBox* product_box() const { return product_; }
    QLabel* problem_label() const { return problem_; }
    QPushButton* make_button() const { return make_; }

private:
    TMake make_shipment_;
    TWindowTable texts_;
    QLineEdit* identifier_ = nullptr;
    QComboBox* product_ = nullptr;
    QLabel* problem_ = nullptr;
    QPushButton* make_ = nullptr;
};

} // namespace qm
