/*
 * Turns decisions into names and back, checks whether a decision can be saved, and folds
 * signatures in order into the decision that holds. It also builds a release certificate and
 * parses durations and budget bands from text. release_certificate gets its decision from
 * decision_state, and parse_band reads its allowed time with parse_duration.
 */
#include "archive/Decision.h"

#include <QRegularExpression>
#include <QStringList>
#include <cmath>
#include <limits>

namespace qm {

// Names must match exactly, with no trimming and no case folding; "none" and any other text give
// nullopt.
std::optional<TDecision> decision_named(const QString& name) {
    if (name == QLatin1String("released"))
        return TDecision::Released;
    if (name == QLatin1String("quarantined"))
        return TDecision::Quarantined;
    if (name == QLatin1String("rejected"))
        return TDecision::Rejected;
    return std::nullopt;
}

QString decision_name(TDecision decision) {
    switch (decision) {
    case TDecision::Released:
        return QStringLiteral("released");
    case TDecision::Quarantined:
        return QStringLiteral("quarantined");
    case TDecision::Rejected:
        return QStringLiteral("rejected");
    case TDecision::None:
        break;
    }
    // None gives "none", which decision_named does not map back to a decision.
    return QStringLiteral("none");
}

// An empty string means the decision can be saved. Quarantining or rejecting never needs a
// comment, and a comment of only whitespace counts as none. An exceeded budget is reported before
// unknown time when both apply.
QString decision_problem(TDecision decision, const TExposure& exposure, const QString& comment) {
    if (decision == TDecision::None)
        return QStringLiteral("a decision is released, quarantined or rejected");
    if (decision != TDecision::Released || !comment.trimmed().isEmpty())
        return {};
    if (exposure.verdict == TExposureVerdict::BudgetExceeded)
        return QStringLiteral("the shipment's stability budget is exceeded: releasing it needs a comment");
    if (exposure.unknown > 0)
        return QStringLiteral("the shipment has unknown time: releasing it needs a comment");
    return {};
}

// Signatures count in the order given. A non-release makes that decision hold and drops the
// release signers gathered so far, and each user counts once. Example with release_needs 2: A
// releases, A releases, B releases gives A then B, two signers, Released. A releases, B rejects, C
// releases leaves only C after the reset, so Rejected holds. A release_needs of 0 or below acts as
// 1.
TDecisionState decision_state(const std::vector<TSignedDecision>& signatures, int release_needs) {
    TDecisionState state;
    for (const TSignedDecision& s : signatures) {
        if (s.decision != TDecision::Released) {
            state.holding = s.decision;
            state.release_signers.clear();
            continue;
        }
        // Only a later non-release can undo a release that already holds.
        if (state.holding == TDecision::Released)
            continue; // a release that holds already stays as it is
        if (!state.release_signers.contains(s.user))
            state.release_signers << s.user;
        if (state.release_signers.size() >= std::max(release_needs, 1)) {
            state.holding = TDecision::Released;
            state.release_signers.clear();
        }
    }
    return state;
}

TReleaseCertificate release_certificate(const QString& shipment, const std::optional<TProduct>& product,
                                        const std::vector<TArchive::TTripRow>& trips,
                                        const std::vector<TLoggerReadings>& readings,
                                        const TExposure& exposure,
                                        std::vector<TCertificateSignature> signatures, int release_needs,
                                        const QString& archive_head, int64_t made_at) {
    TReleaseCertificate c;
    c.shipment = shipment;
    if (product) {
        c.product = product->name;
        c.product_version = product->version;
        c.label_low = product->label_low;
        c.label_high = product->label_high;
    }
    for (const TBandExposure& b : exposure.bands)
        c.bands.push_back({b.band.low, b.band.high, b.band.allowed, b.used, b.longest, b.band.reference});
    c.in_range = exposure.in_range;
    c.unknown = exposure.unknown;
    c.unbudgeted = exposure.unbudgeted;
    c.longest_excursion = exposure.longest_excursion;
    c.mkt = exposure.mkt;
    // Any other verdict becomes NoProduct.
    c.verdict = exposure.verdict == TExposureVerdict::WithinBudget     ? TCertificateVerdict::WithinBudget
                : exposure.verdict == TExposureVerdict::BudgetExceeded ? TCertificateVerdict::BudgetExceeded
                                                                       : TCertificateVerdict::NoProduct;
    for (const TArchive::TTripRow& row : trips) {
        TCertificateTrip t;
        t.serial = row.serial;
        t.number = row.number;
        t.start = row.start;
        t.end = row.end;
        t.t_min = row.t_min;
        t.t_max = row.t_max;
        t.violated = row.violated;
        // Every readings entry with this trip's id adds its points. If several match, their
        // readings are joined and the last one's interval is kept.
        for (const TLoggerReadings& r : readings) {
            if (r.trip_id != row.id)
                continue;
            t.interval = r.interval;
            for (const TReading& reading : r.readings)
                t.readings.push_back({reading.time, reading.celsius});
        }
        c.trips.push_back(std::move(t));
    }
    // The certificate's decision is worked out from the signatures in the order they were passed.
    std::vector<TSignedDecision> decisions;
    for (const TCertificateSignature& s : signatures)
        decisions.push_back({s.user, s.decision});
    c.decision = decision_state(decisions, release_needs).holding;
    c.signatures = std::move(signatures);
    c.archive_head = archive_head;
    c.made_at = made_at;
    return c;
}

// Returns seconds. A bare number is seconds, as in "90" giving 90. Otherwise hours, minutes and
// seconds may each appear once, in that order. Example: "1h30m" gives 3600 + 1800 = 5400. Parts
// are not range-checked, so "2m90s" gives 210.
std::optional<int64_t> parse_duration(const QString& text) {
    static const QRegularExpression units(
        QStringLiteral("^(?:(\\d{1,6})h)?(?:(\\d{1,6})m)?(?:(\\d{1,9})s)?$"));
    static const QRegularExpression plain(QStringLiteral("^\\d{1,10}$"));
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    // Ten digits at most, so the value fits in int64_t.
    if (plain.match(t).hasMatch())
        return t.toLongLong();
    const QRegularExpressionMatch m = units.match(t);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toLongLong() * 3600 + m.captured(2).toLongLong() * 60 + m.captured(3).toLongLong();
}

// The text is LOW:HIGH:ALLOWED with an optional :REFERENCE. An empty edge means unbounded on that
// side. Example: ":8:30m" gives low -infinity, high 8 and allowed 1800. On failure the message
// goes to *error.
std::optional<TBudgetBand> parse_band(const QString& text, QString* error) {
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() < 3 || parts.size() > 4) {
        *error = QStringLiteral("a band is LOW:HIGH:ALLOWED[:REFERENCE], not \"%1\"").arg(text);
        return std::nullopt;
    }
    TBudgetBand band;
    const auto edge = [&](const QString& part, double unbounded, double* value) {
        if (part.trimmed().isEmpty()) {
            *value = unbounded;
            return true;
        }
        bool ok = false;
        *value = part.trimmed().toDouble(&ok);
        // Infinite and NaN text is refused, so the only unbounded edges are empty ones.
        return ok && std::isfinite(*value);
    };
    if (!edge(parts[0], -std::numeric_limits<double>::infinity(), &band.low) ||
        !edge(parts[1], std::numeric_limits<double>::infinity(), &band.high)) {
        *error = QStringLiteral("a band's edges are numbers in °C or empty, not \"%1\"").arg(text);
        return std::nullopt;
    }
    const std::optional<int64_t> allowed = parse_duration(parts[2]);
    if (!allowed) {
        *error =
            QStringLiteral("a band's allowed time is like 72h, 90m, 1h30m or 0, not \"%1\"").arg(parts[2]);
        return std::nullopt;
    }
    band.allowed = *allowed;
    if (parts.size() == 4)
        band.reference = parts[3].trimmed();
    return band;
}

} // namespace qm
