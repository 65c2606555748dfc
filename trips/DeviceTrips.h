#pragma once

#include "device/Device.h"
#include "report/PdfReport.h"
#include "text/WindowTable.h"

#include <QWidget>
#include <span>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QTabWidget;
class QTableView;
class QTableWidget;
class QPushButton;

namespace qm {

class TChartWidget;
class TPointsModel;

// The trips of one device: selector, summary, accompanying text, chart and points, with PDF and CSV export.
// The application creates it borderless and without size and drives it by code: it is never seen, but
// every control is filled and every action works.
// Asks where to save a trip's CSV (proposing the logger's and trip's name), writes it and opens it; false
// when nothing was written (cancelled, or failed: a failure is shown).
bool save_trip_csv(QWidget* parent, const TDevice& device, int number, int64_t utc_offset);
// The same for a report's PDF, proposing its report number as the name; `written`, when asked, the file
// written.
bool save_report_pdf(QWidget* parent, const QString& report_number, std::span<const uint8_t> pdf,
                     QString* written = nullptr);

class TTripsFrm : public QWidget {
    Q_OBJECT
public:
    explicit TTripsFrm(TDevice& device, QWidget* parent = nullptr);
    // A trips window on the screen for a person to browse, framed, centred over `over`; it frees itself
    // when closed.
    static TTripsFrm* OpenForBrowsing(TDevice& device, const QWidget* over);
    ~TTripsFrm() override;

    // Copies the device's time zone, fills the selector newest first and selects the newest trip.
    void Show();

    // The logger's trip list grew (a radio report came): the list follows, keeping the trip shown selected.
    void TripsChanged();

    // The selected trip's number (1 the oldest), 0 when there is none.
    int selected_number() const;
    void select_number(int number);

    // Builds the report of the selected trip, asks where to save it, writes it and opens it. False when no
    // report was written (no trip, cancelled, failed; a failure is shown to the user).
    bool ExportPdf(int variant);
    bool ExportCsv();

    // The controls, for the application and its tests.
    QComboBox* selector() const { return selector_; }
    QTableWidget* zone_grid() const { return zone_grid_; }
    QTableView* points_view() const { return points_view_; }
    QPlainTextEdit* info_memo() const { return info_memo_; }
    TChartWidget* chart() const { return chart_; }
    QString value_text(const char* name) const;

private:
    void build();
    void build_texts();
    void selection_changed();
    void fill_list();
    void fill_summary(const TExperiment& trip);
    void fill_zone_grid(const TExperiment& trip);
    void fit_zone_rows();
    bool eventFilter(QObject* watched, QEvent* event) override;
    const TExperiment* selected_trip() const;

    TDevice& device_;
    int64_t utc_offset_ = 0;
    int listed_ = 0; // trips in the list
    TWindowTable texts_;
    QComboBox* selector_ = nullptr;
    QPushButton* export_button_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QTableWidget* zone_grid_ = nullptr;
    QPlainTextEdit* info_memo_ = nullptr;
    TChartWidget* chart_ = nullptr;
    QTableView* points_view_ = nullptr;
    TPointsModel* points_model_ = nullptr;
};

} // namespace qm
