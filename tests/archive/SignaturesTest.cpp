// Signatures of quality decisions kept in the archive: signed through the real PAM library under
// pam_wrapper (see SignerTest.cpp's main), checked by verify, on SQLite and on a real PostgreSQL server.
#include "archive/Signatures.h"

#include "PamWrapper.h"
#include "ScratchDatabase.h"
#include "device/Device.h"
#include "report/ValidationKey.h"
#include "sim/Scenarios.h"
#include "sim/SimLogger.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace qm {
namespace {

using TBackend = TArchiveLocation::TBackend;

// The password the fixture gives PAM for the current user; every other password in these tests is
// a variant of it that must be refused.
const QByteArray kSecret = "Tr0cken-Eis-42";
// Shared by the simulated logger and the device, so the device can read the logger's log image.
const QByteArray kDevicePassword = "582947";
const QString kMeaning = QStringLiteral("Reviewed and approved for release");
const QString kComment = QStringLiteral("Freeze on trip 2 assessed under SR-114: not affected");

// Every test runs once per backend. SetUp needs the process to run under pam_wrapper and takes the
// signer PAM will check from the current user. It then gives PAM kSecret as that user's password,
// makes the user's own group the signing group so the group check passes, and builds the first
// archive with fresh().
class Signatures : public ::testing::TestWithParam<TBackend> {
public:
    void SetUp() override {
        ASSERT_TRUE(under_pam_wrapper()) << "main starts the tests under pam_wrapper";
        QString error;
        const auto who = current_signer(&error);
        ASSERT_TRUE(who) << error.toStdString();
        me = *who;
        ASSERT_TRUE(give_pam_password(dir.path(), me.user, kSecret));
        rules.group = own_group();
        ASSERT_FALSE(rules.group.isEmpty());
        fresh();
    }

    // A new archive, for the test or the next case of a table, with the demo's trips and two shipments.
    void fresh() {
        // The old archive is closed first, so that replacing scratch, whose destructor drops its
        // database, leaves no archive pointing at a database that is gone.
        archive.reset();
        // Reset to 1 on every fresh archive; tests that need two signatures set it again after
        // calling fresh().
        release_needs = 1;
        if (GetParam() == TBackend::Postgres) {
            scratch = std::make_unique<TScratchDatabase>();
            if (!scratch->ok()) {
                // FAIL() returns from fresh, so when a server is required the test fails instead
                // of being skipped.
                if (TScratchDatabase::server_required())
                    FAIL() << scratch->error().toStdString();
                GTEST_SKIP() << "PostgreSQL case skipped: " << scratch->error().toStdString();
            }
            location = scratch->location();
        } else {
            // Each fresh archive gets a new file name, so the cases of a table never see the
            // previous case's rows.
            location.sqlite_path = dir.filePath(QStringLiteral("archive%1.sqlite").arg(++archives));
        }
        QString error;
        archive = open_archive();
        // The demo logger's three trips (ids 1, 2, 3; the second froze); the shipment holds the first two.
        TSimLogger logger(demo_logger_setup(kDevicePassword));
        TDevice device(kDevicePassword);
        device.info = logger.info();
        device.take_log_image(logger.log_image());
        ASSERT_TRUE(archive->store(reading_of(device, QStringLiteral("cli")), &error)) << error.toStdString();
        TShipments shipments(*archive);
        product.name = QStringLiteral("vaccine-a");
        // Time above 25 °C and below 2 °C is allowed nothing, and trip 2 froze. WB-1 therefore
        // exceeds its budget, and a release of it needs a comment; WB-2 holds only trip 3.
        product.bands = {{8, 25, 72 * 3600, QStringLiteral("SR-114")},
                         {25, std::numeric_limits<double>::infinity(), 0, {}},
                         {-std::numeric_limits<double>::infinity(), 2, 0, {}}};
        ASSERT_TRUE(shipments.add_product(product, QStringLiteral("SR-114"), QStringLiteral("new"), &error))
            << error.toStdString();
        ASSERT_TRUE(shipments.new_shipment(QStringLiteral("WB-1"), product.name, &error))
            << error.toStdString();
        ASSERT_TRUE(shipments.add_trips(QStringLiteral("WB-1"), {1, 2}, &error)) << error.toStdString();
        ASSERT_TRUE(shipments.new_shipment(QStringLiteral("WB-2"), product.name, &error))
            << error.toStdString();
        ASSERT_TRUE(shipments.add_trips(QStringLiteral("WB-2"), {3}, &error)) << error.toStdString();
    }

    std::unique_ptr<TArchive> open_archive() {
        auto opened = std::make_unique<TArchive>(location);
        QString error;
        // EXPECT rather than ASSERT lets this function return a value; a failed open still returns
        // the archive, with the failure recorded.
        EXPECT_TRUE(opened->open(&error)) << error.toStdString();
        return opened;
    }

    void tamper(const QString& sql) {
        QString error;
        // Changes rows with SQL of the test's own, bypassing the archive and its trail: on the
        // scratch database for PostgreSQL, on the archive file for SQLite.
        ASSERT_TRUE(scratch ? scratch->execute(sql, &error)
                            : execute_sqlite(location.sqlite_path, sql, &error))
            << sql.toStdString() << ": " << error.toStdString();
    }

    // Signs through PAM with the passwords given, one per question, and records every wait asked for.
    TSignOutcome sign(TDecision decision, const QString& comment, std::vector<QByteArray> passwords,
                      QStringList* events = nullptr, const QString& shipment = QStringLiteral("WB-1")) {
        // next indexes passwords, and the ask callback captures it by reference to hand the
        // passwords out in order. Once they run out, the callback refuses with an error, which
        // these tests see audited as "no password".
        std::size_t next = 0;
        return sign_shipment(
            *archive, rules, release_needs, me, {shipment, decision, kMeaning, comment},
            [&](QString* error) -> std::optional<QByteArray> {
                if (events)
                    *events << QStringLiteral("ask");
                if (next == passwords.size()) {
                    *error = QStringLiteral("no password was entered");
                    return std::nullopt;
                }
                return passwords[next++];
            },
            [&](std::chrono::seconds s) {
                if (events)
                    *events << QStringLiteral("wait %1").arg(s.count());
            });
    }

    // Keeps a signature of someone PAM accepted, as sign_shipment does once it has.
    std::optional<TKeptSignature> signed_by(const QString& user, TDecision decision, const QString& comment,
                                            TArchive* on = nullptr, const QString& shipment = "WB-1") {
        // Skips PAM: the signature is kept directly for a made-up signer named after user, as if
        // PAM had accepted them, and bound to the shipment's evidence as it is at this moment.
        TArchive& a = on ? *on : *archive;
        QString error;
        const auto evidence = shipment_evidence(a, shipment, &error);
        EXPECT_TRUE(evidence) << error.toStdString();
        if (!evidence)
            return std::nullopt;
        TSigner signer{user, user + QStringLiteral(" Example"), 4242};
        auto kept = TSignatures(a).sign(signer, {shipment, decision, kMeaning, comment}, *evidence, &error);
        EXPECT_TRUE(kept) << error.toStdString();
        return kept;
    }

    std::vector<TArchive::TAuditRow> entries(const QString& action) {
        QString error;
        const auto all = archive->audit({}, &error);
        EXPECT_TRUE(all) << error.toStdString();
        std::vector<TArchive::TAuditRow> out;
        // On a failed audit the failure is recorded and an empty list is returned.
        for (const auto& e : all.value_or(std::vector<TArchive::TAuditRow>{}))
            if (e.action == action)
                out.push_back(e);
        std::reverse(out.begin(), out.end()); // oldest first
        return out;
    }

    TShipmentStatus status(const QString& shipment = QStringLiteral("WB-1")) {
        QString error;
        // Uses a new TSignatures on the current archive with the fixture's release_needs; on
        // failure the failure is recorded and a default status is returned.
        const auto s = TSignatures(*archive).status(shipment, release_needs, &error);
        EXPECT_TRUE(s) << error.toStdString();
        return s.value_or(TShipmentStatus{});
    }

    // Outlives every archive the fixture opens, and the SQLite files are made in it.
    QTemporaryDir dir;
    std::unique_ptr<TScratchDatabase> scratch;
    TArchiveLocation location;
    std::unique_ptr<TArchive> archive;
    TSigner me;
    TSignatureRules rules;
    TProduct product;
    int release_needs = 1;
    int archives = 0;
};

// Each case takes a fresh archive, releases WB-1 with the given passwords, then checks what was
// kept and what was audited. A wrong password is audited as "wrong password" and asked again.
// Running out of passwords ends with a "no password" refusal, and a person outside the signing
// group is refused before any question. Each refusal is audited against WB-1, with the current
// user and accepted false.
TEST_P(Signatures, PamDecidesWhatIsKeptAndEveryRefusalIsAudited) {
    const struct {
        const char* name;
        bool in_group;
        std::vector<QByteArray> passwords;
        bool kept;
        QStringList asked;
        QStringList refusals; // the fields of the refusals audited, in order
    } cases[] = {
        {"right password", true, {kSecret}, true, {"ask"}, {}},
        {"wrong, then right", true, {"Tr0cken-eis-42", kSecret}, true, {"ask", "ask"}, {"wrong password"}},
        {"wrong, then none", true, {kSecret + "!"}, false, {"ask", "ask"}, {"wrong password", "no password"}},
        {"not in the signing group", false, {kSecret}, false, {}, {"not in the signing group"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // A group that does not exist, so the membership check must fail.
        rules.group = c.in_group ? own_group() : QStringLiteral("qm-no-such-group");
        QStringList asked;
        const TSignOutcome outcome = sign(TDecision::Released, kComment, c.passwords, &asked);
        EXPECT_EQ(outcome.signed_ok, c.kept) << outcome.error.toStdString();
        EXPECT_EQ(asked, c.asked) << "a person outside the group is never asked";
        EXPECT_EQ(status().signatures.size(), c.kept ? 1u : 0u);
        QStringList refusals;
        for (const auto& e : entries(QStringLiteral("signature refused"))) {
            refusals << e.field;
            EXPECT_EQ(e.serial, "WB-1");
            EXPECT_FALSE(e.accepted);
            EXPECT_EQ(e.os_user, me.user);
        }
        EXPECT_EQ(refusals, c.refusals);
        EXPECT_EQ(entries(QStringLiteral("signature")).size(), c.kept ? 1u : 0u);
        if (c.kept) {
            // The kept signature records who signed, the decision, meaning, comment, product
            // version 1 and the evidence hash the status now shows. Its trail entry carries the
            // matching hash.
            const TKeptSignature s = status().signatures.front();
            EXPECT_EQ(s.signature.user, me.user);
            EXPECT_EQ(s.signature.decision, TDecision::Released);
            EXPECT_EQ(s.signature.meaning, kMeaning);
            EXPECT_EQ(s.signature.comment, kComment);
            EXPECT_EQ(s.product_version, 1);
            EXPECT_EQ(s.evidence_sha256, status().evidence_sha256);
            EXPECT_EQ(outcome.state.holding, TDecision::Released);
            const auto entry = entries(QStringLiteral("signature")).front();
            EXPECT_EQ(entry.hash, s.entry_hash);
            EXPECT_EQ(entry.field, "released");
            EXPECT_TRUE(entry.subject.startsWith("signature:WB-1/")) << entry.subject.toStdString();
            // The entry's text must name all that was signed: the user, meaning, comment, evidence
            // hash, product version and the time in UTC.
            for (const QString& shown : {me.user, kMeaning, kComment, s.evidence_sha256,
                                         QStringLiteral("vaccine-a version 1"), iso_utc(s.signature.at)})
                EXPECT_TRUE(entry.new_value.contains(shown)) << shown.toStdString();
        } else if (!c.asked.isEmpty()) {
            EXPECT_EQ(status().signatures.size(), 0u);
            // The error speaks of a wrong password exactly when one was audited, so a run that
            // ends for want of a password still reports the wrong one before it.
            EXPECT_EQ(outcome.error.contains("password is wrong"), c.refusals.contains("wrong password"))
                << outcome.error.toStdString();
        } else {
            EXPECT_TRUE(outcome.error.contains("qm-no-such-group")) << outcome.error.toStdString();
        }
        // Nothing the archive holds, in any table, carries a password given.
        if (!scratch) {
            // For SQLite, the raw bytes of the database and of its -wal file, which holds pages
            // not yet written back, are searched for every password given.
            QFile file(location.sqlite_path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll() + [&] {
                QFile wal(location.sqlite_path + "-wal");
                return wal.open(QIODevice::ReadOnly) ? wal.readAll() : QByteArray();
            }();
            for (const QByteArray& password : c.passwords)
                EXPECT_FALSE(bytes.contains(password));
        }
        // On both backends, no refusal's audited text may carry a password.
        for (const auto& e : entries(QStringLiteral("signature refused")))
            for (const QByteArray& password : c.passwords)
                EXPECT_FALSE(e.new_value.toUtf8().contains(password));
        // Refused attempts leave the trail intact.
        const auto verified = archive->verify();
        EXPECT_TRUE(verified.intact) << verified.problem.toStdString();
    }
}

// The count of wrong passwords in a row is read from the trail. In the first run, two wrong
// passwords are followed by none, and the "no password" refusal leaves the count at 2. In the
// second run, the third wrong password brings a 30 s wait before the next question; the right one
// then signs and sets the count back to 0. In the third run, one wrong password after that reset
// brings no wait.
TEST_P(Signatures, TheWaitAfterThreeWrongPasswordsHoldsAcrossRuns) {
    QString error;
    // A first run: two wrong passwords, then the person gives up.
    QStringList first;
    EXPECT_FALSE(sign(TDecision::Quarantined, {}, {"a-wrong-one", "b-wrong-one"}, &first).signed_ok);
    EXPECT_EQ(first, (QStringList{"ask", "ask", "ask"}));
    EXPECT_EQ(TSignatures(*archive).wrong_passwords_in_a_row(me.user, &error), 2);
    // A second run, another process as far as the trail knows: the third wrong one makes it wait.
    archive = open_archive();
    QStringList second;
    EXPECT_TRUE(sign(TDecision::Quarantined, {}, {"c-wrong-one", kSecret}, &second).signed_ok);
    EXPECT_EQ(second, (QStringList{"ask", "wait 30", "ask"}));
    // A signature kept starts the count again.
    EXPECT_EQ(TSignatures(*archive).wrong_passwords_in_a_row(me.user, &error), 0);
    QStringList third;
    EXPECT_FALSE(sign(TDecision::Quarantined, {}, {"d-wrong-one"}, &third).signed_ok);
    EXPECT_EQ(third, (QStringList{"ask", "ask"}));
}

// The system's pause after a wrong password comes once the refusal is in the trail: a person who stops the
// program while it waits, and starts it again, finds the refusal counted all the same.
TEST_P(Signatures, TheSystemsPauseAfterAWrongPasswordComesOnceTheRefusalIsKept) {
    rules.service = QStringLiteral("quellmark-delay");
    ASSERT_TRUE(give_pam_password(dir.path(), me.user, kSecret, rules.service));
    QStringList events;
    // serve_delay receives the pause that follows the wrong password. Counting the refusals
    // already in the trail at that moment shows the refusal is written before the pause.
    rules.serve_delay = [&](std::chrono::microseconds pause) {
        events << QStringLiteral("pause after %1 refusal kept")
                      .arg(entries(QStringLiteral("signature refused")).size());
        EXPECT_GT(pause.count(), 0);
    };
    const TSignOutcome outcome = sign(TDecision::Quarantined, {}, {kSecret + "!", kSecret}, &events);
    EXPECT_TRUE(outcome.signed_ok) << outcome.error.toStdString();
    // There is no "wait" event, because a single wrong password stays below the count that brings
    // the program's own wait.
    EXPECT_EQ(events, (QStringList{"ask", "pause after 1 refusal kept", "ask"}));
}

// Each request is refused by the checks made before PAM: WB-1's release needs a comment because
// its budget is exceeded, WB-404 does not exist, and None is no decision. No question is asked,
// and with no password tried no refusal is audited and no signature is kept.
TEST_P(Signatures, WhatCannotBeSignedIsRefusedBeforeAPasswordIsAsked) {
    const struct {
        const char* name;
        QString shipment;
        TDecision decision;
        QString comment;
        const char* said;
    } cases[] = {
        {"a release of an exceeded budget without a comment", "WB-1", TDecision::Released, "",
         "needs a comment"},
        {"no such shipment", "WB-404", TDecision::Quarantined, "", "no shipment WB-404"},
        {"no decision", "WB-1", TDecision::None, "", "released, quarantined or rejected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList asked;
        const TSignOutcome outcome = sign(c.decision, c.comment, {kSecret}, &asked, c.shipment);
        EXPECT_FALSE(outcome.signed_ok);
        EXPECT_TRUE(asked.isEmpty());
        EXPECT_TRUE(outcome.error.contains(QLatin1String(c.said))) << outcome.error.toStdString();
    }
    EXPECT_TRUE(entries(QStringLiteral("signature refused")).empty());
    EXPECT_TRUE(status().signatures.empty());
}

TEST_P(Signatures, AShipmentChangedWhileItWasBeingSignedIsNotSigned) {
    QString error;
    // Takes the evidence as a window would have shown it, then removes trip 2; signing with the
    // old evidence is refused as a change during signing.
    const auto shown = shipment_evidence(*archive, QStringLiteral("WB-1"), &error);
    ASSERT_TRUE(shown) << error.toStdString();
    ASSERT_TRUE(TShipments(*archive).remove_trips(QStringLiteral("WB-1"), {2}, &error))
        << error.toStdString();
    const auto kept =
        TSignatures(*archive).sign(me, {"WB-1", TDecision::Released, kMeaning, kComment}, *shown, &error);
    EXPECT_FALSE(kept);
    EXPECT_EQ(error, "shipment WB-1 changed while it was being signed; look at it again");

    // Signing what a window showed before the change: refused before any password is asked.
    bool asked = false;
    // Here the request carries the shown evidence's sha256, which sign_shipment compares before
    // asking. The password callback is therefore never called, and the message differs from the
    // one above.
    const TSignOutcome outcome =
        sign_shipment(*archive, rules, release_needs, me,
                      {"WB-1", TDecision::Quarantined, kMeaning, kComment, shown->sha256},
                      [&](QString*) -> std::optional<QByteArray> {
                          asked = true;
                          return kSecret;
                      },
                      {});
    EXPECT_FALSE(outcome.signed_ok);
    EXPECT_FALSE(asked);
    EXPECT_EQ(outcome.error, "shipment WB-1 changed after it was shown; look at it again");
    EXPECT_TRUE(entries(QStringLiteral("signature")).empty());
}

// Each case signs WB-1 as released, checks the trail is intact, changes something and expects
// verify to fail with the given text. Changes made through TShipments keep the trail sound but
// make the signed content differ, and are reported against the signature with its time. Changes
// made with SQL break a row's binding instead.
TEST_P(Signatures, VerifyFindsASignedShipmentChangedAfterwards) {
    const struct {
        const char* name;
        std::function<void(Signatures&)> change;
        const char* problem;
    } cases[] = {
        {"a trip added",
         [](Signatures& t) {
             QString error;
             ASSERT_TRUE(TShipments(*t.archive).remove_trips("WB-2", {3}, &error)) << error.toStdString();
             ASSERT_TRUE(TShipments(*t.archive).add_trips("WB-1", {3}, &error)) << error.toStdString();
         },
         "shipment WB-1: the signature of alice at "},
        {"a trip removed",
         [](Signatures& t) {
             QString error;
             ASSERT_TRUE(TShipments(*t.archive).remove_trips("WB-1", {1}, &error)) << error.toStdString();
         },
         "shipment WB-1: the signature of alice at "},
        // Behind the archive's back: the row's binding no longer holds.
        {"a trip altered", [](Signatures& t) { t.tamper("UPDATE trip SET violated = 0 WHERE id = 2"); },
         "what it binds was changed"},
        {"a signature copied to another shipment",
         [](Signatures& t) {
             // Copies each signature row to WB-2 with its bound_by unchanged, so the copy claims
             // an entry made for WB-1.
             t.tamper(
                 "INSERT INTO signature (shipment_id, os_user, full_name, signed_at, utc_offset, meaning, "
                 "decision, comment, product_version, evidence_sha256, bound_by) SELECT (SELECT id FROM "
                 "shipment WHERE identifier = 'WB-2'), os_user, full_name, signed_at, utc_offset, meaning, "
                 "decision, comment, product_version, evidence_sha256, bound_by FROM signature");
         },
         "what it binds was changed"},
        {"a signature moved to another shipment",
         [](Signatures& t) {
             // Moves the existing row, which then no longer matches the entry that binds it.
             t.tamper(
                 "UPDATE signature SET shipment_id = (SELECT id FROM shipment WHERE identifier = 'WB-2')");
         },
         "what it binds was changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        const auto kept = signed_by(QStringLiteral("alice"), TDecision::Released, kComment);
        ASSERT_TRUE(kept);
        ASSERT_TRUE(archive->verify().intact);
        c.change(*this);
        const auto verified = archive->verify();
        EXPECT_FALSE(verified.intact);
        EXPECT_TRUE(verified.problem.contains(QLatin1String(c.problem))) << verified.problem.toStdString();
        // Only the TShipments cases are reported against the shipment, and for those the status
        // must also show the change and no decision.
        if (QByteArray(c.problem).startsWith("shipment")) {
            EXPECT_TRUE(
                verified.problem.contains(iso_utc(kept->signature.at) + ": signed content changed since "))
                << verified.problem.toStdString();
            EXPECT_TRUE(status().content_changed);
            EXPECT_FALSE(status().decided);
        }
    }
}

// Rows a station adds by hand under a subject the program will use later (a product's next version, a new
// shipment) are never taken in by the entry that comes with that subject: the change is refused, and verify
// keeps naming the rows.
TEST_P(Signatures, RowsAddedUnderASubjectNotYetWrittenAreNeverTakenIn) {
    // Each case first uses SQL to insert a shipment_trip row that puts trip 1 into WB-2, bound to
    // a subject the program has not yet written. The action that would write that subject must
    // then refuse with a message naming it, and verify must report the row as bound by no entry.
    const struct {
        const char* subject;
        std::function<bool(Signatures&, QString*)> change;
    } cases[] = {
        {"product:vaccine-a/2",
         [](Signatures& t, QString* error) {
             return TShipments(*t.archive)
                 .change_product(t.product, QStringLiteral("SR-115"), QStringLiteral("longer"), error);
         }},
        {"shipment:WB-3",
         [](Signatures& t, QString* error) {
             return TShipments(*t.archive).new_shipment(QStringLiteral("WB-3"), t.product.name, error);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        fresh();
        // Trip 1 moved from WB-1 to WB-2 with no entry of its own.
        tamper(QStringLiteral("INSERT INTO shipment_trip (shipment_id, trip_id, generation, change, at, "
                              "bound_by) SELECT id, 1, 2, 'add', 0, '%1' FROM shipment WHERE identifier = "
                              "'WB-2'")
                   .arg(QLatin1String(c.subject)));
        QString error;
        EXPECT_FALSE(c.change(*this, &error));
        EXPECT_EQ(error, QStringLiteral("rows bound by %1 were added to the archive behind its back; archive "
                                        "verify names them")
                             .arg(QLatin1String(c.subject)));
        const auto verified = archive->verify();
        EXPECT_FALSE(verified.intact);
        EXPECT_TRUE(verified.problem.contains("shipment_trip row")) << verified.problem.toStdString();
        EXPECT_TRUE(verified.problem.contains("is bound by no entry")) << verified.problem.toStdString();
    }
}

// A signature row added by hand, with no entry of the trail that binds it to its shipment, is no decision:
// the shipment's status and certificate leave it out, and verify names it.
TEST_P(Signatures, ASignatureRowAddedByHandIsNoDecision) {
    // Each case inserts a signature row for WB-1 that carries WB-1's current evidence hash, so
    // only its binding can give it away. The binding is a subject nobody wrote, WB-2's signature
    // entry, or WB-1's own shipment entry.
    const struct {
        const char* name;
        const char* bound_by; // SQL for the row's binding
        const char* problem;
    } cases[] = {
        {"bound by nothing", "'signature:WB-1/forged'", "signature row"},
        {"bound by a signature of another shipment",
         "(SELECT bound_by FROM signature WHERE shipment_id = "
         "(SELECT id FROM shipment WHERE identifier = 'WB-2'))",
         "what it binds was changed"},
        {"bound by an entry of the shipment that is no signature", "'shipment:WB-1'",
         "what it binds was changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // Signs WB-2 first, so the second case's subquery finds a bound_by to copy.
        ASSERT_TRUE(signed_by(QStringLiteral("bob"), TDecision::Quarantined, {}, nullptr, "WB-2"));
        QString error;
        // Computed before the insert, so the row matches WB-1's content as it stands.
        const auto evidence = shipment_evidence(*archive, QStringLiteral("WB-1"), &error);
        ASSERT_TRUE(evidence) << error.toStdString();
        tamper(
            QStringLiteral("INSERT INTO signature (shipment_id, os_user, full_name, signed_at, utc_offset, "
                           "meaning, decision, comment, product_version, evidence_sha256, bound_by) SELECT "
                           "id, 'mallory', 'Mallory Example', 1, 0, 'Approved', 'released', 'fine', 1, "
                           "'%1', %2 FROM shipment WHERE identifier = 'WB-1'")
                .arg(evidence->sha256, QLatin1String(c.bound_by)));
        const TShipmentStatus now = status();
        EXPECT_TRUE(now.signatures.empty());
        EXPECT_EQ(now.state.holding, TDecision::None);
        EXPECT_FALSE(now.decided);
        const auto certificate =
            shipment_certificate(*archive, QStringLiteral("WB-1"), release_needs, &error);
        ASSERT_TRUE(certificate) << error.toStdString();
        EXPECT_TRUE(certificate->signatures.empty());
        const auto verified = archive->verify();
        EXPECT_FALSE(verified.intact);
        EXPECT_TRUE(verified.problem.contains(QLatin1String(c.problem))) << verified.problem.toStdString();
    }
}

TEST_P(Signatures, AReleaseAfterTheShipmentChangedVerifiesAndHolds) {
    QString error;
    // Quarantined, a trip taken out, a new product version, then released on what is there now.
    ASSERT_TRUE(signed_by(QStringLiteral("alice"), TDecision::Quarantined, {}));
    ASSERT_TRUE(TShipments(*archive).remove_trips(QStringLiteral("WB-1"), {2}, &error))
        << error.toStdString();
    EXPECT_TRUE(status().content_changed);
    ASSERT_TRUE(signed_by(QStringLiteral("bob"), TDecision::Released, kComment));
    // Cutting the warm allowance to 48 h gives the product change below something to record.
    product.bands[0].allowed = 48 * 3600;
    ASSERT_TRUE(TShipments(*archive).change_product(product, QStringLiteral("SR-115"),
                                                    QStringLiteral("shorter"), &error))
        << error.toStdString();
    const auto verified = archive->verify();
    EXPECT_TRUE(verified.intact) << verified.problem.toStdString();
    const TShipmentStatus now = status();
    EXPECT_FALSE(now.content_changed) << "a later product version changes no decision made before it";
    EXPECT_EQ(now.state.holding, TDecision::Released);
    EXPECT_TRUE(now.decided);
    EXPECT_EQ(status_text(now, 1), "released by bob");
}

TEST_P(Signatures, ASecondSignatureCountsOnlyOnWhatTheFirstSigned) {
    release_needs = 2;
    // status_text lists the signatures on the current content in order, then, while a release is
    // short, how many signatures it needs. A second release by the same person, or one made after
    // the content changed, leaves the release waiting, and release_signers shows who has released
    // so far.
    const struct {
        const char* name;
        std::vector<std::pair<const char*, TDecision>> signatures;
        bool change_after_first;
        TDecision holding;
        QStringList waiting;
        const char* said;
    } cases[] = {
        {"two people",
         {{"alice", TDecision::Released}, {"bob", TDecision::Released}},
         false,
         TDecision::Released,
         {},
         "released by alice, bob"},
        {"one person twice",
         {{"alice", TDecision::Released}, {"alice", TDecision::Released}},
         false,
         TDecision::None,
         {"alice"},
         "released by alice; a release needs 2 signatures: waiting for a second person"},
        {"the shipment changed between them",
         {{"alice", TDecision::Released}, {"bob", TDecision::Released}},
         true,
         TDecision::None,
         {"bob"},
         "released by bob; a release needs 2 signatures: waiting for a second person"},
        {"quarantined, then a release waiting",
         {{"alice", TDecision::Quarantined}, {"bob", TDecision::Released}},
         false,
         TDecision::Quarantined,
         {"bob"},
         "quarantined by alice; released by bob; a release needs 2 signatures: waiting for a second person"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // fresh() reset release_needs to 1.
        release_needs = 2;
        for (std::size_t i = 0; i < c.signatures.size(); ++i) {
            // Removing trip 1 between the signatures leaves the first release resting on content
            // that no longer exists.
            if (i == 1 && c.change_after_first) {
                QString error;
                ASSERT_TRUE(TShipments(*archive).remove_trips("WB-1", {1}, &error)) << error.toStdString();
            }
            ASSERT_TRUE(signed_by(QLatin1String(c.signatures[i].first), c.signatures[i].second, kComment));
        }
        const TShipmentStatus now = status();
        EXPECT_EQ(now.state.holding, c.holding);
        EXPECT_EQ(now.state.release_signers, c.waiting);
        // decided is true only while a release holds.
        EXPECT_EQ(now.decided, c.holding == TDecision::Released);
        EXPECT_EQ(status_text(now, 2), QLatin1String(c.said));
        EXPECT_TRUE(archive->verify().intact);
    }
}

TEST_P(Signatures, TheCertificateCarriesTheNewestSignatureAndItsKey) {
    QString error;
    ASSERT_TRUE(signed_by(QStringLiteral("alice"), TDecision::Quarantined, {}));
    const auto last = signed_by(QStringLiteral("bob"), TDecision::Released, kComment);
    ASSERT_TRUE(last);
    // An unrelated product is added after the release and must not move archive_head, which is the
    // newest signature's entry hash rather than the trail's last entry.
    ASSERT_TRUE(TShipments(*archive).add_product(
        [&] {
            TProduct other = product;
            other.name = "unrelated";
            return other;
        }(),
        "SR-1", "another entry after the signature", &error));
    const auto certificate = shipment_certificate(*archive, QStringLiteral("WB-1"), 1, &error);
    ASSERT_TRUE(certificate) << error.toStdString();
    EXPECT_EQ(certificate->archive_head, last->entry_hash);
    EXPECT_EQ(certificate->decision, TDecision::Released);
    ASSERT_EQ(certificate->signatures.size(), 2u);
    EXPECT_EQ(certificate->signatures[1].comment, kComment);
    EXPECT_EQ(certificate->trips.size(), 2u);
    const std::vector<uint8_t> pdf = build_release_certificate(*certificate, &error);
    ASSERT_FALSE(pdf.empty()) << error.toStdString();
    EXPECT_EQ(verify_validation_key(pdf), TValidation::Valid);
    // Once the shipment changed, no certificate shows a decision on what is no longer there.
    ASSERT_TRUE(TShipments(*archive).remove_trips(QStringLiteral("WB-1"), {1}, &error));
    // With trip 1 gone, the certificate is refused, with an error saying the shipment changed
    // since it was signed.
    EXPECT_FALSE(shipment_certificate(*archive, QStringLiteral("WB-1"), 1, &error));
    EXPECT_TRUE(error.contains("changed since it was signed")) << error.toStdString();
}

// Two stations sign the same shipment at once: both signatures are kept, one after the other in the chain,
// and a release that needs two people holds.
TEST_P(Signatures, TwoStationsSigningAtOnceAreBothKeptInChainOrder) {
    if (!scratch)
        GTEST_SKIP() << "stations share a PostgreSQL archive";
    release_needs = 2;
    // Three rounds, each on a fresh archive, give the overlap more than one chance to show.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        fresh();
        release_needs = 2;
        // Each thread opens its own archive and reads WB-1's evidence before counting itself
        // ready; spinning until both are ready makes the two sign calls start together.
        std::atomic<int> ready{0};
        // Each thread writes only its own slot, and join() orders those writes before the checks
        // read them.
        std::optional<TKeptSignature> kept[2];
        QString errors[2];
        std::vector<std::thread> stations;
        for (int i = 0; i < 2; ++i)
            stations.emplace_back([&, i] {
                TArchive station(location);
                if (!station.open(&errors[i]))
                    return;
                const auto evidence = shipment_evidence(station, "WB-1", &errors[i]);
                if (!evidence)
                    return;
                ++ready;
                while (ready < 2)
                    std::this_thread::yield();
                // Two different users, so with release_needs 2 both releases are needed.
                const TSigner signer{i == 0 ? "alice" : "bob", "", 0};
                kept[i] = TSignatures(station).sign(signer, {"WB-1", TDecision::Released, kMeaning, kComment},
                                                    *evidence, &errors[i]);
            });
        for (auto& t : stations)
            t.join();
        ASSERT_TRUE(kept[0]) << errors[0].toStdString();
        ASSERT_TRUE(kept[1]) << errors[1].toStdString();
        const TShipmentStatus now = status();
        ASSERT_EQ(now.signatures.size(), 2u);
        // In chain order: the later entry follows the earlier one.
        const auto signatures = entries(QStringLiteral("signature"));
        ASSERT_EQ(signatures.size(), 2u);
        // Status lists the signatures in the same order as their trail entries, oldest first.
        EXPECT_EQ(now.signatures[0].entry_hash, signatures[0].hash);
        EXPECT_EQ(now.signatures[1].entry_hash, signatures[1].hash);
        EXPECT_EQ(now.state.holding, TDecision::Released);
        EXPECT_TRUE(now.decided);
        const auto verified = archive->verify();
        EXPECT_TRUE(verified.intact) << verified.problem.toStdString();
    }
}

// Runs every test on both backends, with readable suffixes in the test names. The PostgreSQL run
// is skipped without a server unless one is required.
INSTANTIATE_TEST_SUITE_P(Backends, Signatures, ::testing::Values(TBackend::Sqlite, TBackend::Postgres),
                         [](const auto& info) {
                             return info.param == TBackend::Sqlite ? std::string("Sqlite")
                                                                   : std::string("Postgres");
                         });

} // namespace
} // namespace qm
