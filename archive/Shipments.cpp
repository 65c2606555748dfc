// Products and shipments on the archive: rows only ever added, each change bound by one audit entry.
#include "archive/Shipments.h"

#include "archive/ArchiveItem.h"
#include "archive/SqlStatement.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QUuid>
#include <cmath>
#include <set>

namespace qm {
namespace {

using namespace sql;

// A non-finite edge, such as the infinite side of an unbounded band, is stored as JSON null
// because JSON has no infinity; a band with high = +inf is kept as "high": null.
QJsonValue edge(double value) {
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

// Reverses edge(): null becomes the unbounded value the caller passes, -inf for low and +inf for
// high. A missing key gives an undefined value, not null, so it reads as 0 rather than unbounded.
double edge_of(const QJsonValue& value, double unbounded) {
    return value.isNull() ? unbounded : value.toDouble();
}

// The bands as kept: a JSON array, an unbounded edge as null.
QString bands_text(const std::vector<TBudgetBand>& bands) {
    // QJsonObject orders its keys by name, so the same bands always give the same text. A band
    // 2..8 allowing 3600 s is written as {"allowed":3600,"high":8,"low":2,"reference":…}.
    QJsonArray out;
    for (const TBudgetBand& band : bands)
        out.append(QJsonObject{{QStringLiteral("low"), edge(band.low)},
                               {QStringLiteral("high"), edge(band.high)},
                               {QStringLiteral("allowed"), qint64(band.allowed)},
                               {QStringLiteral("reference"), band.reference}});
    // Compact output keeps the stored column and the audit text on one line, with no whitespace
    // that could differ.
    return QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact));
}

// Text that is not a JSON array gives an empty array, and so no bands. A missing "allowed" reads
// as 0 and a missing "reference" as an empty string.
std::vector<TBudgetBand> bands_of(const QString& text) {
    std::vector<TBudgetBand> bands;
    const double inf = std::numeric_limits<double>::infinity();
    for (const QJsonValue& value : QJsonDocument::fromJson(text.toUtf8()).array()) {
        const QJsonObject o = value.toObject();
        TBudgetBand band;
        band.low = edge_of(o.value(QStringLiteral("low")), -inf);
        band.high = edge_of(o.value(QStringLiteral("high")), inf);
        band.allowed = o.value(QStringLiteral("allowed")).toInteger();
        band.reference = o.value(QStringLiteral("reference")).toString();
        bands.push_back(band);
    }
    return bands;
}

// Fills in only the action and field. The caller sets serial, values, reason and subject, and
// takes entry.at as the time stamped on the rows it inserts.
TArchive::TAuditRow entry_now(const QString& action, const QString& field) {
    TArchive::TAuditRow entry = entry_signed_by(make_envelope(QStringLiteral("cli")));
    entry.action = action;
    entry.field = field;
    return entry;
}

// Column indexes follow kProductColumns; index 4 holds the bands as JSON text and is decoded back
// into bands.
TKeptProduct kept_product(const QSqlQuery& q) {
    TKeptProduct kept;
    kept.product.name = q.value(0).toString();
    kept.product.version = q.value(1).toInt();
    kept.product.label_low = q.value(2).toDouble();
    kept.product.label_high = q.value(3).toDouble();
    kept.product.bands = bands_of(q.value(4).toString());
    kept.reference = q.value(5).toString();
    kept.made_at = q.value(6).toLongLong();
    return kept;
}

// Shared by both product queries, so kept_product's column indexes match either one.
constexpr char kProductColumns[] = "name, version, label_low, label_high, bands, reference, made_at";

} // namespace

// The last arg() fills %3 and %4 in one call. Label 2..8 with reference R gives "label 2..8 °C;
// bands [...]; reference R".
QString product_text(const TProduct& product, const QString& reference) {
    return QStringLiteral("label %1..%2 °C; bands %3; reference %4")
        .arg(product.label_low)
        .arg(product.label_high)
        .arg(bands_text(product.bands), reference);
}

bool TShipments::add_product(const TProduct& product, const QString& reference, const QString& reason,
                             QString* error) {
    return keep_product(product, reference, reason, true, error);
}

bool TShipments::change_product(const TProduct& product, const QString& reference, const QString& reason,
                                QString* error) {
    return keep_product(product, reference, reason, false, error);
}

// Checks the name, the definition and the reason first. It then reads the newest version to number
// the new one and to fill the entry's old value. Inside the record callback it checks that the
// number still follows the newest kept version before inserting.
bool TShipments::keep_product(const TProduct& product, const QString& reference, const QString& reason,
                              bool is_new, QString* error) {
    if (product.name.trimmed().isEmpty()) {
        *error = QStringLiteral("a product needs a name");
        return false;
    }
    if (const QString problem = product_problem(product); !problem.isEmpty()) {
        *error = problem;
        return false;
    }
    if (reason.trimmed().isEmpty()) {
        *error = QStringLiteral("a product's definition is kept with the reason it was made or changed");
        return false;
    }
    // Asked again under the trail's lock below; asked here to say which version the entry names.
    const auto newest = this->product(product.name, 0, error);
    if (!newest && !error->isEmpty())
        return false;
    if (is_new && newest) {
        *error = QStringLiteral("product %1 exists already (version %2): change it instead")
                     .arg(product.name)
                     .arg(newest->product.version);
        return false;
    }
    if (!is_new && !newest) {
        *error = QStringLiteral("there is no product %1").arg(product.name);
        return false;
    }
    // A new product gets version 1; a change to a product whose newest version is 3 gets 4.
    const int version = newest ? newest->product.version + 1 : 1;
    TArchive::TAuditRow entry =
        entry_now(QStringLiteral("product"), is_new ? QStringLiteral("added") : QStringLiteral("changed"));
    entry.serial = product.name;
    entry.old_value = newest ? product_text(newest->product, newest->reference) : QString();
    entry.new_value = product_text(product, reference);
    entry.reason = reason;
    entry.subject = QStringLiteral("product:%1/%2").arg(product.name).arg(version);
    // Copied so the product row's made_at equals the entry's time.
    const int64_t at = entry.at;
    return archive_.record(
        entry,
        [&](const QSqlDatabase& db, QString* why) {
            TStatement newest_kept(db, QStringLiteral("SELECT MAX(version) FROM product WHERE name = ?"));
            newest_kept.bind(product.name);
            if (!newest_kept.run(why) || !newest_kept.query().next())
                return false;
            // MAX over no rows is NULL, which toInt reads as 0. A new product therefore passes
            // only while no version exists (0 == 1 − 1), and a change from version 3 passes only
            // while 3 is still the newest.
            if (newest_kept.query().value(0).toInt() != version - 1) {
                *why = QStringLiteral("product %1 was changed meanwhile; look at it again").arg(product.name);
                return false;
            }
            TStatement insert(db, QStringLiteral("INSERT INTO product (name, version, label_low, label_high, "
                                                 "bands, reference, made_at, bound_by) "
                                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
            insert.bind(product.name).bind(version).bind(product.label_low).bind(product.label_high);
            // bound_by holds the entry's subject, which ties the row to the audit entry that made
            // it.
            insert.bind(bands_text(product.bands)).bind(reference).bind(qint64(at)).bind(entry.subject);
            return insert.run(why);
        },
        error);
}

// A version above zero selects that exact version; 0 (or below) takes the highest version by ORDER
// BY … DESC LIMIT 1.
std::optional<TKeptProduct> TShipments::product(const QString& name, int version, QString* error) {
    error->clear();
    TStatement select(archive_.database(),
                      version > 0 ? QStringLiteral("SELECT %1 FROM product WHERE name = ? AND version = ?")
                                        .arg(QLatin1String(kProductColumns))
                                  : QStringLiteral("SELECT %1 FROM product WHERE name = ? ORDER BY version "
                                                   "DESC LIMIT 1")
                                        .arg(QLatin1String(kProductColumns)));
    select.bind(name);
    if (version > 0)
        select.bind(version);
    if (!select.run(error) || !select.query().next())
        return std::nullopt;
    return kept_product(select.query());
}

// The correlated subquery keeps, for each name, only its highest version; the result is sorted by
// name. The error is not cleared here.
std::optional<std::vector<TKeptProduct>> TShipments::products(QString* error) {
    TStatement select(archive_.database(),
                      QStringLiteral("SELECT %1 FROM product p WHERE version = (SELECT MAX(version) FROM "
                                     "product q WHERE q.name = p.name) ORDER BY name")
                          .arg(QLatin1String(kProductColumns)));
    if (!select.run(error))
        return std::nullopt;
    std::vector<TKeptProduct> out;
    while (select.query().next())
        out.push_back(kept_product(select.query()));
    return out;
}

// The product must exist (its newest version is looked up); the shipment stores the product's name
// only.
bool TShipments::new_shipment(const QString& identifier, const QString& product, QString* error) {
    if (identifier.trimmed().isEmpty()) {
        *error = QStringLiteral("a shipment needs an identifier (a waybill, a consignment)");
        return false;
    }
    if (!this->product(product, 0, error)) {
        if (error->isEmpty())
            *error = QStringLiteral("there is no product %1").arg(product);
        return false;
    }
    TArchive::TAuditRow entry = entry_now(QStringLiteral("shipment"), QStringLiteral("made"));
    entry.serial = identifier;
    entry.new_value = product;
    entry.subject = QStringLiteral("shipment:%1").arg(identifier);
    const int64_t at = entry.at;
    const bool ok = archive_.record(
        entry,
        [&](const QSqlDatabase& db, QString* why) {
            return TStatement(db,
                              QStringLiteral("INSERT INTO shipment (identifier, product, made_at, bound_by) "
                                             "VALUES (?, ?, ?, ?)"))
                .bind(identifier)
                .bind(product)
                .bind(qint64(at))
                .bind(entry.subject)
                .run(why);
        },
        error);
    // When recording fails, a second lookup tells whether the identifier is taken and replaces the
    // error with a plainer message. It writes into a separate string so the first error survives
    // if that lookup fails too.
    QString ignored;
    if (!ok && shipment(identifier, &ignored))
        *error = QStringLiteral("shipment %1 exists already").arg(identifier);
    return ok;
}

bool TShipments::add_trips(const QString& identifier, const std::vector<int64_t>& trips, QString* error) {
    return change_trips(identifier, trips, true, error);
}

bool TShipments::remove_trips(const QString& identifier, const std::vector<int64_t>& trips, QString* error) {
    return change_trips(identifier, trips, false, error);
}

bool TShipments::change_trips(const QString& identifier, const std::vector<int64_t>& trips, bool add,
                              QString* error) {
    const auto kept = shipment(identifier, error);
    if (!kept) {
        if (error->isEmpty())
            *error = QStringLiteral("there is no shipment %1").arg(identifier);
        return false;
    }
    if (trips.empty()) {
        *error = QStringLiteral("no trip given");
        return false;
    }
    QStringList named;
    // The set removes duplicates and sorts, so trips {7, 3, 7} become "3 7". The audit text and
    // the loop both use this list, so a trip given twice is handled once.
    for (const int64_t trip : std::set<int64_t>(trips.begin(), trips.end()))
        named << QString::number(trip);
    TArchive::TAuditRow entry = entry_now(QStringLiteral("shipment"), add ? QStringLiteral("trips added")
                                                                          : QStringLiteral("trips removed"));
    entry.serial = identifier;
    (add ? entry.new_value : entry.old_value) = named.join(QLatin1Char(' '));
    // One entry per change, its subject unique like every subject.
    entry.subject = QStringLiteral("shipment-trips:%1/%2")
                        .arg(identifier, QUuid::createUuid().toString(QUuid::WithoutBraces));
    const int64_t at = entry.at;
    return archive_.record(
        entry,
        [&](const QSqlDatabase& db, QString* why) {
            // Decided under the trail's lock: whether each trip is kept, and in which shipment it is now.
            for (const QString& trip_text : named) {
                // Trips come back from their decimal text in the list built above.
                const int64_t trip = trip_text.toLongLong();
                TStatement exists(db, QStringLiteral("SELECT 1 FROM trip WHERE id = ?"));
                if (!exists.bind(qint64(trip)).run(why))
                    return false;
                if (!exists.query().next()) {
                    *why = QStringLiteral("trip %1 is not kept").arg(trip);
                    return false;
                }
                // Finds the trip's newest "add" row and counts the "remove" rows with that same
                // generation. A count of 0 means the trip is still in that add's shipment.
                TStatement last(db,
                                QStringLiteral("SELECT a.shipment_id, a.generation, (SELECT COUNT(*) FROM "
                                               "shipment_trip r WHERE r.trip_id = a.trip_id AND "
                                               "r.generation = a.generation AND r.change = 'remove') "
                                               "FROM shipment_trip a WHERE a.trip_id = ? AND a.change = "
                                               "'add' ORDER BY a.generation DESC LIMIT 1"));
                if (!last.bind(qint64(trip)).run(why))
                    return false;
                // 0 stands for "in no shipment": no add was ever made, or the newest add has been
                // removed.
                int64_t in_shipment = 0;
                int generation = 0;
                if (last.query().next()) {
                    // The generation is taken even when the trip was removed, so a new add numbers
                    // after it.
                    generation = last.query().value(1).toInt();
                    if (last.query().value(2).toLongLong() == 0)
                        in_shipment = last.query().value(0).toLongLong();
                }
                // Adding is refused while the trip is in any shipment; the message tells whether
                // it is this one or another.
                if (add && in_shipment != 0) {
                    *why = in_shipment == kept->id
                               ? QStringLiteral("trip %1 is in shipment %2 already").arg(trip).arg(identifier)
                               : QStringLiteral("trip %1 is in another shipment; remove it from there first")
                                     .arg(trip);
                    return false;
                }
                // Removal needs the trip to be in this very shipment; one in no shipment, or in
                // another, is refused.
                if (!add && in_shipment != kept->id) {
                    *why = QStringLiteral("trip %1 is not in shipment %2").arg(trip).arg(identifier);
                    return false;
                }
                TStatement insert(db, QStringLiteral("INSERT INTO shipment_trip (shipment_id, trip_id, "
                                                     "generation, change, at, bound_by) "
                                                     "VALUES (?, ?, ?, ?, ?, ?)"));
                // Each add opens a new generation (newest + 1), and a remove repeats the
                // generation of the add it undoes. Trip added (gen 1), removed (gen 1), added
                // again makes gen 2.
                insert.bind(qint64(kept->id)).bind(qint64(trip)).bind(add ? generation + 1 : generation);
                insert.bind(add ? QStringLiteral("add") : QStringLiteral("remove")).bind(qint64(at));
                // The first refused or failed trip ends the callback with false, before any later
                // trip is looked at.
                if (!insert.bind(entry.subject).run(why))
                    return false;
            }
            return true;
        },
        error);
}

namespace {

// The trips in a shipment now: each trip's newest generation added and not removed.
bool trips_in(const QSqlDatabase& db, int64_t shipment, std::vector<int64_t>* trips, QString* error) {
    // A trip counts only when its newest generation overall, across every shipment, is an add into
    // this shipment with no remove of the same generation. Ordering by row id gives the order the
    // trips were added.
    TStatement select(db,
                      QStringLiteral("SELECT a.trip_id FROM shipment_trip a WHERE a.shipment_id = ? AND "
                                     "a.change = 'add' AND a.generation = (SELECT MAX(generation) FROM "
                                     "shipment_trip g WHERE g.trip_id = a.trip_id) AND NOT EXISTS "
                                     "(SELECT 1 FROM shipment_trip r WHERE r.trip_id = a.trip_id AND "
                                     "r.generation = a.generation AND r.change = 'remove') ORDER BY a.id"));
    if (!select.bind(qint64(shipment)).run(error))
        return false;
    while (select.query().next())
        trips->push_back(select.query().value(0).toLongLong());
    return true;
}

} // namespace

// The error is cleared, so not finding the identifier gives an empty optional with no error; the
// trips are read by a second query.
std::optional<TShipments::TShipmentRow> TShipments::shipment(const QString& identifier, QString* error) {
    error->clear();
    TStatement select(
        archive_.database(),
        QStringLiteral("SELECT id, identifier, product, made_at FROM shipment WHERE identifier = ?"));
    // A failed query and a missing row both return empty here; only a failure leaves text in the
    // error.
    if (!select.bind(identifier).run(error) || !select.query().next())
        return std::nullopt;
    TShipmentRow row;
    row.id = select.query().value(0).toLongLong();
    row.identifier = select.query().value(1).toString();
    row.product = select.query().value(2).toString();
    row.made_at = select.query().value(3).toLongLong();
    if (!trips_in(archive_.database(), row.id, &row.trips, error))
        return std::nullopt;
    return row;
}

// Newest shipments come first, with the higher id first when made_at is equal.
std::optional<std::vector<TShipments::TShipmentRow>> TShipments::shipments(QString* error) {
    TStatement select(
        archive_.database(),
        QStringLiteral("SELECT id, identifier, product, made_at FROM shipment ORDER BY made_at DESC, "
                       "id DESC"));
    if (!select.run(error))
        return std::nullopt;
    std::vector<TShipmentRow> out;
    while (select.query().next()) {
        TShipmentRow row;
        row.id = select.query().value(0).toLongLong();
        row.identifier = select.query().value(1).toString();
        row.product = select.query().value(2).toString();
        row.made_at = select.query().value(3).toLongLong();
        out.push_back(std::move(row));
    }
    // Every row is read before the trips are asked for, so the listing query is done before
    // trips_in runs its own statement for each shipment. Any failure drops the whole list.
    for (TShipmentRow& row : out)
        if (!trips_in(archive_.database(), row.id, &row.trips, error))
            return std::nullopt;
    return out;
}

} // namespace qm
