#pragma once

#include "archive/Signatures.h"
#include "text/WindowTable.h"

#include <QDialog>
#include <chrono>
#include <optional>

class QComboBox;
class QDialogButtonBox;
class QEventLoop;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;

namespace qm {

// "Sign…": shows what will be signed (the shipment, the product version, the trips, the exposure, the
// suggested verdict and the digest of the evidence), takes the decision, its meaning and a comment, and
// signs as the person logged in, whose password the system's PAM checks. A person outside the signing
// group is never offered a password field. The password is read from the field when asked for and the field
// is cleared at once; it is never shown, logged or kept.
class TSignShipmentDlg : public QDialog {
    Q_OBJECT
public:
    TSignShipmentDlg(TArchive& archive, TShipmentEvidence evidence, TSignatureRules rules, int release_needs,
                     QWidget* parent);
    ~TSignShipmentDlg() override;

    // Signs with what the dialog holds; false, having said why in the dialog, when it refuses. While PAM is
    // asked the dialog keeps answering: a wrong password is asked for again in the dialog, and a wait after
    // too many counts down with Sign disabled.
    bool Sign();
    // What holds after the signature made, once signed.
    const std::optional<TSignOutcome>& outcome() const { return outcome_; }
    bool busy() const { return busy_; }

    // The controls, for tests.
    QComboBox* decision_box() const { return decision_; }
    QComboBox* meaning_box() const { return meaning_; }
    QPlainTextEdit* comment_edit() const { return comment_; }
    QLineEdit* password_edit() const { return password_; }
    QPushButton* sign_button() const { return sign_; }
    QLabel* problem_label() const { return problem_; }
    QLabel* signer_label() const { return signer_label_; }
    QLabel* summary_label() const { return summary_; }

public slots:
    void reject() override;

private:
    void build();
    void build_texts();
    void say(const QString& text, bool trouble);
    void sign_clicked();
    std::optional<QByteArray> ask_password(QString* error);
    void wait(std::chrono::seconds pause);
    TDecision chosen_decision() const;
    // Whether the shipment is still what the dialog shows; says so when it is not.
    bool still_as_shown();

    TArchive& archive_;
    const TShipmentEvidence evidence_;
    const TSignatureRules rules_;
    const int release_needs_;
    std::optional<TSigner> signer_;
    QString signer_problem_;
    bool may_sign_ = false; // in the signing group
    TWindowTable texts_;
    QComboBox* decision_ = nullptr;
    QComboBox* meaning_ = nullptr;
    QPlainTextEdit* comment_ = nullptr;
    QLabel* password_caption_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* signer_label_ = nullptr;
    QLabel* summary_ = nullptr;
    QScrollArea* summary_area_ = nullptr;
    QLabel* problem_ = nullptr;
    QPushButton* sign_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    // While PAM is asked: the loop that waits for the next password or for the pause to end.
    bool busy_ = false;
    bool cancelled_ = false;
    bool changed_ = false; // the shipment changed while it was being signed
    int asked_ = 0;
    QEventLoop* waiting_ = nullptr;
    std::optional<TSignOutcome> outcome_;
};

} // namespace qm
