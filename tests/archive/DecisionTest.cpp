// The rules a signed decision keeps: what a release needs, and what holds after several signatures.
#include "archive/Decision.h"

#include <cmath>
#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(Decision, AReleaseAgainstTheBudgetOrWithUnknownTimeNeedsAComment) {
    TExposure within;
    within.verdict = TExposureVerdict::WithinBudget;
    TExposure exceeded = within;
    exceeded.verdict = TExposureVerdict::BudgetExceeded;
    TExposure gap = within;
    gap.unknown = 30;
    const struct {
        TDecision decision;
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
        SCOPED_TRACE(decision_name(c.decision).toStdString() + " / " + c.comment.toStdString());
        EXPECT_EQ(!decision_problem(c.decision, c.exposure, c.comment).isEmpty(), c.refused);
    }
}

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
        EXPECT_EQ(state.release_signers, c.pending);
    }
}

TEST(Decision, NamesDurationsAndBandsAsAPersonGivesThem) {
    for (TDecision d : {TDecision::Released, TDecision::Quarantined, TDecision::Rejected})
        EXPECT_EQ(decision_named(decision_name(d)), d);
    EXPECT_EQ(decision_named(QStringLiteral("Released")), std::nullopt);
    EXPECT_EQ(decision_named(QStringLiteral("none")), std::nullopt);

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
    const auto warm = parse_band(QStringLiteral("8:25:72h:SR-114"), &error);
    ASSERT_TRUE(warm) << error.toStdString();
    EXPECT_EQ(warm->low, 8);
    EXPECT_EQ(warm->high, 25);
    EXPECT_EQ(warm->allowed, 72 * 3600);
    EXPECT_EQ(warm->reference, QStringLiteral("SR-114"));
    const auto hot = parse_band(QStringLiteral("25::0"), &error);
    ASSERT_TRUE(hot);
    EXPECT_TRUE(std::isinf(hot->high) && hot->high > 0);
    EXPECT_EQ(hot->allowed, 0);
    const auto freeze = parse_band(QStringLiteral(":-0.5:0"), &error);
    ASSERT_TRUE(freeze);
    EXPECT_TRUE(std::isinf(freeze->low) && freeze->low < 0);
    EXPECT_EQ(freeze->high, -0.5);
    for (const char* wrong : {"8:25", "8:25:72h:a:b", "x:25:1h", "8:25:soon", "8:nan:1h"}) {
        error.clear();
        EXPECT_FALSE(parse_band(QString::fromLatin1(wrong), &error)) << wrong;
        EXPECT_FALSE(error.isEmpty()) << wrong;
    }
}

} // namespace
} // namespace qm
