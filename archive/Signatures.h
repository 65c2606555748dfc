#pragma once

#include "archive/Decision.h"
#include "archive/Shipments.h"
#include "archive/Signer.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace qm {

// Everything a decision on a shipment rests on, as the archive keeps it now.
struct TShipmentEvidence {
    TShipments::TShipmentRow shipment;
    std::optional<TKeptProduct> product;   // the product's newest version; nothing when it is not kept
    std::vector<TArchive::TTripRow> trips; // in the order they were added
    std::vector<TLoggerReadings> readings; // each trip's kept readings, from its original record
    TExposure exposure;
    // SHA-256 (hex) of the shipment's identifier, each trip's row and its original record's SHA-256, the
    // readings taken from it, the product version's definition and the exposure computed from them. Any
    // trip added, removed or altered, or another product version, gives another digest.
    QString sha256;
};

// Nothing, with the reason, when there is no such shipment or a trip's record does not hold it.
std::optional<TShipmentEvidence> shipment_evidence(TArchive& archive, const QString& identifier,
                                                   QString* error);
// The same with the product's version given (0: the newest): a signature is checked against the version it
// was signed with, which a later version of the product leaves as it was.
std::optional<TShipmentEvidence> shipment_evidence(TArchive& archive, const QString& identifier,
                                                   int product_version, QString* error);

// What a person signs: the decision on a shipment, what their signature means, and why.
struct TSignatureRequest {
    QString shipment;
    TDecision decision = TDecision::None;
    QString meaning; // "Reviewed and approved for release", as the person states it
    QString comment;
    // The evidence's digest as the person was shown it; when given, a shipment that is no longer what they
    // saw is not signed, so nobody signs what they never looked at.
    QString seen_sha256{};
};

// One signature as the archive keeps it.
struct TKeptSignature {
    int64_t id = 0;
    QString shipment;
    TCertificateSignature signature; // printed name, user, time, local offset, meaning, decision, comment
    int product_version = 0;         // 0: no product kept
    QString evidence_sha256;         // what was signed (see TShipmentEvidence::sha256)
    QString entry_hash;              // the signature's audit entry: the trail's head right after signing
};

// A shipment with the decision that holds on it now.
struct TShipmentStatus {
    TShipments::TShipmentRow shipment;
    std::vector<TKeptSignature> signatures; // in the order signed
    // What holds, from the signatures on the evidence of the newest one: a signature on other evidence
    // before it no longer counts (a release's second signature must be on what the first one signed).
    TDecisionState state;
    // The shipment's evidence is not what its newest signature signed: a trip was added, removed or altered
    // since. Whatever was decided then no longer holds until it is signed again.
    bool content_changed = false;
    QString evidence_sha256; // the evidence now
    // A shipment is decided once a release holds (with all the signatures it needs) or it is rejected;
    // unsigned, quarantined or a release still awaiting its second signature, it is open.
    bool decided = false;
};

// What holds on a shipment, in words for the person: "released by alice; a release needs 2 signatures:
// waiting for a second person".
QString status_text(const TShipmentStatus& status, int release_needs);

// Signatures of quality decisions on the archive. A signature is an audit entry that shows who signed
// (printed name and user), when (UTC and the signer's local time), the meaning, the decision and the comment,
// and binds a row that holds them with the digest of the evidence signed; a refused attempt is an entry too.
class TSignatures {
public:
    explicit TSignatures(TArchive& archive)
        : archive_(archive) {}

    // Keeps the signature of a person PAM has just accepted. Refused when decision_problem() refuses it, or
    // when the shipment's evidence is no longer `evidence.sha256` under the trail's lock (it changed while it
    // was being signed: look at it again).
    std::optional<TKeptSignature> sign(const TSigner& signer, const TSignatureRequest& request,
                                       const TShipmentEvidence& evidence, QString* error);
    // Records an attempt that was refused (wrong password, not in the signing group, no password, PAM out
    // of reach) as an entry that binds nothing; never with the password.
    bool record_refusal(const TSigner& signer, const TSignatureRequest& request, const TSignAttempt& attempt,
                        QString* error);
    // Wrong passwords in a row the user gave when signing, as the trail counts them: those after their last
    // signature kept.
    std::optional<int> wrong_passwords_in_a_row(const QString& user, QString* error);

    std::optional<std::vector<TKeptSignature>> signatures(const QString& shipment, QString* error);
    // With `evidence`, the evidence it was judged against (for the product version the newest signature
    // used).
    std::optional<TShipmentStatus> status(const QString& shipment, int release_needs, QString* error,
                                          TShipmentEvidence* evidence = nullptr);
    std::optional<std::vector<TShipmentStatus>> statuses(int release_needs, QString* error);

private:
    TArchive& archive_;
};

// The whole act of signing, for the command line and the window alike: a person outside the signing group
// is refused before any password is asked; the gate asks for the password and has PAM check it; every
// refused attempt is audited; the signature is kept once PAM accepts.
struct TSignOutcome {
    bool signed_ok = false;
    QString error; // why it was refused, in words for the person; never the password
    std::optional<TKeptSignature> signature;
    TDecisionState state;                  // what holds after it
    std::optional<TShipmentStatus> status; // the shipment after it, as TSignatures::status gives it
};
TSignOutcome sign_shipment(TArchive& archive, const TSignatureRules& rules, int release_needs,
                           const TSigner& signer, const TSignatureRequest& request,
                           const TSignatureGate::TAskPassword& ask, const TSignatureGate::TWait& wait);

// The shipment's release certificate from what the archive keeps now; the archive head given is that of
// its newest signature (the trail's own head when it has none).
std::optional<TReleaseCertificate> shipment_certificate(TArchive& archive, const QString& identifier,
                                                        int release_needs, QString* error);

} // namespace qm
