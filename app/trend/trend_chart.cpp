/*
 * Draws recorded pens over a time window: number pens share one area at the top, and digital pens
 * get a lane each beneath it. rebuild makes the axis rects, graphs and cursor items for the
 * present mix of pens. update_plot fills them with traces reduced to the pixel width, calling
 * rebuild first when the mix has changed, and refresh does this and repaints. The recorder and the
 * viewport are only read, and the current time comes from the now callback. Mouse input moves or
 * clears the cursor, which redraws the chart and emits cursorMoved.
 */
#include "app/trend/trend_chart.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kivo {

namespace {

const QColor BACKGROUND(0xfb, 0xfc, 0xfd);
const QColor FRAME(0xc8, 0xd0, 0xd6);
const QColor GRID(0xe6, 0xea, 0xee);
const QColor TEXT(0x4a, 0x55, 0x5e);

// 1, 2, 2.5 or 5 times a power of ten, the first at least raw.
double nice_step(double raw)
{
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double f : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (f * mag >= raw * (1.0 - 1e-9))
            return f * mag;
    return 10.0 * mag;
}

} // namespace

// Round steps of recording time, labelled "mm:ss" (with milliseconds below a second), none
// before the recording started.
class TrendTimeTicker : public QCPAxisTicker
{
public:
    int width_px = 600; // of the time axis
    int label_px = 60;  // room one label needs

protected:
    // Takes the first step whose labels have room. With 600 px for 60000 ms and 60 px per label,
    // 5000 ms gives 50 px and is too tight, while 10000 ms gives 100 px and is chosen. When none
    // fits, ten minutes is used.
    double getTickStep(const QCPRange& range) override
    {
        static const double steps[] = {500,   1000,  2000,   5000,   10000, 15000,
                                       30000, 60000, 120000, 300000, 600000};
        for (double s : steps)
            if (width_px > 0 && s * width_px / range.size() >= label_px)
                return step_ = s;
        return step_ = 600000;
    }
    int getSubTickCount(double) override { return 0; }
    QString getTickLabel(double tick, const QLocale&, QChar, int) override
    {
        QString label = trend_time_text(std::llround(tick));
        // Cuts the point and three digits: "01:05.000" becomes "01:05". With the 500 ms step they
        // stay, or neighbouring labels would read the same.
        if (step_ >= 1000)
            label.chop(4); // whole seconds: no milliseconds
        return label;
    }
    QVector<double> createTickVector(double tickStep, const QCPRange& range) override
    {
        QVector<double> ticks = QCPAxisTicker::createTickVector(tickStep, range);
        // The half millisecond of slack keeps the tick at zero when rounding leaves it slightly
        // negative.
        ticks.removeIf([](double t) { return t < -0.5; });
        return ticks;
    }

private:
    double step_ = 1000;
};

// Splits off milliseconds, seconds and minutes in turn; hours appear only when there are any.
// 65250 gives "01:05.250", 3725042 gives "1:02:05.042" and -1500 gives "-00:01.500". The sign is
// taken off first, since the remainders of a negative number would be negative too.
QString trend_time_text(qint64 t_ms)
{
    const bool negative = t_ms < 0;
    qint64 t = negative ? -t_ms : t_ms;
    const qint64 ms = t % 1000;
    t /= 1000;
    const qint64 s = t % 60;
    t /= 60;
    const qint64 m = t % 60;
    const qint64 h = t / 60;
    QString text = h > 0 ? QStringLiteral("%1:%2:%3.%4")
                               .arg(h)
                               .arg(m, 2, 10, QLatin1Char('0'))
                               .arg(s, 2, 10, QLatin1Char('0'))
                               .arg(ms, 3, 10, QLatin1Char('0'))
                         : QStringLiteral("%1:%2.%3")
                               .arg(m, 2, 10, QLatin1Char('0'))
                               .arg(s, 2, 10, QLatin1Char('0'))
                               .arg(ms, 3, 10, QLatin1Char('0'));
    return negative ? QLatin1Char('-') + text : text;
}

TrendChart::TrendChart(const TrendRecorder& recorder, const TrendViewport& view, QWidget* parent)
    : QCustomPlot(parent), recorder_(recorder), view_(view)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setCursor(Qt::CrossCursor);
    // A stand-by clock, so that the refresh at the end of the constructor can already call now().
    now = [] { return qint64(0); };
    setBackground(Qt::white);
    // Steps are axis-parallel: crisp and fastest without antialiasing; the cursor marks keep it.
    setNotAntialiasedElements(QCP::aeAll);
    setAntialiasedElement(QCP::aeItems);
    setPlottingHints(QCP::phFastPolylines | QCP::phCacheLabels);
    plotLayout()->setRowSpacing(0);
    // The shared margin group gives all areas the same left margin, so that a given time falls on
    // the same x in each of them.
    left_edge_ = new QCPMarginGroup(this);
    time_ticker_.reset(new TrendTimeTicker);
    value_ticker_.reset(new QCPAxisTickerFixed);
    // Makes the ticker use exactly the step that update_plot sets, instead of scaling it by its
    // own judgement.
    value_ticker_->setScaleStrategy(QCPAxisTickerFixed::ssNone);
    // Called outright because update_plot would not do it: without pens the present mix and the
    // stored one are both empty and compare equal, yet the cursor and text items must exist.
    rebuild();
    refresh();
}

// Setting the same time again does nothing, so cursorMoved stands for a real change. The chart is
// redrawn before the signal goes out. An empty value removes the cursor.
void TrendChart::set_cursor_ms(std::optional<qint64> t)
{
    if (cursor_ == t)
        return;
    cursor_ = t;
    refresh();
    Q_EMIT cursorMoved();
}

int TrendChart::digital_count() const
{
    int n = 0;
    for (int i = 0; i < recorder_.pen_count(); ++i)
        n += recorder_.pen(i).digital ? 1 : 0;
    return n;
}

int TrendChart::analog_count() const
{
    return recorder_.pen_count() - digital_count();
}

QRect TrendChart::analog_rect() const
{
    return axisRect()->rect();
}

// n counts the lanes from the top, not the pens; a number outside the lanes gives an empty
// rectangle.
QRect TrendChart::digital_rect(int n) const
{
    if (n < 0 || n >= static_cast<int>(lanes_.size()))
        return {};
    return lane(n)->rect();
}

QRect TrendChart::plot_rect() const
{
    QRect r = analog_rect();
    for (const QCPAxisRect* l : lanes_)
        r = r.united(l->rect());
    return r;
}

// x is held between the left edge and one pixel past the last column, where the full window is
// reached. With the left edge at 50, 600 px and a window of 60000 ms, x = 350 gives the start plus
// 30000 ms.
qint64 TrendChart::time_at_x(int x) const
{
    const QRect p = plot_rect();
    const qint64 t0 = view_.start_ms(now());
    const double f =
        double(std::clamp(x, p.left(), p.right() + 1) - p.left()) / std::max(1, p.width());
    return t0 + std::llround(f * double(view_.window_ms()));
}

// The inverse of time_at_x, but without limits: a time outside the window gives an x outside the
// plot, so callers clamp it themselves. Rounding down, rather than towards zero, keeps times just
// before the start to the left of the edge.
int TrendChart::x_of_time(qint64 t) const
{
    const QRect p = plot_rect();
    const qint64 t0 = view_.start_ms(now());
    return p.left() +
           static_cast<int>(std::floor(double(t - t0) * p.width() / double(view_.window_ms())));
}

// The pen whose scale the value axis shows: the selected one if it is a number pen, otherwise the
// first number pen, and -1 if there is none.
int TrendChart::axis_pen() const
{
    if (selected_pen >= 0 && selected_pen < recorder_.pen_count() &&
        !recorder_.pen(selected_pen).digital)
        return selected_pen;
    for (int i = 0; i < recorder_.pen_count(); ++i)
        if (!recorder_.pen(i).digital)
            return i;
    return -1;
}

// With automatic scaling the range comes from the visible columns, so it follows the window as it
// moves. A pen with a fixed scale gets its own limits unchanged.
std::pair<double, double> TrendChart::range_of(int pen, const TrendTrace& trace) const
{
    const TrendPen& p = recorder_.pen(pen);
    if (!p.auto_scale)
        return {p.scale_min, p.scale_max};
    bool any = false;
    double lo = 0.0;
    double hi = 0.0;
    for (const TrendColumn& c : trace.columns)
        if (c.any_valid) {
            // The first valid column sets both limits; starting from zero would pull zero into
            // every range.
            lo = any ? std::min(lo, c.min) : c.min;
            hi = any ? std::max(hi, c.max) : c.max;
            any = true;
        }
    if (!any)
        return {0.0, 1.0};
    // A flat trace is widened, since update_plot divides by hi - lo. A constant 100 gives 95 to
    // 105, and a constant 0 gives -1 to 1.
    if (hi - lo < 1e-9) {
        const double pad = std::max(1.0, std::fabs(hi) * 0.05);
        lo -= pad;
        hi += pad;
    }
    // Out to whole steps of a round number, so the axis reads 20, 40, 60 …
    const double step = nice_step((hi - lo) / AXIS_DIVISIONS);
    // With a step of 20, values from 21 to 58 give the range 20 to 60. The tolerance stops a limit
    // that is already on a step, but for rounding, from moving out by another whole one.
    lo = std::floor(lo / step + 1e-9) * step;
    hi = std::ceil(hi / step - 1e-9) * step;
    return {lo, hi};
}

// Uses the same window, width and range rule as update_plot, so the result agrees with the scale
// on screen. It is meant for number pens, since the trace is built as non-digital.
std::pair<double, double> TrendChart::pen_range(int pen) const
{
    const qint64 t_now = now();
    const TrendTrace trace =
        trend_trace(recorder_.samples(pen), false, view_.start_ms(t_now), view_.end_ms(t_now),
                    std::max(1, analog_rect().width()), recorder_.newest_ms());
    return range_of(pen, trace);
}

namespace {

QFont small_font(const QFont& f)
{
    QFont small = f;
    // A font sized in pixels reports a point size of -1, so the lower limit of 7 also covers that
    // case.
    small.setPointSizeF(std::max(7.0, f.pointSizeF() - 1.0));
    return small;
}

// The looks every axis rect of the chart shares: light grid, frame colour, small labels.
void style_axes(QCPAxisRect* r, const QFont& font)
{
    r->setBackground(BACKGROUND);
    for (QCPAxis* a : r->axes()) {
        a->setBasePen(QPen(FRAME));
        a->setTickPen(QPen(FRAME));
        a->setSubTicks(false);
        a->setTickLabelFont(font);
        a->setLabelFont(font);
        a->setTickLabelColor(TEXT);
        a->grid()->setPen(QPen(GRID));
        a->grid()->setZeroLinePen(Qt::NoPen);
        a->setPadding(2);
    }
    // The frame on all four sides.
    for (QCPAxis* a : {r->axis(QCPAxis::atTop), r->axis(QCPAxis::atRight)}) {
        a->setVisible(true);
        a->setTicks(false);
        a->setTickLabels(false);
    }
}

} // namespace

// Discards what depends on the mix of pens and builds it again. Afterwards graphs_, cursor_marks_
// and layout_of_ have one entry per pen in pen order, whereas lanes_ has one per digital pen.
void TrendChart::rebuild()
{
    // Items and graphs go before the lanes, because they refer to the lanes' axes. The lists of
    // pointers are emptied afterwards, since the plot has deleted what they pointed to.
    clearItems();
    clearGraphs();
    for (QCPAxisRect* l : lanes_)
        plotLayout()->remove(l);
    lanes_.clear();
    graphs_.clear();
    cursor_lines_.clear();
    cursor_marks_.clear();
    layout_of_.clear();
    // Drops the rows the removed lanes left empty, so the number area is row 0 again and the new
    // lanes start at row 1.
    plotLayout()->simplify();

    const QFont font = small_font(this->font());
    const QFontMetrics fm(font);
    time_ticker_->label_px = fm.horizontalAdvance(QStringLiteral("00:00.000")) + 24;

    QCPAxisRect* analog = axisRect();
    style_axes(analog, font);
    // Size limits apply to the inner plotting area. The margins with the labels come on top and do
    // not eat into its height.
    analog->setSizeConstraintRect(QCPLayoutElement::scrInnerRect);
    analog->setMarginGroup(QCP::msLeft, left_edge_);
    const int digital = digital_count();
    // Without any pens the area counts as present, which leaves room for the empty-chart message.
    // Only with digital pens alone is it collapsed to no height.
    const bool has_analog = analog_count() > 0 || digital == 0;
    // Numbers take the room left; with BOOL pens only, the lanes take the top.
    analog->setMinimumSize(0, has_analog ? 50 : 0);
    analog->setMaximumSize(QWIDGETSIZE_MAX, has_analog ? QWIDGETSIZE_MAX : 0);
    // The time labels belong to the lowest area, so only that one reserves a bottom margin: this
    // one without lanes, otherwise the last lane.
    analog->setAutoMargins(QCP::msLeft | (digital == 0 ? QCP::msBottom : QCP::msNone));
    analog->setMargins(QMargins(0, TOP_MARGIN, RIGHT_MARGIN, 0));
    xAxis->setTicker(time_ticker_);
    xAxis->setTickLabels(digital == 0);
    xAxis->setTickLength(0, digital == 0 ? 4 : 0);
    yAxis->setTicker(value_ticker_);
    yAxis->setNumberFormat(QStringLiteral("g"));
    yAxis->setNumberPrecision(5);
    yAxis->setVisible(true);
    yAxis->setTickLabels(analog_count() > 0);
    yAxis->setTickLength(0, analog_count() > 0 ? 3 : 0);
    yAxis->grid()->setVisible(has_analog);
    plotLayout()->setRowStretchFactor(0, 1.0);

    int lane_n = 0;
    for (int i = 0; i < recorder_.pen_count(); ++i) {
        const TrendPen& pen = recorder_.pen(i);
        layout_of_.push_back(pen.digital);
        QCPAxisRect* r = analog;
        if (pen.digital) {
            r = new QCPAxisRect(this);
            const bool last = ++lane_n == digital;
            plotLayout()->addElement(lane_n, 0, r);
            // Stretch factors must be above zero, so a tiny one stands for none and the spare
            // height goes to the number area.
            plotLayout()->setRowStretchFactor(lane_n, has_analog ? 0.0001 : 1.0);
            style_axes(r, font);
            r->setSizeConstraintRect(QCPLayoutElement::scrInnerRect);
            // Below numbers, a narrow lane each; alone, somewhat taller ones from the top.
            r->setMinimumSize(0, DIGITAL_LANE_H);
            r->setMaximumSize(QWIDGETSIZE_MAX, has_analog ? DIGITAL_LANE_H : 2 * DIGITAL_LANE_H);
            r->setMarginGroup(QCP::msLeft, left_edge_);
            r->setAutoMargins(QCP::msLeft | (last ? QCP::msBottom : QCP::msNone));
            r->setMargins(QMargins(0, 0, RIGHT_MARGIN, 0));
            QCPAxis* x = r->axis(QCPAxis::atBottom);
            x->setTicker(time_ticker_);
            x->setTickLabels(last);
            x->setTickLength(0, last ? 4 : 0);
            QCPAxis* y = r->axis(QCPAxis::atLeft);
            QSharedPointer<QCPAxisTickerText> name(new QCPAxisTickerText);
            // The lane's only tick sits halfway between 0 and 1 and carries the tag name,
            // shortened to NAME_W pixels.
            name->addTick(0.5, fm.elidedText(pen.tag, Qt::ElideRight, NAME_W));
            y->setTicker(name);
            y->setTickLength(0, 0);
            y->grid()->setVisible(false);
            // The range reaches past 0 and 1 so that neither level runs along the edge of the
            // lane.
            y->setRange(-0.3, 1.3);
            lanes_.push_back(r);
        }
        QCPGraph* g = addGraph(r->axis(QCPAxis::atBottom), r->axis(QCPAxis::atLeft));
        // A value is held until the next point, so changes show as steps rather than slopes.
        g->setLineStyle(QCPGraph::lsStepLeft);
        // The trace is already one entry per pixel column: nothing left to thin out.
        g->setAdaptiveSampling(false);
        graphs_.push_back(g);
    }

    // Cursor: a dashed line through every area, its time above, a mark on each number pen.
    std::vector<QCPAxisRect*> rects{analog};
    rects.insert(rects.end(), lanes_.begin(), lanes_.end());
    for (QCPAxisRect* r : rects) {
        auto* line = new QCPItemLine(this);
        line->setClipAxisRect(r);
        for (QCPItemPosition* p : {line->start, line->end}) {
            p->setAxisRect(r);
            p->setAxes(r->axis(QCPAxis::atBottom), r->axis(QCPAxis::atLeft));
            // Horizontally the line is placed by time, vertically by a share of the area's height,
            // so it spans the area whatever its value range is.
            p->setTypeX(QCPItemPosition::ptPlotCoords);
            p->setTypeY(QCPItemPosition::ptAxisRectRatio);
        }
        line->start->setCoords(0, 0);
        line->end->setCoords(0, 1);
        line->setPen(QPen(QColor(0x22, 0x2b, 0x33), 1, Qt::DashLine));
        cursor_lines_.push_back(line);
    }
    for (int i = 0; i < recorder_.pen_count(); ++i) {
        if (recorder_.pen(i).digital) {
            // The null entry keeps the index equal to the pen number; update_plot skips it.
            cursor_marks_.push_back(nullptr);
            continue;
        }
        auto* mark = new QCPItemTracer(this);
        mark->setClipAxisRect(analog);
        mark->setStyle(QCPItemTracer::tsCircle);
        mark->setSize(7);
        mark->setBrush(Qt::white);
        mark->position->setAxes(xAxis, yAxis);
        cursor_marks_.push_back(mark);
    }
    cursor_text_ = new QCPItemText(this);
    // The time label stands above the plotting area and would be cut off by clipping. Its position
    // is in widget pixels.
    cursor_text_->setClipToAxisRect(false);
    cursor_text_->position->setType(QCPItemPosition::ptAbsolute);
    cursor_text_->setPositionAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    cursor_text_->setFont(font);
    cursor_text_->setColor(Qt::white);
    cursor_text_->setBrush(QColor(0x22, 0x2b, 0x33));
    cursor_text_->setPen(Qt::NoPen);
    cursor_text_->setPadding(QMargins(4, 1, 4, 1));

    pause_text_ = new QCPItemText(this);
    pause_text_->setClipAxisRect(analog);
    pause_text_->position->setAxisRect(analog);
    pause_text_->position->setType(QCPItemPosition::ptAxisRectRatio);
    pause_text_->position->setCoords(1, 0);
    pause_text_->setPositionAlignment(Qt::AlignRight | Qt::AlignTop);
    QFont bold = font;
    bold.setBold(true);
    pause_text_->setFont(bold);
    pause_text_->setText(QStringLiteral("EN PAUSA"));
    pause_text_->setColor(Qt::white);
    pause_text_->setBrush(QColor(0x9a, 0x5a, 0x00));
    pause_text_->setPadding(QMargins(5, 2, 5, 2));
    pause_text_->setClipToAxisRect(false);

    empty_text_ = new QCPItemText(this);
    empty_text_->position->setAxisRect(analog);
    empty_text_->position->setType(QCPItemPosition::ptAxisRectRatio);
    empty_text_->position->setCoords(0.5, 0.5);
    empty_text_->setFont(font);
    empty_text_->setColor(TEXT);
    empty_text_->setText(QStringLiteral("Sin plumas: añade hasta %1 tags a la tendencia.")
                             .arg(TrendRecorder::MAX_PENS));
    // The new lanes need a layout before their widths are known.
    updateLayout();
}

// Brings the plot's contents up to date without repainting; refresh adds the replot.
void TrendChart::update_plot()
{
    std::vector<bool> shape;
    for (int i = 0; i < recorder_.pen_count(); ++i)
        shape.push_back(recorder_.pen(i).digital);
    // Compares which pens are digital, in order. Exchanging a number pen with a digital one
    // rebuilds the layout, while new samples alone do not.
    if (shape != layout_of_)
        rebuild();

    // The clock is read once for both ends, so the window cannot shift between them.
    const qint64 t_now = now();
    const qint64 t0 = view_.start_ms(t_now);
    const qint64 t1 = view_.end_ms(t_now);
    const qint64 newest = recorder_.newest_ms();
    const int w = std::max(1, analog_rect().width());
    const double span = double(t1 - t0);
    time_ticker_->width_px = w;

    xAxis->setRange(double(t0), double(t1));
    for (QCPAxisRect* l : lanes_)
        l->axis(QCPAxis::atBottom)->setRange(double(t0), double(t1));

    const int axis = axis_pen();
    double alo = 0.0;
    double ahi = 1.0;
    // Worked out for all pens before any is drawn, because each number pen is mapped into the axis
    // pen's range, and that pen may come later in the list.
    std::vector<std::pair<double, double>> ranges(static_cast<size_t>(recorder_.pen_count()));
    std::vector<TrendTrace> traces(static_cast<size_t>(recorder_.pen_count()));
    for (int i = 0; i < recorder_.pen_count(); ++i) {
        const bool digital = recorder_.pen(i).digital;
        traces[size_t(i)] = trend_trace(recorder_.samples(i), digital, t0, t1, w, newest);
        ranges[size_t(i)] = digital ? std::pair{0.0, 1.0} : range_of(i, traces[size_t(i)]);
    }
    if (axis >= 0)
        std::tie(alo, ahi) = ranges[size_t(axis)];
    yAxis->setRange(alo, ahi);
    // The same rounding as in range_of, so an automatically scaled axis begins and ends on a tick.
    value_ticker_->setTickStep(nice_step((ahi - alo) / AXIS_DIVISIONS));
    // colors may hold fewer entries than there are pens; the text colour fills in.
    const QColor axis_color =
        axis >= 0 && colors.size() > size_t(axis) ? colors[size_t(axis)] : TEXT;
    yAxis->setTickLabelColor(axis_color);
    yAxis->setLabelColor(axis_color);
    QString axis_label;
    if (axis >= 0) {
        const TrendPen& p = recorder_.pen(axis);
        axis_label = p.unit.isEmpty() ? p.tag : p.tag + QStringLiteral(" [") + p.unit + ']';
    }
    yAxis->setLabel(axis_label);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    int lane_n = 0;
    for (int i = 0; i < recorder_.pen_count(); ++i) {
        const TrendTrace& tr = traces[size_t(i)];
        const bool digital = recorder_.pen(i).digital;
        const QColor color = colors.size() > size_t(i) ? colors[size_t(i)] : TEXT;
        QCPGraph* g = graphs_[size_t(i)];
        // One pixel wide and unfilled: a wider pen or a filled step costs the raster engine
        // tens of milliseconds over a full window (measured: bench/trend_paint_bench).
        g->setPen(QPen(color, 1));
        if (digital) {
            lane(lane_n)->axis(QCPAxis::atLeft)->setTickLabelColor(color);
            ++lane_n;
        }
        // A number pen drawn on its own range, mapped into the axis pen's.
        const auto [lo, hi] = ranges[size_t(i)];
        // With an axis from 0 to 100 and a pen ranging from 20 to 60, k is 2.5 and the value 30 is
        // drawn at 25, a quarter of the way up on both scales. Digital pens have their own axis
        // and are drawn unchanged.
        const double k = digital ? 1.0 : (ahi - alo) / (hi - lo);
        const double base = digital ? 0.0 : alo;
        const double from = digital ? 0.0 : lo;
        auto y = [&](double v) { return base + (v - from) * k; };
        // Turns a pixel column back into a time: over 60000 ms and 600 columns, column 100 lies
        // 10000 ms after the start.
        auto key_of = [&](int x) { return double(t0) + double(x) * span / w; };
        points_.clear();
        for (size_t c = 0; c < tr.columns.size(); ++c) {
            const TrendColumn& col = tr.columns[c];
            const double key = key_of(col.x);
            // The step into the column's extremes, then to its last value, which holds on.
            if (col.any_valid && col.max > col.min) {
                // Maximum, minimum and last value share one key, which draws a vertical stroke, so
                // a spike shorter than a pixel stays visible.
                points_.append(QCPGraphData(key, y(col.max)));
                points_.append(QCPGraphData(key, y(col.min)));
            }
            // A point that is not a number breaks the line, leaving a gap where the recording has
            // no valid value.
            points_.append(QCPGraphData(key, col.last_valid ? y(col.last) : nan));
        }
        if (tr.end_x >= 0 && !tr.columns.empty() && tr.columns.back().last_valid)
            points_.append(QCPGraphData(key_of(tr.end_x), y(tr.columns.back().last)));
        // True says the points are already sorted by key, so the columns must come in ascending x.
        // The order within one key is kept as well.
        g->data()->set(points_, true);
    }

    // Outside the window the cursor is only hidden; its time is kept and it reappears when the
    // window covers it again.
    const bool cursor_shown = cursor_ && *cursor_ >= t0 && *cursor_ <= t1;
    for (QCPItemLine* line : cursor_lines_) {
        line->setVisible(cursor_shown);
        if (cursor_shown) {
            line->start->setCoords(double(*cursor_), 0);
            line->end->setCoords(double(*cursor_), 1);
        }
    }
    for (int i = 0; i < recorder_.pen_count(); ++i) {
        QCPItemTracer* mark = cursor_marks_[size_t(i)];
        if (!mark)
            continue;
        // No value at that time, or a hidden cursor, hides the mark.
        const auto s = cursor_shown ? recorder_.value_at(i, *cursor_) : std::nullopt;
        mark->setVisible(s.has_value());
        if (s) {
            const auto [lo, hi] = ranges[size_t(i)];
            mark->setPen(QPen(colors.size() > size_t(i) ? colors[size_t(i)] : TEXT, 2));
            // The same mapping as for the graph, without which the mark would miss its line
            // whenever the pen is not the axis pen.
            mark->position->setCoords(double(*cursor_),
                                      alo + (s->value - lo) * (ahi - alo) / (hi - lo));
        }
    }
    cursor_text_->setVisible(cursor_shown);
    if (cursor_shown) {
        const QRect plot = plot_rect();
        const QString label = trend_time_text(*cursor_);
        const int half = QFontMetrics(cursor_text_->font()).horizontalAdvance(label) / 2 + 5;
        // Keeps the whole label inside the plot: with edges at 50 and 649 and half = 35, its
        // centre stays between 85 and 614. The inner maximum covers a plot narrower than the
        // label, since clamp needs an upper limit no lower than the lower one.
        const int x = std::clamp(x_of_time(*cursor_), plot.left() + half,
                                 std::max(plot.left() + half, plot.right() - half));
        cursor_text_->setText(label);
        cursor_text_->position->setCoords(x, plot.top() - 1);
    }
    pause_text_->setVisible(view_.paused());
    empty_text_->setVisible(recorder_.pen_count() == 0);
}

void TrendChart::refresh()
{
    update_plot();
    replot();
}

// The base class goes first, because it gives the areas their new size, from which the number of
// columns is taken.
void TrendChart::resizeEvent(QResizeEvent* event)
{
    QCustomPlot::resizeEvent(event);
    // The trace has one entry per pixel column: a new width needs new traces.
    refresh();
}

// Dragging beyond the plot leaves the cursor at the nearest edge.
void TrendChart::place_cursor(int x)
{
    const QRect plot = plot_rect();
    set_cursor_ms(time_at_x(std::clamp(x, plot.left(), plot.right())));
}

// The left button places the cursor and the right one removes it. The base handler is not called,
// so QCustomPlot's own dragging, selection and mouse signals do not take part.
void TrendChart::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        place_cursor(event->position().toPoint().x());
    else if (event->button() == Qt::RightButton)
        set_cursor_ms(std::nullopt);
    event->accept();
}

void TrendChart::mouseMoveEvent(QMouseEvent* event)
{
    // Tests the held buttons, because a move event names no single button that caused it.
    if (event->buttons() & Qt::LeftButton)
        place_cursor(event->position().toPoint().x());
    event->accept();
}

void TrendChart::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

// The second press of a double click arrives here instead of in mousePressEvent, so it does not
// place the cursor again.
void TrendChart::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

// Ignoring the event passes it on to the parent widget and keeps QCustomPlot from zooming the axes
// by itself.
void TrendChart::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}

} // namespace kivo
