#pragma once

// TrendChart: the drawing of a trend, on QCustomPlot. Number pens share the upper axis rect,
// each on its own scale and drawn normalised into the selected one's, whose scale the axis
// shows; BOOL pens are digital traces in lanes of their own stacked below it, on the same time
// axis. Every trace is a step graph (a value holds until the next sample) fed only the
// per-pixel-column trace of the shown window: the value held where each column begins and the
// extremes inside it, so the recorder stays the one store of samples and a one-sample spike
// stays visible. A left click puts the cursor, a drag moves it, a right click takes it away.

#include "core/trend/trend_recorder.h"

// QCustomPlot's header uses Qt's lower-case keywords, which this project turns off.
#define signals Q_SIGNALS
#define slots Q_SLOTS
#define emit Q_EMIT
#define foreach Q_FOREACH
#include <qcustomplot.h>
#undef signals
#undef slots
#undef emit
#undef foreach

#include <QColor>

#include <functional>
#include <optional>
#include <vector>

namespace kivo {

class TrendTimeTicker;

class TrendChart : public QCustomPlot
{
    Q_OBJECT
public:
    static constexpr int NAME_W = 72; // digital pens' names beside their lanes
    static constexpr int RIGHT_MARGIN = 12;
    static constexpr int TOP_MARGIN = 18; // the cursor's time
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

    // Brings the plot's data, scales and marks up to the recorder and the view, then replots.
    // Call it when anything shown changed (pens, colours, selection, pause, window, time).
    void refresh();
    // refresh() without the replot: what a frame costs before drawing.
    void update_plot();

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
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    int digital_count() const;
    int analog_count() const;
    int axis_pen() const;
    std::pair<double, double> range_of(int pen, const TrendTrace& trace) const;
    void place_cursor(int x);
    // Lanes, graphs and marks for the pens there are now.
    void rebuild();
    QCPAxisRect* lane(int n) const { return lanes_[static_cast<size_t>(n)]; }

    const TrendRecorder& recorder_;
    const TrendViewport& view_;
    std::optional<qint64> cursor_;

    // What rebuild() made: one graph per pen (in the recorder's order), a lane per BOOL pen,
    // a cursor line per axis rect, a cursor mark per number pen.
    std::vector<bool> layout_of_; // digital flag per pen the layout was built for
    std::vector<QCPAxisRect*> lanes_;
    std::vector<QCPGraph*> graphs_;
    std::vector<QCPItemLine*> cursor_lines_;
    std::vector<QCPItemTracer*> cursor_marks_;
    QCPItemText* cursor_text_ = nullptr;
    QCPItemText* pause_text_ = nullptr;
    QCPItemText* empty_text_ = nullptr;
    QCPMarginGroup* left_edge_ = nullptr;
    QSharedPointer<TrendTimeTicker> time_ticker_;
    QSharedPointer<QCPAxisTickerFixed> value_ticker_;
    QVector<QCPGraphData> points_; // reused: one pen's visible trace
};

// "mm:ss.mmm" of a recording time (hours when it runs that long).
QString trend_time_text(qint64 t_ms);

} // namespace kivo
