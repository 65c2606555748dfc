// Signatures of quality decisions on the archive: the evidence a decision rests on, its digest, the signature
// kept as a row bound by one audit entry, and the refusals kept beside them.
#include "archive/Signatures.h"

#include "archive/ArchiveRows.h"
#include "archive/SqlStatement.h"
#include "device/Clock.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QUuid>
#include <algorithm>
#include <cmath>

namespace qm {

using namespace sql;

// Reads what only the archive's own code may ask of its connection.
struct TEvidenceReader {
    static QSqlDatabase database(TArchive& archive) { return archive.database(); }

    // The SHA-256 of the original record each trip was made from.
    static std::optional<QString> record_sha256(TArchive& archive, int64_t trip, QString* error) {
        // One row per trip id; no row means the trip is not kept, which is reported instead of an
        // empty digest.
        TStatement select(archive.database(), QStringLiteral("SELECT record_sha256 FROM trip WHERE id = ?"));
        if (!select.bind(qint64(trip)).run(error))
            return std::nullopt;
        if (!select.query().next()) {
            *error = QStringLiteral("trip %1 is not kept").arg(trip);
            return std::nullopt;
        }
        return select.query().value(0).toString();
    }
};

namespace {

// One entry point so every value in the digest is written in the same typed form.
void put(QByteArray& out, const QVariant& value) {
    put_typed(out, value);
}

// Infinity and NaN become the texts "inf", "-inf" and "nan", which by their type never read like
// any number.
void put_real(QByteArray& out, double value) {
    // Infinite edges and a missing MKT as words: the typed form writes numbers only.
    if (std::isfinite(value))
        put(out, QVariant(value));
    else
        put(out, QVariant(std::isnan(value) ? QStringLiteral("nan")
                                            : (value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf"))));
}

// Each value typed and length-prefixed, as the trail puts them: "12" the number and "12" the text never
// read alike, nor do two values run together.
QString evidence_digest(const TShipmentEvidence& e, const std::vector<QString>& record_sha256) {
    // The leading tag names the layout; changing what is written or its order changes every
    // digest, and kept signatures would then stop matching the evidence.
    QByteArray out = "qm-evidence-1|";
    put(out, e.shipment.identifier);
    // record_sha256 must line up with e.trips: entry i is the record digest of trip i.
    for (std::size_t i = 0; i < e.trips.size(); ++i) {
        const TArchive::TTripRow& t = e.trips[i];
        // Section markers set trip, reading, product, band, no-product, exposure and exposure-band
        // rows apart, so no row of one kind reads as another.
        out += "T;";
        put(out, qint64(t.id));
        put(out, t.serial);
        put(out, t.number);
        put(out, qint64(t.start));
        put(out, qint64(t.end));
        put(out, record_sha256[i]);
        put(out, t.points);
        put(out, t.violated ? 1 : 0);
    }
    for (const TLoggerReadings& r : e.readings) {
        out += "R;";
        put(out, qint64(r.trip_id));
        put(out, r.serial);
        put(out, qint64(r.interval));
        // The count comes before the readings, so where one logger's readings end and the next's
        // begin is fixed.
        put(out, qint64(r.readings.size()));
        for (const TReading& reading : r.readings) {
            put(out, qint64(reading.time));
            put_real(out, reading.celsius);
        }
    }
    // A product binds its name, version, label limits, reference and every budget band; with none,
    // a marker and fixed text are written instead, so the two cases never digest alike.
    if (e.product) {
        const TProduct& p = e.product->product;
        out += "P;";
        put(out, p.name);
        put(out, p.version);
        put_real(out, p.label_low);
        put_real(out, p.label_high);
        put(out, e.product->reference);
        for (const TBudgetBand& band : p.bands) {
            out += "B;";
            put_real(out, band.low);
            put_real(out, band.high);
            put(out, qint64(band.allowed));
            put(out, band.reference);
        }
    } else {
        out += "N;";
        put(out, QStringLiteral("no product"));
    }
    // Times are sums of half seconds, exact in a double on every computer. MKT goes through exp and log,
    // whose last bit may differ between two stations' libraries: it is bound to a thousandth of a degree.
    const TExposure& x = e.exposure;
    out += "E;";
    put(out, qint64(x.start));
    put(out, qint64(x.end));
    put_real(out, x.in_range);
    put_real(out, x.unknown);
    put_real(out, x.unbudgeted);
    put_real(out, x.longest_excursion);
    // Three decimals, so 5.12345 becomes "5.123"; any non-finite MKT, infinity included, is
    // written as "nan".
    put(out, std::isfinite(x.mkt) ? QString::number(x.mkt, 'f', 3) : QStringLiteral("nan"));
    // The verdict as its integer value, so its order in TExposureVerdict is part of the digest.
    put(out, int(x.verdict));
    for (const TBandExposure& band : x.bands) {
        out += "X;";
        put_real(out, band.used);
        put_real(out, band.left);
        put_real(out, band.longest);
    }
    return sha256_hex(out);
}

TDecision decision_of(const QString& name) {
    // An unrecognised decision name in a row reads as None rather than failing.
    return decision_named(name).value_or(TDecision::None);
}

// The order of these columns is what kept_signature reads by index, 0 to 11; the two must change
// together.
constexpr char kSignatureColumns[] = "g.id, s.identifier, g.os_user, g.full_name, g.signed_at, g.utc_offset, "
                                     "g.meaning, g.decision, g.comment, "
                                     "g.product_version, g.evidence_sha256, a.hash";

TKeptSignature kept_signature(const QSqlQuery& q) {
    TKeptSignature k;
    k.id = q.value(0).toLongLong();
    k.shipment = q.value(1).toString();
    k.signature.user = q.value(2).toString();
    k.signature.full_name = q.value(3).toString();
    k.signature.at = q.value(4).toLongLong();
    k.signature.utc_offset = q.value(5).toLongLong();
    k.signature.meaning = q.value(6).toString();
    k.signature.decision = decision_of(q.value(7).toString());
    k.signature.comment = q.value(8).toString();
    k.product_version = q.value(9).toInt();
    k.evidence_sha256 = q.value(10).toString();
    // a.hash comes from a LEFT JOIN in sign; with no matching entry it reads as empty text.
    k.entry_hash = q.value(11).toString();
    return k;
}

// "2026-12-15 09:30 +01:00": the signer's own clock, as they read it when they signed.
QString local_time_text(int64_t at, int64_t offset) {
    // offset is in seconds east of UTC: at 0 with offset 3600 gives "1970-01-01 01:00 +01:00", and
    // an offset of -5400 ends in "-01:30".
    const QDateTime local = QDateTime::fromSecsSinceEpoch(at, Qt::OffsetFromUTC, int(offset));
    const int64_t minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm")) +
           QStringLiteral(" %1%2:%3")
               .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// The text is kept in the entry's field; wrong_passwords_in_a_row counts only entries whose field
// reads "wrong password".
QString refusal_field(TSignAttempt::TOutcome outcome) {
    switch (outcome) {
    case TSignAttempt::TOutcome::WrongPassword:
        return QStringLiteral("wrong password");
    case TSignAttempt::TOutcome::NotInGroup:
        return QStringLiteral("not in the signing group");
    case TSignAttempt::TOutcome::NoPassword:
        return QStringLiteral("no password");
    case TSignAttempt::TOutcome::Unavailable:
    // Unavailable and Accepted fall through to the general text; sign_shipment never records an
    // Accepted attempt.
    case TSignAttempt::TOutcome::Accepted:
        break;
    }
    return QStringLiteral("could not be checked");
}

// The signatures that count now: the newest one and those before it on the same evidence. A signature on
// other evidence was made on something that is no longer there.
std::vector<TSignedDecision> counting(const std::vector<TKeptSignature>& signatures) {
    // Walks back from the newest while the digest matches the newest one's: digests A, B, B keep
    // the last two. Empty input stays empty, since the loop never reaches back().
    std::size_t from = signatures.size();
    while (from > 0 && signatures[from - 1].evidence_sha256 == signatures.back().evidence_sha256)
        --from;
    std::vector<TSignedDecision> out;
    for (std::size_t i = from; i < signatures.size(); ++i)
        out.push_back({signatures[i].signature.user, signatures[i].signature.decision});
    return out;
}

} // namespace

std::optional<TShipmentEvidence> shipment_evidence(TArchive& archive, const QString& identifier,
                                                   QString* error) {
    // Product version 0 is passed on, the value also stored when a signature has no product.
    return shipment_evidence(archive, identifier, 0, error);
}

std::optional<TShipmentEvidence> shipment_evidence(TArchive& archive, const QString& identifier,
                                                   int product_version, QString* error) {
    TShipments shipments(archive);
    auto row = shipments.shipment(identifier, error);
    if (!row) {
        // An error set by shipment is kept; only a plain absence gets this text.
        if (error->isEmpty())
            *error = QStringLiteral("there is no shipment %1").arg(identifier);
        return std::nullopt;
    }
    TShipmentEvidence e;
    e.shipment = std::move(*row);
    e.product = shipments.product(e.shipment.product, product_version, error);
    // No product and no error is allowed: the evidence then has none, and the exposure is computed
    // without one.
    if (!e.product && !error->isEmpty())
        return std::nullopt;
    std::optional<TProduct> product;
    if (e.product)
        product = e.product->product;
    // The exposure comes from each trip's kept original record, never from its summary.
    std::vector<QString> records;
    for (const int64_t id : e.shipment.trips) {
        const auto trip = archive.trip(id, error);
        if (!trip) {
            if (error->isEmpty())
                *error = QStringLiteral("trip %1 is not kept").arg(id);
            *error = QStringLiteral("trip %1: %2").arg(id).arg(*error);
            return std::nullopt;
        }
        const auto original = archive.original_of(id, error);
        // Chained so the first step that fails leaves its error and the later steps are skipped;
        // the one check below catches any of them.
        const auto points = original ? kept_readings(*original, *trip, error) : std::nullopt;
        const auto record = points ? TEvidenceReader::record_sha256(archive, id, error) : std::nullopt;
        if (!record) {
            *error = QStringLiteral("trip %1: %2").arg(id).arg(*error);
            return std::nullopt;
        }
        // The three vectors grow together, keeping readings and record digests in line with trips
        // as evidence_digest requires.
        e.trips.push_back(*trip);
        e.readings.push_back(*points);
        records.push_back(*record);
    }
    // The exposure is recomputed from the kept readings on each call, so the digest covers what
    // the records hold now.
    e.exposure = compute_exposure(product, e.readings);
    e.sha256 = evidence_digest(e, records);
    return e;
}

std::optional<TKeptSignature> TSignatures::sign(const TSigner& signer, const TSignatureRequest& request,
                                                const TShipmentEvidence& evidence, QString* error) {
    // The request must name the very shipment the evidence is of.
    if (request.shipment != evidence.shipment.identifier) {
        *error = QStringLiteral("the evidence shown is of shipment %1, not %2")
                     .arg(evidence.shipment.identifier, request.shipment);
        return std::nullopt;
    }
    // The checks are repeated here so this method refuses on its own, whoever calls it.
    if (const QString problem = decision_problem(request.decision, evidence.exposure, request.comment);
        !problem.isEmpty()) {
        *error = problem;
        return std::nullopt;
    }
    if (request.meaning.trimmed().isEmpty()) {
        *error = QStringLiteral("a signature says what it means (\"Reviewed and approved for release\")");
        return std::nullopt;
    }
    if (signer.user.isEmpty()) {
        *error = QStringLiteral("a signature needs the account of who signs");
        return std::nullopt;
    }
    // The entry's time, taken from it below, becomes the signature's time.
    TArchive::TAuditRow entry = entry_signed_by(make_envelope(QStringLiteral("cli")));
    // The person PAM has just accepted, whatever the envelope finds.
    entry.os_user = signer.user;
    entry.full_name = signer.full_name;
    entry.action = QStringLiteral("signature");
    entry.field = decision_name(request.decision);
    entry.serial = request.shipment;
    entry.reason = request.comment;
    // A fresh UUID makes the subject unique; it is also stored as the signature row's bound_by,
    // the link both read-back queries join on.
    entry.subject = QStringLiteral("signature:%1/%2")
                        .arg(request.shipment, QUuid::createUuid().toString(QUuid::WithoutBraces));
    const int64_t at = entry.at;
    // This computer's own offset from UTC at that moment, kept so the signer's clock can be shown
    // later.
    const int64_t offset = QDateTime::fromSecsSinceEpoch(at).offsetFromUtc();
    // Version 0 is stored when there is no product; status passes it back to shipment_evidence.
    const int version = evidence.product ? evidence.product->product.version : 0;
    entry.new_value =
        QStringLiteral("signed by %1 (%2) at %3 (local %4); meaning: %5; decision: %6; comment: %7; "
                       "evidence SHA-256 %8; product %9")
            .arg(signer.full_name.isEmpty() ? signer.user : signer.full_name, signer.user, iso_utc(at),
                 local_time_text(at, offset), request.meaning, decision_name(request.decision),
                 request.comment.isEmpty() ? QStringLiteral("none") : request.comment, evidence.sha256,
                 evidence.product
                     ? QStringLiteral("%1 version %2").arg(evidence.product->product.name).arg(version)
                     : QStringLiteral("none"));
    // The signature row is inserted inside record's callback, which runs under the trail's lock,
    // so the digest check and the insert see the same archive.
    const bool ok = archive_.record(
        entry,
        [&](const QSqlDatabase& db, QString* why) {
            // Under the trail's lock: what is signed is what the archive holds now.
            const auto now = shipment_evidence(archive_, request.shipment, why);
            if (!now)
                return false;
            // The evidence is rebuilt under the lock and must still have the digest that was
            // shown; otherwise nothing is inserted.
            if (now->sha256 != evidence.sha256) {
                *why = QStringLiteral("shipment %1 changed while it was being signed; look at it again")
                           .arg(request.shipment);
                return false;
            }
            TStatement insert(db, QStringLiteral("INSERT INTO signature (shipment_id, os_user, full_name, "
                                                 "signed_at, utc_offset, meaning, decision, comment, "
                                                 "product_version, evidence_sha256, bound_by) "
                                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            insert.bind(qint64(now->shipment.id)).bind(signer.user).bind(signer.full_name).bind(qint64(at));
            insert.bind(qint64(offset)).bind(request.meaning).bind(decision_name(request.decision));
            // bound_by holds the entry's subject, tying this row to exactly one audit entry.
            insert.bind(request.comment).bind(version).bind(evidence.sha256).bind(entry.subject);
            return insert.run(why);
        },
        error);
    if (!ok)
        return std::nullopt;
    // Read back by bound_by, so the caller gets the stored row with its id and the hash of its
    // audit entry.
    TStatement select(archive_.database(),
                      QStringLiteral("SELECT %1 FROM signature g JOIN shipment s ON s.id = g.shipment_id "
                                     "LEFT JOIN audit_entry a ON a.subject = g.bound_by WHERE g.bound_by = ?")
                          .arg(QLatin1String(kSignatureColumns)));
    if (!select.bind(entry.subject).run(error))
        return std::nullopt;
    if (!select.query().next()) {
        *error = QStringLiteral("the signature was kept but cannot be read back");
        return std::nullopt;
    }
    return kept_signature(select.query());
}

bool TSignatures::record_refusal(const TSigner& signer, const TSignatureRequest& request,
                                 const TSignAttempt& attempt, QString* error) {
    TArchive::TAuditRow entry = entry_signed_by(make_envelope(QStringLiteral("cli")));
    entry.os_user = signer.user;
    entry.full_name = signer.full_name;
    entry.action = QStringLiteral("signature refused");
    entry.field = refusal_field(attempt.outcome);
    entry.serial = request.shipment;
    // Kept as a refused entry, distinct from the signature entries that signatures joins on.
    entry.accepted = false;
    entry.new_value = QStringLiteral("%1 (%2) was refused signing %3 as %4: %5")
                          .arg(signer.full_name.isEmpty() ? signer.user : signer.full_name, signer.user,
                               request.shipment, decision_name(request.decision), attempt.reason);
    entry.subject = QStringLiteral("signature-refused:%1/%2")
                        .arg(request.shipment, QUuid::createUuid().toString(QUuid::WithoutBraces));
    // Binds nothing: the digest is that of no rows.
    return archive_.record(
        entry, [](const QSqlDatabase&, QString*) { return true; }, error);
}

std::optional<int> TSignatures::wrong_passwords_in_a_row(const QString& user, QString* error) {
    // Counts this account's wrong-password refusals after its newest signature entry, or after id
    // 0 if it has signed none: a signature resets the count, while refusals of another kind
    // neither count nor reset it.
    TStatement select(archive_.database(),
                      QStringLiteral("SELECT COUNT(*) FROM audit_entry WHERE os_user = ? AND action = "
                                     "'signature refused' AND field = 'wrong password' AND id > "
                                     "COALESCE((SELECT MAX(id) FROM audit_entry WHERE os_user = ? AND "
                                     "action = 'signature'), 0)"));
    // A failed statement or a missing row gives no count, and sign_shipment then refuses before
    // any password is asked.
    if (!select.bind(user).bind(user).run(error) || !select.query().next())
        return std::nullopt;
    return select.query().value(0).toInt();
}

std::optional<std::vector<TKeptSignature>> TSignatures::signatures(const QString& shipment, QString* error) {
    // Only a signature that a signature entry of the trail binds to this shipment counts: a row added by
    // hand (verify names it) never shows as a decision, nor reaches a certificate.
    TStatement select(
        archive_.database(),
        QStringLiteral("SELECT %1 FROM signature g JOIN shipment s ON s.id = g.shipment_id "
                       "JOIN audit_entry a ON a.subject = g.bound_by AND a.action = 'signature' AND "
                       "a.serial = s.identifier WHERE s.identifier = ? ORDER BY a.id, g.id")
            .arg(QLatin1String(kSignatureColumns)));
    if (!select.bind(shipment).run(error))
        return std::nullopt;
    // Ordered by audit entry id, then row id, so the newest signature is last, which counting,
    // status and the certificate read as back().
    std::vector<TKeptSignature> out;
    while (select.query().next())
        out.push_back(kept_signature(select.query()));
    return out;
}

namespace {

// What holds on a shipment with these signatures when its evidence now is `evidence_sha256`.
TShipmentStatus status_from(TShipments::TShipmentRow row, std::vector<TKeptSignature> signatures,
                            const QString& evidence_sha256, int release_needs) {
    TShipmentStatus status;
    status.shipment = std::move(row);
    status.signatures = std::move(signatures);
    status.evidence_sha256 = evidence_sha256;
    // Only the signatures on the newest digest reach decision_state.
    status.state = decision_state(counting(status.signatures), release_needs);
    // With no signatures nothing can have changed; otherwise the newest signature's digest is
    // compared with the evidence now.
    status.content_changed =
        !status.signatures.empty() && status.signatures.back().evidence_sha256 != evidence_sha256;
    // Decided only when Released or Rejected holds on unchanged evidence; Quarantined and None
    // never count as decided.
    status.decided = !status.content_changed && (status.state.holding == TDecision::Released ||
                                                 status.state.holding == TDecision::Rejected);
    return status;
}

} // namespace

std::optional<TShipmentStatus> TSignatures::status(const QString& shipment, int release_needs, QString* error,
                                                   TShipmentEvidence* evidence) {
    auto kept = signatures(shipment, error);
    if (!kept)
        return std::nullopt;
    // The evidence now, with the product version the newest signature used: a new version of the product
    // changes no decision made before it.
    const int version = kept->empty() ? 0 : kept->back().product_version;
    auto now = shipment_evidence(archive_, shipment, version, error);
    if (!now)
        return std::nullopt;
    // The shipment row is taken from the rebuilt evidence, so it reflects the archive now.
    TShipmentStatus status = status_from(now->shipment, std::move(*kept), now->sha256, release_needs);
    // Handed to a caller that asks, so the certificate need not build the evidence twice.
    if (evidence)
        *evidence = std::move(*now);
    return status;
}

std::optional<std::vector<TShipmentStatus>> TSignatures::statuses(int release_needs, QString* error) {
    const auto rows = TShipments(archive_).shipments(error);
    if (!rows)
        return std::nullopt;
    std::vector<TShipmentStatus> out;
    for (const TShipments::TShipmentRow& row : *rows) {
        // One shipment's failure fails the whole list, leaving that shipment's error.
        auto one = status(row.identifier, release_needs, error);
        if (!one)
            return std::nullopt;
        out.push_back(std::move(*one));
    }
    return out;
}

QString status_text(const TShipmentStatus& status, int release_needs) {
    const TDecisionState& state = status.state;
    QString text;
    if (state.holding != TDecision::None) {
        QStringList by;
        // Who made the decision that holds: the newest signatures of it in a row.
        auto s = status.signatures.rbegin();
        while (s != status.signatures.rend() && s->signature.decision != state.holding)
            ++s;
        for (; s != status.signatures.rend() && s->signature.decision == state.holding; ++s)
            if (!by.contains(s->signature.user))
                by.prepend(s->signature.user);
        text = QStringLiteral("%1 by %2").arg(decision_name(state.holding), by.join(QStringLiteral(", ")));
    }
    if (!state.release_signers.isEmpty()) {
        // release_needs below 1 counts as 1; needs 2 with one signer leaves 1 missing, worded as
        // "a second person".
        const int missing = std::max(release_needs, 1) - int(state.release_signers.size());
        const QString pending =
            QStringLiteral("released by %1; a release needs %2 signatures: waiting for %3")
                .arg(state.release_signers.join(QStringLiteral(", ")))
                .arg(release_needs)
                .arg(missing == 1 && state.release_signers.size() == 1
                         ? QStringLiteral("a second person")
                         : QStringLiteral("%1 more people").arg(missing));
        // The pending release is appended to any holding decision, separated by a semicolon.
        text = text.isEmpty() ? pending : text + QStringLiteral("; ") + pending;
    }
    if (text.isEmpty())
        text = QStringLiteral("not decided");
    // Appended whatever else was said, so a stale decision never reads as current.
    if (status.content_changed)
        text += QStringLiteral("; the shipment changed since it was signed: sign it again");
    return text;
}

} // namespace qm

namespace qm {

TSignOutcome sign_shipment(TArchive& archive, const TSignatureRules& rules, int release_needs,
                           const TSigner& signer, const TSignatureRequest& request,
                           const TSignatureGate::TAskPassword& ask, const TSignatureGate::TWait& wait) {
    TSignOutcome outcome;
    // What would refuse the signature anyway is said before anyone is asked for a password.
    const auto evidence = shipment_evidence(archive, request.shipment, &outcome.error);
    if (!evidence)
        return outcome;
    // An empty seen digest skips this check; the dialog passes the digest it showed.
    if (!request.seen_sha256.isEmpty() && request.seen_sha256 != evidence->sha256) {
        outcome.error =
            QStringLiteral("shipment %1 changed after it was shown; look at it again").arg(request.shipment);
        return outcome;
    }
    outcome.error = decision_problem(request.decision, evidence->exposure, request.comment);
    if (!outcome.error.isEmpty())
        return outcome;
    if (request.meaning.trimmed().isEmpty()) {
        outcome.error =
            QStringLiteral("a signature says what it means (\"Reviewed and approved for release\")");
        return outcome;
    }
    TSignatures signatures(archive);
    // Wrong passwords since this account's last signature are handed to authenticate as its
    // starting count, so they carry over between runs.
    const auto wrong_before = signatures.wrong_passwords_in_a_row(signer.user, &outcome.error);
    if (!wrong_before)
        return outcome;
    // Each refused attempt is kept as soon as the next question or the wait comes, so a person who stops the
    // program while it waits leaves their wrong passwords in the trail all the same.
    const TSignatureGate* gate_seen = nullptr;
    std::size_t recorded = 0;
    QString audit_error;
    const auto keep_refusals = [&] {
        if (gate_seen == nullptr)
            return;
        for (; recorded < gate_seen->attempts().size(); ++recorded) {
            const TSignAttempt& attempt = gate_seen->attempts()[recorded];
            // Accepted attempts are never kept; once keeping one refusal fails, later ones are not
            // tried and the first failure is reported with the outcome.
            if (attempt.outcome != TSignAttempt::TOutcome::Accepted && audit_error.isEmpty())
                signatures.record_refusal(signer, request, attempt, &audit_error);
            // The system's pause, only now that the refusal is kept.
            if (attempt.delay.count() > 0 && rules.serve_delay)
                rules.serve_delay(attempt.delay);
        }
    };
    TSignatureGate gate(
        rules,
        [&](QString* error) {
            // Refusals so far are kept before the next question is asked.
            keep_refusals();
            return ask(error);
        },
        [&](std::chrono::seconds pause) {
            keep_refusals();
            if (wait)
                wait(pause);
        });
    gate_seen = &gate;
    const bool accepted = gate.authenticate(signer, *wrong_before);
    // A last pass keeps refusals made after the final question or wait.
    keep_refusals();
    if (!accepted) {
        // The newest attempt's reason, or a general text when no attempt was made.
        outcome.error = gate.attempts().empty() ? QStringLiteral("the signature was refused")
                                                : gate.attempts().back().reason;
        // A script that gave a wrong password and then ran out of them hears about the wrong one first.
        const auto wrong = std::count_if(gate.attempts().begin(), gate.attempts().end(), [](const auto& a) {
            return a.outcome == TSignAttempt::TOutcome::WrongPassword;
        });
        // Two wrong passwords followed by another kind of refusal read "the password is wrong (2
        // times); then" and that refusal's reason.
        if (wrong > 0 && gate.attempts().back().outcome != TSignAttempt::TOutcome::WrongPassword)
            outcome.error =
                QStringLiteral("the password is wrong (%1 %2); then %3")
                    .arg(wrong)
                    .arg(wrong == 1 ? QStringLiteral("time") : QStringLiteral("times"), outcome.error);
        if (!audit_error.isEmpty())
            outcome.error += QStringLiteral(" (and the refusal could not be kept in the audit trail: %1)")
                                 .arg(audit_error);
        return outcome;
    }
    // sign builds the evidence again under the trail's lock and refuses if its digest differs from
    // this one.
    outcome.signature = signatures.sign(signer, request, *evidence, &outcome.error);
    if (!outcome.signature)
        return outcome;
    outcome.signed_ok = true;
    // The signature was kept on this very evidence, checked again under the trail's lock.
    QString error;
    // A failed read-back leaves status and state unset; the signature stands and signed_ok stays
    // true.
    if (auto kept = signatures.signatures(request.shipment, &error)) {
        // The digest computed above stands for the evidence now, since sign has just found it
        // unchanged under the lock.
        outcome.status = status_from(evidence->shipment, std::move(*kept), evidence->sha256, release_needs);
        outcome.state = outcome.status->state;
    }
    return outcome;
}

std::optional<TReleaseCertificate> shipment_certificate(TArchive& archive, const QString& identifier,
                                                        int release_needs, QString* error) {
    TSignatures signatures(archive);
    TShipmentEvidence evidence;
    const auto status = signatures.status(identifier, release_needs, error, &evidence);
    if (!status)
        return std::nullopt;
    // A certificate is refused while the newest signature is on other evidence.
    if (status->content_changed) {
        *error = QStringLiteral("shipment %1 changed since it was signed: its certificate would show a "
                                "decision on what is no longer there; sign it again")
                     .arg(identifier);
        return std::nullopt;
    }
    QString head;
    // The certificate is anchored to the audit hash of the newest signature's entry, or to the
    // trail's head when the shipment has no signature.
    if (!status->signatures.empty()) {
        head = status->signatures.back().entry_hash;
    } else {
        const auto now = archive.head(error);
        if (!now)
            return std::nullopt;
        head = *now;
    }
    std::optional<TProduct> product;
    if (evidence.product)
        product = evidence.product->product;
    std::vector<TCertificateSignature> signed_by;
    // Every kept signature is listed on the certificate, including those on earlier evidence.
    for (const TKeptSignature& s : status->signatures)
        signed_by.push_back(s.signature);
    TReleaseCertificate certificate =
        release_certificate(identifier, product, evidence.trips, evidence.readings, evidence.exposure,
                            std::move(signed_by), release_needs, head, unix_now());
    // What holds counts only the signatures on what is there now (see TSignatures::status).
    certificate.decision = status->state.holding;
    return certificate;
}

} // namespace qm
