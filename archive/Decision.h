#pragma once

#include "archive/Exposure.h"
#include "report/ReleaseCertificate.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace qm {

// A quality decision as the command line and the trail name it: "released", "quarantined", "rejected".
std::optional<TDecision> decision_named(const QString& name);
QString decision_name(TDecision decision);

// Why a decision may not be signed as it stands; empty when it may. Releasing a shipment whose budget is
// exceeded, or that has unknown time, needs a comment that says why it is released all the same.
QString decision_problem(TDecision decision, const TExposure& exposure, const QString& comment);

// One signature of a decision, in the order they were signed.
struct TSignedDecision {
    QString user;
    TDecision decision = TDecision::None;
};

struct TDecisionState {
    TDecision holding = TDecision::None; // what holds now
    // A release signed by fewer people than it needs: who signed it so far. It holds once enough other
    // people sign it too; any other decision in between starts it over.
    QStringList release_signers;
};

// What holds after the signatures given, when a release needs `release_needs` signatures of different people.
TDecisionState decision_state(const std::vector<TSignedDecision>& signatures, int release_needs);

// A shipment's release certificate from what its decision rests on: the product, the kept trips and their
// readings, the exposure computed from them, and the signatures in the order they were signed (the decision
// that holds follows from them as decision_state says).
TReleaseCertificate release_certificate(const QString& shipment, const std::optional<TProduct>& product,
                                        const std::vector<TArchive::TTripRow>& trips,
                                        const std::vector<TLoggerReadings>& readings,
                                        const TExposure& exposure,
                                        std::vector<TCertificateSignature> signatures, int release_needs,
                                        const QString& archive_head, int64_t made_at);

// A time as a person gives it: "72h", "90m", "1h30m", "45s", or a number of seconds; nothing for anything
// else.
std::optional<int64_t> parse_duration(const QString& text);

// A budget band as a person gives it: LOW:HIGH:ALLOWED[:REFERENCE], an edge left empty being unbounded
// ("8:25:72h:SR-114", "25::0", ":2:0"). Nothing, with the reason, for anything else.
std::optional<TBudgetBand> parse_band(const QString& text, QString* error);

} // namespace qm
