#pragma once

#include "archive/Archive.h"

#include <QString>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace qm {

// A stretch of temperature outside a product's labelled range, and how long the product's stability data
// allow it to spend there over a whole shipment.
struct TBudgetBand {
    double low = -std::numeric_limits<double>::infinity(); // °C
    double high = std::numeric_limits<double>::infinity(); // °C
    int64_t allowed = 0;                                   // seconds; 0: never allowed (a freeze)
    QString reference;                                     // the stability report it comes from
};

// A product as a decision uses it: one version of its definition.
struct TProduct {
    QString name;
    int version = 0;
    double label_low = 2;  // °C, the labelled range, both edges in range
    double label_high = 8; // °C
    std::vector<TBudgetBand> bands;
};

// What is wrong with a product's definition, in words for the person; empty when it holds. Bands lie
// wholly above or wholly below the label, never overlap, and allow no negative time.
QString product_problem(const TProduct& product);

// One reading of a logger: a time and a temperature.
struct TReading {
    int64_t time = 0; // Unix seconds, UTC
    double celsius = 0;
};

// The kept readings of one trip of a shipment.
struct TLoggerReadings {
    QString serial;
    int64_t trip_id = 0;
    // The longest interval the logger promises between two of its readings, seconds: a longer gap is time
    // nobody measured.
    int64_t interval = 60;
    std::vector<TReading> readings; // in time order
};

enum class TExposureVerdict { WithinBudget, BudgetExceeded, NoProduct };

struct TBandExposure {
    TBudgetBand band;
    double used = 0;    // seconds
    double left = 0;    // seconds, allowed − used; below zero when the budget is exceeded
    double longest = 0; // seconds, the longest single stay in the band
    bool exceeded() const { return used > double(band.allowed); }
};

// A shipment's exposure. Times are seconds; halves occur where a reading's time is split between two.
struct TExposure {
    int64_t start = 0; // the first reading of any logger
    int64_t end = 0;   // the last
    double in_range = 0;
    double unknown = 0;           // no logger measured: never counted as in range
    double unbudgeted = 0;        // outside the label and in no band: nothing allows it
    double longest_excursion = 0; // the longest single stay outside the label, whatever its bands
    double mkt = std::numeric_limits<double>::quiet_NaN(); // °C, over the known time, warmest logger
    std::vector<TBandExposure> bands;                      // in the product's order
    TExposureVerdict verdict = TExposureVerdict::NoProduct;
};

// The exposure of a shipment made of the trips given. At each moment the shipment is as warm as its
// warmest logger (for the bands above the label) and as cold as its coldest (for those below), so loggers
// packed together are not counted twice while legs in sequence add up.
//
// Time between two readings of a logger counts at the nearer reading's value; a gap longer than the
// logger's interval counts half an interval on either side and is unknown in between. Moments between
// the shipment's first and last reading that no logger measured are unknown too.
//
// Edges: the label is closed (2.0 °C and 8.0 °C are in range), and a value exactly on the edge between two
// bands belongs to the band nearer the label. A band is used up when its time exceeds what it allows:
// spending exactly the allowed time keeps within the budget.
//
// Without a product the exposure still gives the times and MKT, with no bands and the verdict NoProduct.
TExposure compute_exposure(const std::optional<TProduct>& product, const std::vector<TLoggerReadings>& trips);

// The readings of a kept trip, taken from the original record it was read from (never from its summary):
// the points of a USB read's log, or the samples a radio report brought between the trip's start and end.
// Nothing, with the reason, when the record does not hold the trip.
std::optional<TLoggerReadings> kept_readings(const TArchive::TOriginal& original,
                                             const TArchive::TTripRow& trip, QString* error);

} // namespace qm
