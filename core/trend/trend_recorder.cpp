#include "core/trend/trend_recorder.h"

#include <QLocale>

#include <algorithm>

namespace kivo {

TrendRing::TrendRing(int capacity) : buf_(static_cast<size_t>(std::max(1, capacity))) {}

bool TrendRing::push(const TrendSample& s)
{
    if (size_ > 0 && s.t_ms < newest().t_ms)
        return false;
    if (size_ < capacity()) {
        buf_[static_cast<size_t>((head_ + size_) % capacity())] = s;
        ++size_;
    } else {
        buf_[static_cast<size_t>(head_)] = s;
        head_ = (head_ + 1) % capacity();
    }
    return true;
}

int TrendRing::index_at(qint64 t_ms) const
{
    // First sample stamped after t_ms, by bisection over the ring's logical order.
    int lo = 0;
    int hi = size_;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (at(mid).t_ms <= t_ms)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo - 1;
}

void TrendRing::clear()
{
    head_ = 0;
    size_ = 0;
}

TrendRecorder::TrendRecorder(int capacity) : capacity_(std::max(1, capacity)) {}

int TrendRecorder::add_pen(const TrendPen& pen)
{
    if (pen_count() >= MAX_PENS || pen.tag.isEmpty() || pen_index(pen.tag) >= 0)
        return -1;
    pens_.push_back(PenState{pen, TrendRing(capacity_)});
    return pen_count() - 1;
}

void TrendRecorder::remove_pen(int index)
{
    if (index >= 0 && index < pen_count())
        pens_.erase(pens_.begin() + index);
}

int TrendRecorder::pen_index(const QString& tag) const
{
    for (int i = 0; i < pen_count(); ++i)
        if (pens_[static_cast<size_t>(i)].pen.tag == tag)
            return i;
    return -1;
}

void TrendRecorder::set_pen_scale(int index, bool automatic, double min, double max)
{
    if (index < 0 || index >= pen_count())
        return;
    TrendPen& p = pens_[static_cast<size_t>(index)].pen;
    p.auto_scale = automatic;
    if (!automatic) {
        p.scale_min = std::min(min, max);
        p.scale_max = std::max(min, max);
        if (p.scale_max == p.scale_min)
            p.scale_max = p.scale_min + 1.0;
    }
}

void TrendRecorder::add_arrival_values(const OnlineValueMap& map, qint64 arrival_ms)
{
    for (PenState& p : pens_) {
        TrendSample s;
        s.t_ms = arrival_ms;
        if (!map.online) {
            // One gap marker is enough: it ends the trace until values come back.
            if (p.ring.empty() || !p.ring.newest().has_value())
                continue;
        } else {
            const auto it = map.values.constFind(p.pen.tag);
            if (it == map.values.constEnd())
                continue;
            s.value = parse_value(it.value());
            s.forced = map.forces.value(p.pen.tag, false);
        }
        p.ring.push(s);
    }
}

void TrendRecorder::add_board_samples(qint64 arrival_ms,
                                      const std::vector<TrendBoardSample>& samples)
{
    if (samples.empty())
        return;
    quint32 newest = samples.front().board_ms;
    for (const TrendBoardSample& b : samples)
        if (static_cast<qint32>(b.board_ms - newest) > 0)
            newest = b.board_ms;
    // A board that restarted counts from 0 again: a stamp far behind the last one ties its
    // clock anew, after what was recorded.
    const bool restarted =
        board_tied_ && static_cast<qint32>(newest - board_last_ms_) < -BOARD_RESTART_MS;
    if (!board_tied_ || restarted) {
        board_last_t_ = restarted ? std::max(arrival_ms, board_last_t_ + 1) : arrival_ms;
        board_tied_ = true;
        board_last_ms_ = newest;
    }
    for (const TrendBoardSample& b : samples) {
        if (b.pen < 0 || b.pen >= pen_count())
            continue;
        // Signed distance on the 32-bit clock: correct across the wrap for stamps within
        // 24 days of each other.
        const qint64 t = board_last_t_ + static_cast<qint32>(b.board_ms - board_last_ms_);
        TrendSample s;
        s.t_ms = t;
        s.value = b.value;
        s.clock = TrendClock::Board;
        s.forced = b.forced;
        if (pens_[static_cast<size_t>(b.pen)].ring.push(s) && t > board_last_t_) {
            board_last_t_ = t;
            board_last_ms_ = b.board_ms;
        }
    }
}

std::optional<TrendSample> TrendRecorder::value_at(int pen, qint64 t_ms) const
{
    if (pen < 0 || pen >= pen_count())
        return std::nullopt;
    const TrendRing& r = samples(pen);
    const int i = r.index_at(t_ms);
    if (i < 0 || !r.at(i).has_value())
        return std::nullopt;
    return r.at(i);
}

qint64 TrendRecorder::newest_ms() const
{
    qint64 t = 0;
    bool any = false;
    for (const PenState& p : pens_)
        if (!p.ring.empty()) {
            t = any ? std::max(t, p.ring.newest().t_ms) : p.ring.newest().t_ms;
            any = true;
        }
    return t;
}

qint64 TrendRecorder::oldest_ms() const
{
    qint64 t = 0;
    bool any = false;
    for (const PenState& p : pens_)
        if (!p.ring.empty()) {
            t = any ? std::min(t, p.ring.at(0).t_ms) : p.ring.at(0).t_ms;
            any = true;
        }
    return t;
}

TrendClock TrendRecorder::clock() const
{
    const TrendSample* newest = nullptr;
    for (const PenState& p : pens_)
        if (!p.ring.empty() && (!newest || p.ring.newest().t_ms >= newest->t_ms))
            newest = &p.ring.newest();
    return newest ? newest->clock : TrendClock::Arrival;
}

namespace {

// A header cell. Text a spreadsheet would take for a formula ("@T1.Q", a unit "=x") gets a
// leading apostrophe, so that opening the file never runs anything.
QByteArray csv_cell(const QString& text)
{
    QByteArray u = text.toUtf8();
    if (!u.isEmpty() && QByteArrayView("=+-@\t\r").contains(u.front()))
        u.prepend('\'');
    if (!u.contains(',') && !u.contains('"') && !u.contains('\n') && !u.contains('\r'))
        return u;
    u.replace("\"", "\"\"");
    return '"' + u + '"';
}

} // namespace

QByteArray TrendRecorder::to_csv() const
{
    QByteArray out = "Tiempo [ms]";
    for (const PenState& p : pens_) {
        const QString unit = p.pen.unit.trimmed();
        out += ',';
        out +=
            csv_cell(unit.isEmpty() ? p.pen.tag
                                    : p.pen.tag + QStringLiteral(" [") + unit + QLatin1Char(']'));
    }
    out += '\n';

    // Merge of the rings by time: one row per distinct stamp, each pen at its held value.
    const size_t n = pens_.size();
    std::vector<int> next(n, 0);
    std::vector<int> held(n, -1);
    for (;;) {
        bool any = false;
        qint64 t = 0;
        for (size_t i = 0; i < n; ++i) {
            const TrendRing& r = pens_[i].ring;
            if (next[i] < r.size() && (!any || r.at(next[i]).t_ms < t)) {
                t = r.at(next[i]).t_ms;
                any = true;
            }
        }
        if (!any)
            break;
        out += QByteArray::number(t);
        for (size_t i = 0; i < n; ++i) {
            const TrendRing& r = pens_[i].ring;
            while (next[i] < r.size() && r.at(next[i]).t_ms == t)
                held[i] = next[i]++;
            out += ',';
            if (held[i] >= 0 && r.at(held[i]).has_value())
                out += format_value(r.at(held[i]).value).toLatin1();
        }
        out += '\n';
    }
    return out;
}

void TrendRecorder::clear()
{
    for (PenState& p : pens_)
        p.ring.clear();
    board_tied_ = false;
}

size_t TrendRecorder::memory_bytes() const
{
    size_t bytes = sizeof(*this) + pens_.capacity() * sizeof(PenState);
    for (const PenState& p : pens_)
        bytes += static_cast<size_t>(p.ring.capacity()) * sizeof(TrendSample);
    return bytes;
}

double TrendRecorder::parse_value(const QString& text)
{
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0)
        return 1.0;
    if (t.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0)
        return 0.0;
    bool ok = false;
    const double v = t.toDouble(&ok); // C locale: the board prints a decimal point
    return ok && std::isfinite(v) ? v : std::numeric_limits<double>::quiet_NaN();
}

QString TrendRecorder::format_value(double value)
{
    if (std::isnan(value))
        return {};
    if (value == std::floor(value) && std::fabs(value) < 9.0e15)
        return QString::number(static_cast<qint64>(value));
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

void TrendViewport::set_window_ms(qint64 ms)
{
    window_ms_ = std::clamp(ms, MIN_WINDOW_MS, MAX_WINDOW_MS);
}

void TrendViewport::pause(qint64 now_ms)
{
    if (paused_)
        return;
    paused_ = true;
    frozen_end_ = now_ms;
}

TrendTrace trend_trace(const TrendRing& ring, bool digital, qint64 t0, qint64 t1, int width,
                       qint64 end_ms)
{
    TrendTrace trace;
    if (ring.empty() || width <= 0 || t1 <= t0)
        return trace;
    const double span = double(t1 - t0);
    auto column_of = [&](qint64 t) {
        return std::clamp(static_cast<int>(double(t - t0) * width / span), 0, width - 1);
    };
    auto level = [&](const TrendSample& s) {
        return digital ? (s.value != 0.0 ? 1.0 : 0.0) : s.value;
    };

    int i = ring.index_at(t0);
    bool held_valid = false;
    double held = 0.0;
    if (i >= 0) {
        held_valid = ring.at(i).has_value();
        held = held_valid ? level(ring.at(i)) : 0.0;
        if (held_valid) {
            TrendColumn c;
            c.x = 0;
            c.enter_valid = c.any_valid = c.last_valid = true;
            c.enter = c.min = c.max = c.last = held;
            trace.columns.push_back(c);
        }
    }
    ++i; // first sample after t0
    const int n = ring.size();
    while (i < n && ring.at(i).t_ms < t1) {
        TrendColumn c;
        c.x = column_of(ring.at(i).t_ms);
        c.enter_valid = held_valid;
        c.enter = held;
        c.any_valid = held_valid;
        c.min = c.max = held;
        for (; i < n && ring.at(i).t_ms < t1 && column_of(ring.at(i).t_ms) == c.x; ++i) {
            const TrendSample& s = ring.at(i);
            held_valid = s.has_value();
            if (!held_valid)
                continue;
            held = level(s);
            if (!c.any_valid) {
                c.min = c.max = held;
                c.any_valid = true;
            } else {
                c.min = std::min(c.min, held);
                c.max = std::max(c.max, held);
            }
        }
        c.last_valid = held_valid;
        c.last = held;
        if (!trace.columns.empty() && trace.columns.back().x == c.x) {
            // The value held at t0 shares column 0 with the first samples: merge.
            TrendColumn& b = trace.columns.back();
            if (c.any_valid) {
                b.min = std::min(b.min, c.min);
                b.max = std::max(b.max, c.max);
            }
            b.last_valid = c.last_valid;
            b.last = c.last;
        } else {
            trace.columns.push_back(c);
        }
    }
    if (held_valid) {
        const qint64 end = std::min(end_ms, t1);
        trace.end_x = end >= t1 ? width : column_of(std::max(end, t0));
        if (!trace.columns.empty())
            trace.end_x = std::max(trace.end_x, trace.columns.back().x);
    }
    return trace;
}

} // namespace kivo
