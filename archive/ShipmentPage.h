#pragma once

#include "archive/Signatures.h"

#include <QColor>
#include <QWidget>
#include <optional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace qm {

class TChartWidget;

// The band's range as the person reads it: "8–25 °C", "above 25 °C", "below 2 °C".
QString band_range_text(double low, double high, int language);
// Seconds of a budget as the lists show them, below zero with a minus sign: "−1 h 20 min".
QString budget_time_text(double seconds);

// What the tightest budget band has left: the most exceeded band when one is exceeded, else the band that
// allows some time and has least of it left. Bands that allow no time and were never entered say nothing
// about how close the shipment came, so they do not count; nothing when no band counts.
std::optional<TBandExposure> tightest_band(const TExposure& exposure);

// The decision that holds on a shipment, in the active language, and its colour: released green,
// quarantined amber, rejected red; a release still awaiting its second signature says so.
QString decision_state_text(const TDecisionState& state, int language);
QColor decision_state_colour(const TDecisionState& state);
QString decision_text(TDecision decision, int language);
// The same for a shipment, which says so in red when it changed after its newest signature: what was decided
// then holds no longer.
QString shipment_status_text(const TShipmentStatus& status, int language);
QColor shipment_status_colour(const TShipmentStatus& status);
QColor decision_colour(TDecision decision);

// The text on a band's bar: "used / allowed, left" (or by how much it is exceeded).
QString band_bar_text(const TBandExposure& band, int language);

// A shipment's page in the History window: its trips, the exposure per band as bars, the unknown time,
// every logger on one chart with the label and the bands shaded, and the decision history.
class TShipmentPage : public QWidget {
    Q_OBJECT
public:
    explicit TShipmentPage(QWidget* parent = nullptr);

    // Shows a shipment as the archive keeps it now and the signatures made on it.
    void show_shipment(const TShipmentEvidence& evidence, const TShipmentStatus& status, int release_needs);
    // The shipment shown, its evidence unchanged, with what holds on it now.
    void show_status(const TShipmentStatus& status, int release_needs);
    // Shows no shipment, with why (none chosen, or it cannot be read).
    void show_nothing(const QString& why);
    // Draws what is shown again in the active language.
    void retranslate();

    const std::optional<TShipmentEvidence>& evidence() const { return evidence_; }

    // The controls, for tests.
    QLabel* heading() const { return heading_; }
    QTableWidget* trips_table() const { return trips_; }
    const std::vector<QProgressBar*>& bars() const { return bars_; }
    QLabel* exposure_summary() const { return summary_; }
    TChartWidget* chart() const { return chart_; }
    QTableWidget* decisions_table() const { return decisions_; }
    QPushButton* sign_button() const { return sign_; }
    QPushButton* certificate_button() const { return certificate_; }

signals:
    void sign_asked();
    void certificate_asked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();

    std::optional<TShipmentEvidence> evidence_;
    TShipmentStatus status_;
    int release_needs_ = 1;
    QString nothing_;

    QLabel* heading_ = nullptr;
    QLabel* trips_title_ = nullptr;
    QTableWidget* trips_ = nullptr;
    QLabel* exposure_title_ = nullptr;
    QWidget* bars_box_ = nullptr;
    std::vector<QProgressBar*> bars_;
    QLabel* summary_ = nullptr;
    QLabel* chart_title_ = nullptr;
    TChartWidget* chart_ = nullptr;
    QLabel* legend_ = nullptr;
    QLabel* decisions_title_ = nullptr;
    QTableWidget* decisions_ = nullptr;
    QPushButton* sign_ = nullptr;
    QPushButton* certificate_ = nullptr;
    QWidget* content_ = nullptr;
    QLabel* nothing_label_ = nullptr;
};

} // namespace qm
