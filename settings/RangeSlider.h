#pragma once

#include <QColor>
#include <QWidget>

namespace qm {

// A slider with two thumbs on one track. Either thumb may be hidden (it then rests at its end of the track);
// the stretch between the thumbs is filled with a colour.
class TRangeSlider : public QWidget {
    Q_OBJECT
public:
    explicit TRangeSlider(QWidget* parent = nullptr);

    void set_range(int minimum, int maximum);
    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }

    int lower() const { return lower_; }
    int upper() const { return upper_; }
    // Sets the thumbs without telling anyone.
    void set_positions(int lower, int upper);

    void set_thumbs_shown(bool lower, bool upper);
    bool lower_shown() const { return lower_shown_; }
    bool upper_shown() const { return upper_shown_; }
    void set_fill(const QColor& colour);
    QColor fill() const { return fill_; }

    QSize sizeHint() const override { return {220, 22}; }

signals:
    // The user moved a thumb.
    void moved(int lower, int upper);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    int x_of(int position) const;
    int position_at(int x) const;

    int minimum_ = 0;
    int maximum_ = 100;
    int lower_ = 0;
    int upper_ = 100;
    bool lower_shown_ = true;
    bool upper_shown_ = true;
    QColor fill_ = QColor(190, 200, 230);
    int dragging_ = 0; // 1 lower, 2 upper
};

} // namespace qm
