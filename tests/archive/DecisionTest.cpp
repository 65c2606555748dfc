// The rules a signed decision keeps: what a release needs, and what holds after several signatures.
#include "archive/Decision.h"

#include "report/ValidationKey.h"
#include "text/StringTable.h"

#include <cmath>
#include <gtest/gtest.h>

namespace qm {
namespace {

// Each row gives a decision, the exposure it is made against and its comment, and says whether
// decision_problem must return a message. Only whether that message is empty is checked, never its
// wording. Per the rows, a release needs a comment that is not all spaces when the budget is
// exceeded or any time is unknown. Quarantine and rejection need no comment even then, and None is
// refused whatever the comment.
TEST(Decision, AReleaseAgainstTheBudgetOrWithUnknownTimeNeedsAComment) {
    TExposure within;
    within.verdict = TExposureVerdict::WithinBudget;
    // Each copy of the within-budget exposure changes one field, so a refusal can only come from
    // that field: gap keeps the WithinBudget verdict and only gains 30 seconds of unknown time.
    TExposure exceeded = within;
    exceeded.verdict = TExposureVerdict::BudgetExceeded;
    TExposure gap = within;
    gap.unknown = 30;
    const struct {
        TDecision decision;
        // A reference to one of the three locals above, which live until the test ends, so the
        // table holds no copies of them.
        const TExposure& exposure;
        QString comment;
        bool refused;
    } cases[] = {
        {TDecision::Released, within, {}, false},
        {TDecision::Released, exceeded, {}, true},
        {TDecision::Released, exceeded, QStringLiteral("   "), true},
        {TDecision::Released, exceeded, QStringLiteral("SR-114 covers it"), false},
        {TDecision::Released, gap, {}, true},
        {TDecision::Released, gap, QStringLiteral("hand-over in a cold room"), false},
        {TDecision::Quarantined, exceeded, {}, false},
        {TDecision::Rejected, gap, {}, false},
        {TDecision::None, within, QStringLiteral("x"), true},
    };
    for (const auto& c : cases) {
        // Names the row in any failure by its decision and comment, since several rows share a
        // decision.
        SCOPED_TRACE(decision_name(c.decision).toStdString() + " / " + c.comment.toStdString());
        EXPECT_EQ(!decision_problem(c.decision, c.exposure, c.comment).isEmpty(), c.refused);
    }
}

// Signatures are given oldest first, and needs is the number of distinct people a release takes.
// Per the rows, a release short of that count leaves the earlier decision holding, or None if
// there is none. A later quarantine or rejection discards the releases before it. Example:
// release, quarantine, release with needs 2 leaves Quarantined, with only the last releaser
// pending.
TEST(Decision, WhatHoldsAfterTheSignatures) {
    using D = TDecision;
    const struct {
        const char* name;
        std::vector<TSignedDecision> signatures;
        int needs;
        D holding;
        QStringList pending;
    } cases[] = {
        {"nothing signed", {}, 1, D::None, {}},
        {"one release is enough when one is needed", {{"anna", D::Released}}, 1, D::Released, {}},
        {"quarantined, then released", {{"anna", D::Quarantined}, {"ivan", D::Released}}, 1, D::Released, {}},
        {"a release that needs two waits for the second",
         {{"anna", D::Quarantined}, {"ivan", D::Released}},
         2,
         D::Quarantined,
         {"ivan"}},
        {"the same person twice is still one",
         {{"ivan", D::Released}, {"ivan", D::Released}},
         2,
         D::None,
         {"ivan"}},
        {"two people release", {{"ivan", D::Released}, {"anna", D::Released}}, 2, D::Released, {}},
        {"a quarantine between starts the release over",
         {{"ivan", D::Released}, {"anna", D::Quarantined}, {"olga", D::Released}},
         2,
         D::Quarantined,
         {"olga"}},
        {"rejected after a release", {{"ivan", D::Released}, {"anna", D::Rejected}}, 1, D::Rejected, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TDecisionState state = decision_state(c.signatures, c.needs);
        EXPECT_EQ(state.holding, c.holding);
        // release_signers lists each person who released since the last other decision, once each,
        // and only while they fall short of needs; it is empty once the release holds.
        EXPECT_EQ(state.release_signers, c.pending);
    }
}

// Each decision's name must read back to the same decision. The capitalised "Released" and "none"
// are both refused, so decision_named matches exact spelling only.
TEST(Decision, NamesDurationsAndBandsAsAPersonGivesThem) {
    for (TDecision d : {TDecision::Released, TDecision::Quarantined, TDecision::Rejected})
        EXPECT_EQ(decision_named(decision_name(d)), d);
    EXPECT_EQ(decision_named(QStringLiteral("Released")), std::nullopt);
    EXPECT_EQ(decision_named(QStringLiteral("none")), std::nullopt);

    // A duration is either a plain number of seconds or h, m and s parts with the largest unit
    // first. "1h30m" is 3600 + 1800 = 5400, while "30m1h" is refused. Signs, fractions, a unit
    // with no number, empty text and "99999999999" are all refused, the last although it fits in
    // int64_t.
    const struct {
        const char* text;
        std::optional<int64_t> seconds;
    } durations[] = {{"72h", 72 * 3600},
                     {"90m", 5400},
                     {"1h30m", 5400},
                     {"45s", 45},
                     {"0", 0},
                     {"3600", 3600},
                     {"", std::nullopt},
                     {"h", std::nullopt},
                     {"-5m", std::nullopt},
                     {"1.5h", std::nullopt},
                     {"30m1h", std::nullopt},
                     {"99999999999", std::nullopt}};
    for (const auto& d : durations)
        EXPECT_EQ(parse_duration(QString::fromLatin1(d.text)), d.seconds) << d.text;

    QString error;
    // A band is low:high:duration with an optional reference; here that is 8 to 25 °C for 72 ×
    // 3600 = 259200 seconds.
    const auto warm = parse_band(QStringLiteral("8:25:72h:SR-114"), &error);
    ASSERT_TRUE(warm) << error.toStdString();
    EXPECT_EQ(warm->low, 8);
    EXPECT_EQ(warm->high, 25);
    EXPECT_EQ(warm->allowed, 72 * 3600);
    EXPECT_EQ(warm->reference, QStringLiteral("SR-114"));
    // An empty high edge means no upper limit and is held as positive infinity; the reference may
    // be left off.
    const auto hot = parse_band(QStringLiteral("25::0"), &error);
    ASSERT_TRUE(hot);
    EXPECT_TRUE(std::isinf(hot->high) && hot->high > 0);
    EXPECT_EQ(hot->allowed, 0);
    // An empty low edge is negative infinity, and the high edge may itself be below zero.
    const auto freeze = parse_band(QStringLiteral(":-0.5:0"), &error);
    ASSERT_TRUE(freeze);
    EXPECT_TRUE(std::isinf(freeze->low) && freeze->low < 0);
    EXPECT_EQ(freeze->high, -0.5);
    // Each of these is refused with a message: two fields, five fields, a low edge that is no
    // number, a duration that does not parse, and a NaN edge.
    for (const char* wrong : {"8:25", "8:25:72h:a:b", "x:25:1h", "8:25:soon", "8:nan:1h"}) {
        // Cleared first, so a non-empty error proves that this call wrote it.
        error.clear();
        EXPECT_FALSE(parse_band(QString::fromLatin1(wrong), &error)) << wrong;
        EXPECT_FALSE(error.isEmpty()) << wrong;
    }
}

// From the kept trips to a certificate that verifies: what holds is what the signatures make of it.
TEST(Decision, ACertificateSaysWhatTheDecisionRestsOn) {
    // Two loggers each read once a minute for 121 readings. The first stays at 5 °C; the second
    // reads 11 °C from minute 90 on. Each reading counts up to the midpoint with its neighbours,
    // so the second logger spends 30.5 minutes, 1830 s, in the 8–25 °C band, within that band's
    // 3600 s. Nothing comes near the band below 2 °C, so the exposure is within budget.
    constexpr int64_t t0 = 1'797'235'200;
    TProduct product;
    product.name = QStringLiteral("Vaccine X");
    product.version = 2;
    product.bands = {{8, 25, 3600, QStringLiteral("SR-114")},
                     {-std::numeric_limits<double>::infinity(), 2, 0, QStringLiteral("SR-115")}};
    std::vector<TArchive::TTripRow> rows(2);
    std::vector<TLoggerReadings> readings(2);
    for (int i = 0; i < 2; ++i) {
        rows[std::size_t(i)].id = 10 + i;
        rows[std::size_t(i)].serial = QStringLiteral("QM100%1").arg(i + 1);
        readings[std::size_t(i)].trip_id = 10 + i;
        readings[std::size_t(i)].serial = rows[std::size_t(i)].serial;
        for (int m = 0; m <= 120; ++m)
            readings[std::size_t(i)].readings.push_back({t0 + m * 60, m < 90 || i == 0 ? 5.0 : 11.0});
        rows[std::size_t(i)].start = t0;
        rows[std::size_t(i)].end = t0 + 7200;
    }
    const TExposure exposure = compute_exposure(product, readings);
    ASSERT_EQ(exposure.verdict, TExposureVerdict::WithinBudget);
    // A quarantine, then a release by a different user, both after the trips end at t0 + 7200.
    std::vector<TCertificateSignature> signatures{{QStringLiteral("Anna Berg"),
                                                   QStringLiteral("aberg"),
                                                   t0 + 9000,
                                                   0,
                                                   QStringLiteral("Review"),
                                                   TDecision::Quarantined,
                                                   {}},
                                                  {QStringLiteral("Ivan Petrov"),
                                                   QStringLiteral("ipetrov"),
                                                   t0 + 9600,
                                                   0,
                                                   QStringLiteral("Release"),
                                                   TDecision::Released,
                                                   {}}};
    // With one signature needed, the later release holds.
    const TReleaseCertificate one = release_certificate(QStringLiteral("WB-1"), product, rows, readings,
                                                        exposure, signatures, 1, {}, t0 + 9999);
    EXPECT_EQ(one.decision, TDecision::Released);
    // With two needed, the lone release waits and the quarantine holds. The certificate still
    // carries both signatures, the bands' figures and references, and every reading of both trips.
    const TReleaseCertificate two =
        release_certificate(QStringLiteral("WB-1"), product, rows, readings, exposure, signatures, 2,
                            QStringLiteral("ab12"), t0 + 9999);
    EXPECT_EQ(two.decision, TDecision::Quarantined);
    ASSERT_EQ(two.bands.size(), 2u);
    EXPECT_DOUBLE_EQ(two.bands[0].used, exposure.bands[0].used);
    EXPECT_EQ(two.bands[0].reference, QStringLiteral("SR-114"));
    EXPECT_EQ(two.verdict, TCertificateVerdict::WithinBudget);
    ASSERT_EQ(two.trips.size(), 2u);
    EXPECT_EQ(two.trips[1].serial, QStringLiteral("QM1002"));
    EXPECT_EQ(two.trips[1].readings.size(), 121u);
    EXPECT_EQ(two.signatures.size(), 2u);

    QString error;
    // An empty result means the PDF could not be built, and the reason is in error.
    const std::vector<uint8_t> pdf = build_release_certificate(two, &error);
    ASSERT_FALSE(pdf.empty()) << error.toStdString();
    // verify_validation_key must accept the bytes just built.
    EXPECT_EQ(verify_validation_key(pdf), TValidation::Valid);
}

} // namespace
} // namespace qm
