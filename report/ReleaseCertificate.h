#pragma once

#include "chart/Chart.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace qm {

// A shipment's release certificate: what a quality decision rests on and who signed it, in the report's
// style and language, stamped with the report's validation key. It is made from plain values; the archive
// fills them from what it keeps.

struct TCertificateBand {
    double low = 0;      // °C; -inf for "below"
    double high = 0;     // °C; +inf for "above"
    int64_t allowed = 0; // seconds
    double used = 0;     // seconds
    double longest = 0;  // seconds, the longest single stay
    QString reference;
};

struct TCertificateTrip {
    QString serial;
    int number = 0;    // the trip's number in its logger: legs of one logger are told apart by it
    int64_t start = 0; // Unix seconds
    int64_t end = 0;
    double t_min = 0;
    double t_max = 0;
    bool violated = false;
    int64_t interval = 60; // seconds: a longer gap between readings breaks the trip's line on the chart
    struct TPoint {
        int64_t time;
        double celsius;
    };
    std::vector<TPoint> readings; // for the chart
};

enum class TDecision { None, Released, Quarantined, Rejected };

struct TCertificateSignature {
    QString full_name; // printed name
    QString user;
    int64_t at = 0;         // Unix seconds
    int64_t utc_offset = 0; // the signer's local offset from UTC at signing, seconds
    QString meaning;
    TDecision decision = TDecision::None;
    QString comment;
};

enum class TCertificateVerdict { WithinBudget, BudgetExceeded, NoProduct };

struct TReleaseCertificate {
    QString shipment;
    // The product; no name: none was given.
    QString product;
    int product_version = 0;
    double label_low = 0;
    double label_high = 0;
    std::vector<TCertificateBand> bands;
    // The exposure, seconds.
    double in_range = 0;
    double unknown = 0;
    double unbudgeted = 0;
    double longest_excursion = 0;
    double mkt = 0; // NaN: none
    TCertificateVerdict verdict = TCertificateVerdict::NoProduct;
    std::vector<TCertificateTrip> trips;
    TDecision decision = TDecision::None; // the decision that holds
    std::vector<TCertificateSignature> signatures;
    QString archive_head; // the audit trail's head at signing
    int64_t made_at = 0;
};

// The certificate as a PDF in the active language, stamped with its validation key; empty, with the
// reason in `error`, when it cannot be made.
std::vector<uint8_t> build_release_certificate(const TReleaseCertificate& certificate, QString* error);

// The certificate's chart: every logger of the shipment on one time axis (UTC seconds), each in a colour of
// its own, the labelled range as the band and the budget bands shaded. Nothing when no trip has a reading.
std::optional<TChart> certificate_chart(const TReleaseCertificate& certificate);

// The certificate's texts, in the language given; exposed for the tests and the windows that show them.
enum TCertificateText : int {
    CT_TITLE,
    CT_SHIPMENT,
    CT_PRODUCT,
    CT_NO_PRODUCT,
    CT_VERSION,
    CT_MADE,
    CT_DECISION,
    CT_DECISION_NONE,
    CT_RELEASED,
    CT_QUARANTINED,
    CT_REJECTED,
    CT_BUDGET_TITLE,
    CT_LABEL,
    CT_BAND,
    CT_ALLOWED,
    CT_USED,
    CT_LEFT,
    CT_LONGEST,
    CT_REFERENCE,
    CT_USE,
    CT_ABOVE,
    CT_BELOW,
    CT_EXPOSURE_TITLE,
    CT_IN_RANGE,
    CT_UNKNOWN,
    CT_UNBUDGETED,
    CT_LONGEST_EXCURSION,
    CT_MKT,
    CT_SUGGESTED,
    CT_WITHIN_BUDGET,
    CT_BUDGET_EXCEEDED,
    CT_NO_PRODUCT_GIVEN,
    CT_TRIPS_TITLE,
    CT_LOGGER,
    CT_START,
    CT_END,
    CT_MIN,
    CT_MAX,
    CT_VERDICT,
    CT_CHART_TITLE,
    CT_SIGNATURES_TITLE,
    CT_NO_SIGNATURES,
    CT_PRINTED_NAME,
    CT_USER,
    CT_SIGNED_UTC,
    CT_SIGNED_LOCAL,
    CT_MEANING,
    CT_COMMENT,
    CT_ARCHIVE_HEAD,
    CT_VALIDATION,
    CT_PAGE,
    CT_HOURS,
    CT_MINUTES,
    CT_COUNT
};
QString certificate_text(TCertificateText key, int language);

} // namespace qm
