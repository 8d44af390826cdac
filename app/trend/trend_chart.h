#pragma once

// TrendChart: the drawing of a trend. Number pens share the upper area, each on its own scale
// (the selected one's scale is on the axis); BOOL pens are digital traces stacked below it.
// Traces are steps built from one entry per pixel column (the value held there and the
// extremes inside), so a full ten-minute ring paints in about the time of its pixel width and
// a one-sample spike stays visible. A left click puts the cursor, a drag moves it, a right
// click takes it away.

#include "core/trend/trend_recorder.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace kivo {

class TrendChart : public QWidget
{
    Q_OBJECT
public:
    static constexpr int AXIS_W = 64; // the selected pen's scale, digital pens' names
    static constexpr int RIGHT_MARGIN = 12;
    static constexpr int TOP_MARGIN = 18; // the cursor's time
    static constexpr int TIME_AXIS_H = 20;
    static constexpr int DIGITAL_LANE_H = 24;
    // Value grid lines of the number area (an automatic range spans whole round steps).
    static constexpr double AXIS_DIVISIONS = 4.0;

    TrendChart(const TrendRecorder& recorder, const TrendViewport& view, QWidget* parent = nullptr);

    // Recording time now (ms since the recording started).
    std::function<qint64()> now;
    // One colour per pen, in the recorder's order.
    std::vector<QColor> colors;
    // The pen whose scale the axis shows (falls back to the first number pen).
    int selected_pen = -1;

    std::optional<qint64> cursor_ms() const { return cursor_; }
    void set_cursor_ms(std::optional<qint64> t);

    // The areas of the current size: numbers, digital lane n (0 = top), the whole plot.
    QRect analog_rect() const;
    QRect digital_rect(int lane) const;
    QRect plot_rect() const;
    qint64 time_at_x(int x) const;
    int x_of_time(qint64 t) const;
    // The range the pen is drawn on in the shown window (auto: its visible values).
    std::pair<double, double> pen_range(int pen) const;

    QSize sizeHint() const override { return {700, 320}; }
    QSize minimumSizeHint() const override { return {320, 160}; }

Q_SIGNALS:
    void cursorMoved();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    int digital_count() const;
    int analog_count() const;
    int axis_pen() const;
    std::pair<double, double> range_of(int pen, const TrendTrace& trace) const;
    void place_cursor(int x);

    const TrendRecorder& recorder_;
    const TrendViewport& view_;
    std::optional<qint64> cursor_;
};

// "mm:ss.mmm" of a recording time (hours when it runs that long).
QString trend_time_text(qint64 t_ms);

} // namespace kivo
