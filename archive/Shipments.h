#pragma once

#include "archive/Archive.h"
#include "archive/Exposure.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace qm {

// One version of a product's definition as the archive keeps it.
struct TKeptProduct {
    TProduct product;
    QString reference; // the stability report the definition comes from
    int64_t made_at = 0;
};

// The product's definition as text (the label, then each band), as the audit trail shows old and new.
QString product_text(const TProduct& product, const QString& reference);

// Products and shipments kept in the archive. Every change is an entry of the audit trail that binds the
// rows it adds; nothing kept is ever updated or deleted.
class TShipments {
public:
    explicit TShipments(TArchive& archive)
        : archive_(archive) {}

    // The first version of a new product; refused when the name is taken or the definition does not hold.
    bool add_product(const TProduct& product, const QString& reference, const QString& reason,
                     QString* error);
    // The next version of a product, with what it was and why it changed.
    bool change_product(const TProduct& product, const QString& reference, const QString& reason,
                        QString* error);
    // A product's newest version (`version` 0) or the version asked; nothing, without an error, when there is
    // no such product.
    std::optional<TKeptProduct> product(const QString& name, int version, QString* error);
    // The newest version of each product, by name.
    std::optional<std::vector<TKeptProduct>> products(QString* error);

    bool new_shipment(const QString& identifier, const QString& product, QString* error);
    // Adds kept trips to a shipment; refused, with nothing added, when a trip is not kept or is in a
    // shipment already.
    bool add_trips(const QString& identifier, const std::vector<int64_t>& trips, QString* error);
    // Removes trips from a shipment; refused, with nothing removed, when a trip is not in it.
    bool remove_trips(const QString& identifier, const std::vector<int64_t>& trips, QString* error);

    struct TShipmentRow {
        int64_t id = 0;
        QString identifier;
        QString product;
        int64_t made_at = 0;
        std::vector<int64_t> trips; // in it now, in the order they were added
    };
    // Nothing, without an error, when there is no such shipment.
    std::optional<TShipmentRow> shipment(const QString& identifier, QString* error);
    std::optional<std::vector<TShipmentRow>> shipments(QString* error);

private:
    bool keep_product(const TProduct& product, const QString& reference, const QString& reason, bool is_new,
                      QString* error);
    bool change_trips(const QString& identifier, const std::vector<int64_t>& trips, bool add, QString* error);

    TArchive& archive_;
};

} // namespace qm
