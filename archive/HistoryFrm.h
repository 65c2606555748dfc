#pragma once

#include "archive/Archive.h"
#include "archive/Exposure.h"
#include "archive/Signatures.h"
#include "archive/Signer.h"
#include "text/WindowTable.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;

namespace qm {

class TDateFilterEdit;
class TDevice;
class TNewShipmentDlg;
class TShipmentPage;
class TSignShipmentDlg;
class TTripsFrm;

// Rows of the archive fetched a page at a time as the view scrolls: filtering and ordering happen in the
// database, so that a hundred thousand trips stay quick to show. What the database cannot filter yet (part
// of a serial, the kind of action) is sifted from its pages by `sifted_fetch`.
template <typename TRow> class TPagedModel : public QAbstractTableModel {
public:
    // Fetches `limit` rows from `offset` on; nothing, with the reason, when the archive cannot be read.
    using TFetch = std::function<std::optional<std::vector<TRow>>(int offset, int limit, QString* error)>;
    using TCell = std::function<QVariant(const TRow& row, int column, int role)>;

    TPagedModel(QStringList headers, TCell cell, QObject* parent = nullptr)
        : QAbstractTableModel(parent)
        , headers_(std::move(headers))
        , cell_(std::move(cell)) {}

    void set_fetch(TFetch fetch) {
        beginResetModel();
        fetch_ = std::move(fetch);
        rows_.clear();
        exhausted_ = false;
        error_.clear();
        endResetModel();
        fetchMore(QModelIndex());
    }
    void set_headers(QStringList headers) {
        headers_ = std::move(headers);
        emit headerDataChanged(Qt::Horizontal, 0, int(headers_.size()) - 1);
    }
    const TRow& row(int index) const { return rows_[std::size_t(index)]; }
    const QString& error() const { return error_; }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(headers_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        return index.isValid() ? cell_(rows_[std::size_t(index.row())], index.column(), role) : QVariant();
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < headers_.size())
            return headers_[section];
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    bool canFetchMore(const QModelIndex& parent) const override {
        return !parent.isValid() && !exhausted_ && fetch_;
    }
    void fetchMore(const QModelIndex& parent) override {
        if (!canFetchMore(parent))
            return;
        const auto page = fetch_(int(rows_.size()), kPage, &error_);
        if (!page || page->size() < std::size_t(kPage))
            exhausted_ = true;
        if (!page || page->empty())
            return;
        beginInsertRows(QModelIndex(), int(rows_.size()), int(rows_.size() + page->size()) - 1);
        rows_.insert(rows_.end(), page->begin(), page->end());
        endInsertRows();
    }

    static constexpr int kPage = 200;

private:
    QStringList headers_;
    TCell cell_;
    TFetch fetch_;
    std::vector<TRow> rows_;
    bool exhausted_ = true;
    QString error_;
};

// A fetch that keeps only the rows `keep` takes from the pages of `source`, reading on until a page is full
// or the source ends: the rows it hands on count from 0 as the model asks, while the source's own offset
// runs ahead of them.
template <typename TRow>
typename TPagedModel<TRow>::TFetch sifted_fetch(typename TPagedModel<TRow>::TFetch source,
                                                std::function<bool(const TRow&)> keep) {
    auto read = std::make_shared<int>(0);
    return [source = std::move(source), keep = std::move(keep),
            read](int, int limit, QString* error) -> std::optional<std::vector<TRow>> {
        std::vector<TRow> kept;
        while (int(kept.size()) < limit) {
            const auto page = source(*read, limit, error);
            if (!page)
                return kept.empty() ? std::nullopt : std::optional(std::move(kept));
            *read += int(page->size());
            for (const TRow& row : *page)
                if (keep(row))
                    kept.push_back(row);
            if (int(page->size()) < limit)
                break; // the source has no more
        }
        return kept;
    };
}

// A length of time as the lists show it, in the active language: "7 h 58 min", "44 d 17 h", "5 min".
QString history_duration_text(int64_t seconds);

// A shipment as the Shipments tab lists it: the decision that holds, and its exposure once read.
struct TShipmentListRow {
    TShipmentStatus status;
    std::optional<TExposure> exposure;
    QString problem; // why the exposure could not be computed
    int release_needs = 1;
};

// The History window: every kept trip a click away, the shipments with their exposure and quality decision,
// and the audit trail with its verification.
class THistoryFrm : public QWidget {
    Q_OBJECT
public:
    THistoryFrm(TArchiveLocation location, QByteArray default_password, QWidget* parent = nullptr);
    ~THistoryFrm() override;

    // Reads the archive anew with the filters as they stand; false, having said why, when it cannot. The
    // selected trip stays selected when it is still listed; otherwise the first row is.
    bool Refresh();
    // Refreshes when the archive holds an entry the window has not shown yet (from this program, a
    // station or the command line); says nothing when the archive cannot be read.
    void RefreshIfChanged();
    // The trip of a row in the trips window, made from its kept original record.
    TTripsFrm* OpenTrip(int row);
    // The selected trip's report made again (or the PDF as it was handed out), or its CSV: asked where,
    // written, opened. False when nothing was written.
    bool ExportPdf(bool as_handed_out);
    bool ExportCsv();
    // Verifies the archive on a thread of its own; the result shows when done.
    void Verify();
    bool verifying() const { return verifier_.joinable() && !verified_; }

    // Who may sign and how many signatures a release needs, as the system's settings say.
    void set_signing(TSignatureRules rules, int release_needs);
    // "New shipment from the chosen trips": the dialog that asks the identifier and the product, opened
    // over the window; nothing when no trip is chosen.
    TNewShipmentDlg* NewShipment();
    // Chooses a shipment in the Shipments tab (it must be listed under the filter); false when it is not.
    bool SelectShipment(const QString& identifier);
    // "Sign…" on the chosen shipment: the dialog, opened over the window; nothing when none is chosen or it
    // cannot be read (said).
    TSignShipmentDlg* SignShipment();
    // "Certificate…": the chosen shipment's release certificate saved where the person says.
    bool SaveCertificate();

    // The controls, for tests.
    QTableView* trips_view() const { return trips_view_; }
    QTableView* audit_view() const { return audit_view_; }
    QLineEdit* serial_filter() const { return serial_; }
    QCheckBox* violated_filter() const { return violated_; }
    TDateFilterEdit* since_filter() const { return since_; }
    TDateFilterEdit* until_filter() const { return until_; }
    QLineEdit* audit_serial_filter() const { return audit_serial_; }
    TDateFilterEdit* audit_since_filter() const { return audit_since_; }
    QComboBox* action_filter() const { return action_; }
    QLabel* no_trips_label() const { return no_trips_; }
    QPushButton* export_button() const { return export_; }
    QLabel* verify_result() const { return verify_result_; }
    QTabWidget* tabs() const { return tabs_; }
    QPushButton* new_shipment_button() const { return new_shipment_; }
    QTableView* shipments_view() const { return shipments_view_; }
    QComboBox* shipment_filter() const { return shipment_filter_; }
    TShipmentPage* shipment_page() const { return shipment_page_; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void build_texts();
    QWidget* build_trips_tab();
    QWidget* build_audit_tab();
    QWidget* build_shipments_tab();
    void refresh_shipments(const QString& keep_selected);
    QString selected_shipment() const;
    void show_selected_shipment();
    bool make_shipment(const std::vector<int64_t>& trips, const QString& identifier, const QString& product,
                       QString* why);
    TArchive::TTripFilter trip_filter() const;
    std::optional<int64_t> date_filter(const TDateFilterEdit* edit, int days_after) const;
    bool refresh(bool quiet);
    void refresh_soon();
    // Columns as wide as their headings and first rows need, in the language now active, within the view.
    void fit_columns();
    int selected_row() const;
    void selection_changed();
    std::unique_ptr<TDevice> device_of_row(int row, int* number);
    void verified(const TArchive::TVerification& result);
    void show_verification();

    const TArchiveLocation location_;
    const QByteArray default_password_;
    TArchive archive_;
    TWindowTable texts_;
    QTabWidget* tabs_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QLineEdit* serial_ = nullptr;
    TDateFilterEdit* since_ = nullptr;
    TDateFilterEdit* until_ = nullptr;
    QCheckBox* violated_ = nullptr;
    QTableView* trips_view_ = nullptr;
    QLabel* no_trips_ = nullptr;
    QPushButton* export_ = nullptr;
    TPagedModel<TArchive::TTripRow>* trips_ = nullptr;
    QLineEdit* audit_serial_ = nullptr;
    TDateFilterEdit* audit_since_ = nullptr;
    QComboBox* action_ = nullptr;
    QTableView* audit_view_ = nullptr;
    TPagedModel<TArchive::TAuditRow>* audit_ = nullptr;
    QPushButton* verify_ = nullptr;
    QPushButton* new_shipment_ = nullptr;
    QComboBox* shipment_filter_ = nullptr;
    QTableView* shipments_view_ = nullptr;
    TPagedModel<TShipmentListRow>* shipments_ = nullptr;
    TShipmentPage* shipment_page_ = nullptr;
    QLabel* no_shipments_ = nullptr;
    TSignatureRules signature_rules_;
    int release_needs_ = 1;
    // Each shipment's exposure with the digest of the evidence it came from: computing it reads every kept
    // reading of the shipment, so it is computed again only when the evidence changed.
    std::map<QString, std::pair<QString, TExposure>> exposures_;
    // The list of shipments waits for its tab when the archive changes behind another one.
    bool shipments_stale_ = false;
    QProgressBar* verify_progress_ = nullptr;
    QLabel* verify_result_ = nullptr;
    std::optional<TArchive::TVerification> verification_; // the last result, said again after a switch
    // Typing in a filter refreshes once the typing pauses; the archive is looked at for new entries while
    // the window is shown.
    QTimer* typing_ = nullptr;
    QTimer* watch_ = nullptr;
    QString shown_head_; // the newest entry when the lists were last read
    // Trips windows opened from the list, and the devices they show, which must outlive them.
    std::vector<QPointer<TTripsFrm>> trip_windows_;
    std::vector<std::unique_ptr<TDevice>> devices_;
    std::thread verifier_;
    bool verified_ = false;
};

} // namespace qm
