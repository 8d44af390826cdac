#include "app/trend/trend_chart.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {

const QColor BACKGROUND(0xfb, 0xfc, 0xfd);
const QColor FRAME(0xc8, 0xd0, 0xd6);
const QColor GRID(0xe6, 0xea, 0xee);
const QColor TEXT(0x4a, 0x55, 0x5e);

// A tick step of the time axis that leaves at least min_px between labels.
qint64 time_step(qint64 window_ms, int width, int min_px)
{
    static const qint64 steps[] = {500,   1000,  2000,   5000,   10000, 15000,
                                   30000, 60000, 120000, 300000, 600000};
    for (qint64 s : steps)
        if (width > 0 && double(s) * width / double(window_ms) >= min_px)
            return s;
    return 600000;
}

// 1, 2, 2.5 or 5 times a power of ten, the first at least raw.
double nice_step(double raw)
{
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double f : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (f * mag >= raw * (1.0 - 1e-9))
            return f * mag;
    return 10.0 * mag;
}

QString axis_number(double v)
{
    if (std::fabs(v) < 1e-9)
        v = 0.0;
    return QString::number(v, 'g', 5);
}

} // namespace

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
    : QWidget(parent), recorder_(recorder), view_(view)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setCursor(Qt::CrossCursor);
    now = [] { return qint64(0); };
}

void TrendChart::set_cursor_ms(std::optional<qint64> t)
{
    if (cursor_ == t)
        return;
    cursor_ = t;
    update();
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

QRect TrendChart::plot_rect() const
{
    return QRect(QPoint(AXIS_W, TOP_MARGIN),
                 QPoint(std::max(AXIS_W + 1, width() - RIGHT_MARGIN),
                        std::max(TOP_MARGIN + 1, height() - TIME_AXIS_H)));
}

QRect TrendChart::analog_rect() const
{
    const QRect p = plot_rect();
    if (analog_count() == 0)
        return QRect(p.left(), p.top(), p.width(), 0);
    const int digital_h = digital_count() * DIGITAL_LANE_H;
    return QRect(p.left(), p.top(), p.width(), std::max(0, p.height() - digital_h));
}

QRect TrendChart::digital_rect(int lane) const
{
    const QRect a = analog_rect();
    return QRect(a.left(), a.bottom() + 1 + lane * DIGITAL_LANE_H, a.width(), DIGITAL_LANE_H);
}

qint64 TrendChart::time_at_x(int x) const
{
    const QRect p = plot_rect();
    const qint64 t_now = now();
    const qint64 t0 = view_.start_ms(t_now);
    const double f = double(std::clamp(x, p.left(), p.right() + 1) - p.left()) / p.width();
    return t0 + std::llround(f * double(view_.window_ms()));
}

int TrendChart::x_of_time(qint64 t) const
{
    const QRect p = plot_rect();
    const qint64 t0 = view_.start_ms(now());
    return p.left() +
           static_cast<int>(std::floor(double(t - t0) * p.width() / double(view_.window_ms())));
}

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
            lo = any ? std::min(lo, c.min) : c.min;
            hi = any ? std::max(hi, c.max) : c.max;
            any = true;
        }
    if (!any)
        return {0.0, 1.0};
    if (hi - lo < 1e-9) {
        const double pad = std::max(1.0, std::fabs(hi) * 0.05);
        lo -= pad;
        hi += pad;
    }
    // Out to whole steps of a round number, so the axis reads 20, 40, 60 …
    const double step = nice_step((hi - lo) / AXIS_DIVISIONS);
    lo = std::floor(lo / step + 1e-9) * step;
    hi = std::ceil(hi / step - 1e-9) * step;
    return {lo, hi};
}

std::pair<double, double> TrendChart::pen_range(int pen) const
{
    const QRect a = analog_rect();
    const qint64 t_now = now();
    const TrendTrace trace = trend_trace(recorder_.samples(pen), false, view_.start_ms(t_now),
                                         view_.end_ms(t_now), a.width(), recorder_.newest_ms());
    return range_of(pen, trace);
}

void TrendChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    const QRect plot = plot_rect();
    const QRect analog = analog_rect();
    p.fillRect(plot, BACKGROUND);

    const qint64 t_now = now();
    const qint64 t0 = view_.start_ms(t_now);
    const qint64 t1 = view_.end_ms(t_now);
    const qint64 newest = recorder_.newest_ms();
    const int w = plot.width();
    QFont small = font();
    small.setPointSizeF(std::max(7.0, font().pointSizeF() - 1.0));
    p.setFont(small);
    const QFontMetrics fm(small);

    // Time grid: moves with the clock even when every value is steady.
    const qint64 step =
        time_step(t1 - t0, w, fm.horizontalAdvance(QStringLiteral("00:00.000")) + 24);
    p.setPen(GRID);
    for (qint64 t = std::max<qint64>(0, (t0 / step + (t0 > 0 ? 1 : 0)) * step); t <= t1;
         t += step) {
        const int x = x_of_time(t);
        if (x < plot.left() || x > plot.right())
            continue;
        p.setPen(GRID);
        p.drawLine(x, plot.top(), x, plot.bottom());
        QString label = trend_time_text(t);
        if (step >= 1000)
            label.chop(4); // whole seconds: no milliseconds
        p.setPen(TEXT);
        const int lw = fm.horizontalAdvance(label);
        p.drawText(QRect(x - lw / 2 - 2, plot.bottom() + 3, lw + 4, fm.height()), Qt::AlignCenter,
                   label);
    }

    const int axis = axis_pen();
    std::vector<std::pair<double, double>> ranges(static_cast<size_t>(recorder_.pen_count()));
    std::vector<TrendTrace> traces(static_cast<size_t>(recorder_.pen_count()));
    for (int i = 0; i < recorder_.pen_count(); ++i) {
        const bool digital = recorder_.pen(i).digital;
        traces[static_cast<size_t>(i)] =
            trend_trace(recorder_.samples(i), digital, t0, t1, w, newest);
        if (!digital)
            ranges[static_cast<size_t>(i)] = range_of(i, traces[static_cast<size_t>(i)]);
    }

    // Value grid with the scale of the axis pen, in its colour.
    if (analog.height() > 0 && axis >= 0) {
        const auto [lo, hi] = ranges[static_cast<size_t>(axis)];
        const QColor c = colors.size() > size_t(axis) ? colors[size_t(axis)] : TEXT;
        const double step = nice_step((hi - lo) / AXIS_DIVISIONS);
        const double scale = (analog.height() - 1) / (hi - lo);
        for (double v = std::ceil(lo / step - 1e-9) * step; v <= hi + step * 1e-6; v += step) {
            const int y = analog.bottom() - static_cast<int>(std::lround((v - lo) * scale));
            p.setPen(GRID);
            p.drawLine(analog.left(), y, analog.right(), y);
            p.setPen(c);
            p.drawText(QRect(2, y - fm.height() / 2, AXIS_W - 6, fm.height()),
                       Qt::AlignRight | Qt::AlignVCenter, axis_number(v));
        }
        const QString unit = recorder_.pen(axis).unit;
        if (!unit.isEmpty())
            p.drawText(QRect(2, 1, AXIS_W - 6, TOP_MARGIN - 2), Qt::AlignRight | Qt::AlignVCenter,
                       unit);
    }

    // Steps are axis-parallel: drawn as two-pixel rectangles, the raster engine's fastest shape.
    QVector<QRect> strokes;
    strokes.reserve(3 * w + 4);
    int lane = 0;
    for (int i = 0; i < recorder_.pen_count(); ++i) {
        const TrendTrace& tr = traces[static_cast<size_t>(i)];
        const bool digital = recorder_.pen(i).digital;
        const QColor color = colors.size() > size_t(i) ? colors[size_t(i)] : TEXT;
        QRect area = analog;
        double lo = 0.0;
        double hi = 1.0;
        if (digital) {
            area = digital_rect(lane++).adjusted(0, 4, 0, -4);
        } else {
            std::tie(lo, hi) = ranges[static_cast<size_t>(i)];
        }
        if (area.height() <= 0)
            continue;
        // A value outside a fixed scale stops at its own area's edge.
        p.setClipRect(digital ? area.adjusted(0, -4, 0, 4) : analog);
        const double scale = (area.height() - 1) / (hi - lo);
        auto y_of = [&](double v) {
            const double y = area.bottom() - (v - lo) * scale;
            return static_cast<int>(std::lround(std::clamp(y, -1e6, 1e6)));
        };
        strokes.clear();
        QColor fill = color;
        fill.setAlpha(48);
        const int left = plot.left();
        for (size_t k = 0; k < tr.columns.size(); ++k) {
            const TrendColumn& c = tr.columns[k];
            const int x = left + c.x;
            if (c.any_valid && c.max > c.min)
                strokes.append(QRect(QPoint(x, y_of(c.max)), QPoint(x + 1, y_of(c.min) + 1)));
            const int next_x =
                k + 1 < tr.columns.size() ? left + tr.columns[k + 1].x : left + tr.end_x;
            if (!c.last_valid || (k + 1 == tr.columns.size() && tr.end_x < 0))
                continue;
            if (next_x > x) {
                const int y = y_of(c.last);
                strokes.append(QRect(QPoint(x, y), QPoint(next_x + 1, y + 1)));
                if (digital && c.last != 0.0)
                    p.fillRect(QRect(x, y, next_x - x, area.bottom() - y + 1), fill);
            } else if (!c.any_valid || c.max == c.min) {
                const int y = y_of(c.last);
                strokes.append(QRect(x, y, 2, 2));
            }
        }
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRects(strokes);
        p.setBrush(Qt::NoBrush);
    }
    p.setClipping(false);

    // Digital lanes: separators and names.
    lane = 0;
    for (int i = 0; i < recorder_.pen_count(); ++i) {
        if (!recorder_.pen(i).digital)
            continue;
        const QRect r = digital_rect(lane++);
        p.setPen(FRAME);
        p.drawLine(r.left(), r.top(), r.right(), r.top());
        p.setPen(colors.size() > size_t(i) ? colors[size_t(i)] : TEXT);
        p.drawText(QRect(2, r.top(), AXIS_W - 6, r.height()), Qt::AlignRight | Qt::AlignVCenter,
                   fm.elidedText(recorder_.pen(i).tag, Qt::ElideRight, AXIS_W - 6));
    }
    p.setPen(FRAME);
    p.drawRect(plot.adjusted(0, 0, -1, -1));

    if (cursor_) {
        const int x = x_of_time(*cursor_);
        if (x >= plot.left() && x <= plot.right()) {
            p.setPen(QPen(QColor(0x22, 0x2b, 0x33), 1, Qt::DashLine));
            p.drawLine(x, plot.top(), x, plot.bottom());
            const QString label = trend_time_text(*cursor_);
            const int lw = fm.horizontalAdvance(label) + 8;
            const QRect box(std::clamp(x - lw / 2, plot.left(), plot.right() - lw), 1, lw,
                            TOP_MARGIN - 3);
            p.fillRect(box, QColor(0x22, 0x2b, 0x33));
            p.setPen(Qt::white);
            p.drawText(box, Qt::AlignCenter, label);
            // A mark where the cursor meets each number pen.
            for (int i = 0; i < recorder_.pen_count(); ++i) {
                if (recorder_.pen(i).digital)
                    continue;
                const auto s = recorder_.value_at(i, *cursor_);
                if (!s)
                    continue;
                const auto [lo, hi] = ranges[static_cast<size_t>(i)];
                const int y = analog.bottom() -
                              static_cast<int>(
                                  std::lround((s->value - lo) * (analog.height() - 1) / (hi - lo)));
                if (y < analog.top() || y > analog.bottom())
                    continue;
                p.setPen(QPen(colors.size() > size_t(i) ? colors[size_t(i)] : TEXT, 2));
                p.setBrush(Qt::white);
                p.drawEllipse(QPoint(x, y), 3, 3);
            }
            p.setBrush(Qt::NoBrush);
        }
    }

    if (view_.paused()) {
        const QString text = QStringLiteral("EN PAUSA");
        QFont bold = small;
        bold.setBold(true);
        p.setFont(bold);
        const int tw = QFontMetrics(bold).horizontalAdvance(text) + 10;
        const QRect box(plot.right() - tw - 4, plot.top() + 4, tw, fm.height() + 4);
        p.fillRect(box, QColor(0x9a, 0x5a, 0x00));
        p.setPen(Qt::white);
        p.drawText(box, Qt::AlignCenter, text);
        p.setFont(small);
    }
    if (recorder_.pen_count() == 0) {
        p.setPen(TEXT);
        p.drawText(plot, Qt::AlignCenter | Qt::TextWordWrap,
                   QStringLiteral("Sin plumas: añade hasta %1 tags a la tendencia.")
                       .arg(TrendRecorder::MAX_PENS));
    }
}

void TrendChart::place_cursor(int x)
{
    const QRect plot = plot_rect();
    set_cursor_ms(time_at_x(std::clamp(x, plot.left(), plot.right())));
}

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
    if (event->buttons() & Qt::LeftButton)
        place_cursor(event->position().toPoint().x());
    event->accept();
}

} // namespace kivo
