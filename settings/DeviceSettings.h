#pragma once

#include "device/DeviceUSB.h"
#include "settings/Parameters.h"
#include "text/WindowTable.h"

#include <QSpinBox>
#include <QWidget>
#include <array>

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QToolButton;
class QVBoxLayout;
class QAction;
class QMenu;

namespace qm {

class TRangeSlider;

// A spin box changed only by its arrows, which says "not limited" instead of one value.
class TLimitSpin : public QSpinBox {
    Q_OBJECT
public:
    explicit TLimitSpin(QWidget* parent = nullptr);
    void set_hidden_value(std::optional<int> value) { hidden_ = value; }
    bool text_hidden() const { return hidden_ && value() == *hidden_; }
    // Writes its text again, in the language now active.
    void refresh_text();

protected:
    QString textFromValue(int value) const override;

private:
    std::optional<int> hidden_;
};

// The editor of one logger's settings: its own copy of the record, changed control by control within the
// record's rules, loaded from and saved to the logger, a file or the defaults.
class TSettingsFrm : public QWidget {
    Q_OBJECT
public:
    explicit TSettingsFrm(TDeviceUSB& device, QWidget* parent = nullptr);
    ~TSettingsFrm() override;

    struct TZoneRow {
        QWidget* panel = nullptr;
        QRadioButton* radio = nullptr;
        TRangeSlider* slider = nullptr;
        QLabel* band = nullptr;
        TLimitSpin* entries = nullptr;
        TLimitSpin* hours = nullptr;
        TLimitSpin* minutes = nullptr;
        QComboBox* type = nullptr;
    };

    const TParameters& record() const { return record_; }

    // Copies the device's settings and fills every control.
    void ShowWindow();
    void refresh_all();

    // Each asks before it replaces edits not yet written anywhere; false when the person said no (or, from a
    // file, nothing was loaded).
    bool LoadFromDevice();
    bool LoadFromFile();
    bool LoadDefault();
    // Asks "Write these settings to logger NNNN?" (No by default) and says when the logger took them.
    bool SaveToDevice();
    bool SaveToFile();
    // "In device": owner mode, connected, visible, and a record that differs from the device's.
    bool in_device_allowed() const;
    void update_in_device();

    // Folding sections: the one clicked opens, the other closes.
    void expand_general(bool general);
    bool general_expanded() const;

    // The controls, for the application and its tests.
    QSpinBox* period_spin() const { return period_; }
    QSpinBox* max_dt_spin() const { return max_dt_; }
    QSpinBox* dtdt_spin() const { return dtdt_; }
    QSpinBox* delay_spin() const { return delay_; }
    QComboBox* sensor_list() const { return sensor_; }
    QComboBox* zones_list() const { return zones_; }
    const TZoneRow& row(int i) const { return rows_[std::size_t(i)]; }
    const TZoneRow& normal_row() const { return normal_; }
    // Position of a row among the zone rows, top to bottom.
    int row_place(const QWidget* panel) const;
    QAction* in_device_action() const { return in_device_; }
    QLineEdit* reason_edit() const { return reason_; }
    // The record differs from the one last loaded, written to the logger or saved to a file.
    bool has_unsaved_edits() const;

    // Moves a threshold row's visible thumb as the user would.
    void move_slider(int i, int position);

private:
    void build();
    void build_texts();
    bool may_replace_edits();
    void take(const TParameters& record);
    TZoneRow make_row(int index, bool normal);
    void period_changed();
    void zones_count_changed();
    void sensor_changed();
    void place_normal_row();
    void arrange_rows();
    void slider_changed(int i);
    void limits_changed(int i, bool from_time);
    void show_limits(int i);
    void normal_clicked(int i);
    void refresh_band(int i);
    void refresh_normal_band();
    void fit_height();
    double t_min() const;
    double step() const;
    int position_of(double celsius) const;

    TDeviceUSB& device_;
    TParameters record_;
    TParameters loaded_; // as last loaded or kept
    TWindowTable texts_;
    bool updating_ = false;
    int spin_width_ = 0; // of the limits' spin boxes

    QToolButton* general_heading_ = nullptr;
    QToolButton* zones_heading_ = nullptr;
    QWidget* general_ = nullptr;
    QWidget* zones_section_ = nullptr;
    QVBoxLayout* rows_layout_ = nullptr;
    QSpinBox* period_ = nullptr;
    QSpinBox* max_dt_ = nullptr;
    QSpinBox* dtdt_ = nullptr;
    QSpinBox* delay_ = nullptr;
    QComboBox* sensor_ = nullptr;
    QComboBox* zones_ = nullptr;
    std::array<TZoneRow, kZoneSlots> rows_;
    TZoneRow normal_;
    QMenu* load_menu_ = nullptr;
    QMenu* save_menu_ = nullptr;
    QAction* in_device_ = nullptr;
    QLineEdit* reason_ = nullptr;
};

} // namespace qm
