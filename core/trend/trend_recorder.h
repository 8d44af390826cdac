#pragma once

// The samples of a live trend: up to eight pens, each a fixed ring of time-stamped values
// (ten minutes at twenty samples a second), fed from the online value map as replies arrive
// or from samples the board stamped with its own clock. A value holds until the next sample:
// nothing here interpolates. Widget-free, so the command line records the same thing.

#include "core/online/online_value_map.h"

#include <QString>
#include <QStringList>

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

namespace kivo {

// Where a sample's time stamp comes from.
enum class TrendClock : quint8 {
    Arrival, // the moment the reply reached the tool (the board's period is not known)
    Board,   // the board's own clock when it sampled
};

struct TrendSample
{
    qint64 t_ms = 0;                                         // since the recording started
    double value = std::numeric_limits<double>::quiet_NaN(); // NaN: no value (link down)
    TrendClock clock = TrendClock::Arrival;
    bool forced = false;

    bool has_value() const { return !std::isnan(value); }
    bool operator==(const TrendSample& o) const
    {
        return t_ms == o.t_ms && clock == o.clock && forced == o.forced &&
               (value == o.value || (std::isnan(value) && std::isnan(o.value)));
    }
};

// A fixed number of samples in time order; the oldest goes when a new one comes in full.
class TrendRing
{
public:
    explicit TrendRing(int capacity);

    int capacity() const { return static_cast<int>(buf_.size()); }
    int size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // 0 is the oldest retained sample.
    const TrendSample& at(int i) const
    {
        return buf_[static_cast<size_t>((head_ + i) % capacity())];
    }
    const TrendSample& newest() const { return at(size_ - 1); }
    // Refused (false) when stamped before the newest sample: a ring is in time order.
    bool push(const TrendSample& s);
    // The last sample stamped at or before t_ms (the one whose value holds then); -1 when
    // every retained sample is later.
    int index_at(qint64 t_ms) const;
    void clear();

private:
    std::vector<TrendSample> buf_;
    int head_ = 0;
    int size_ = 0;
};

struct TrendPen
{
    QString tag;
    QString unit;
    // BOOL tags: drawn as a digital trace below the analog area.
    bool digital = false;
    // Numbers: the visible range of the pen's values, or the fixed range below.
    bool auto_scale = true;
    double scale_min = 0.0;
    double scale_max = 100.0;
};

// One sample as a board subscription delivers it: the pen, the board's millisecond clock
// (wraps after 49 days like millis()), the value and the force state.
struct TrendBoardSample
{
    int pen = 0;
    quint32 board_ms = 0;
    double value = 0.0;
    bool forced = false;
};

class TrendRecorder
{
public:
    static constexpr int MAX_PENS = 8;
    static constexpr int SAMPLES_PER_SECOND = 20;
    static constexpr int RECORD_SECONDS = 600;
    static constexpr int CAPACITY = SAMPLES_PER_SECOND * RECORD_SECONDS;

    explicit TrendRecorder(int capacity = CAPACITY);

    // The new pen's index; -1 when eight pens are there or the tag already has one.
    int add_pen(const TrendPen& pen);
    void remove_pen(int index);
    int pen_count() const { return static_cast<int>(pens_.size()); }
    int pen_index(const QString& tag) const;
    const TrendPen& pen(int index) const { return pens_[static_cast<size_t>(index)].pen; }
    void set_pen_scale(int index, bool automatic, double min = 0.0, double max = 100.0);
    const TrendRing& samples(int index) const { return pens_[static_cast<size_t>(index)].ring; }

    // One reply's values, stamped with their arrival (ms since the recording started).
    // Pens whose tag the map lacks keep their last value; an offline map ends every trace
    // (a sample without value) so nothing is drawn across the time the link was down.
    void add_arrival_values(const OnlineValueMap& map, qint64 arrival_ms);
    // Samples the board stamped itself, delivered at arrival_ms. The first delivery ties the
    // board's clock to the recording's (its newest sample taken as just arrived); later stamps
    // follow the board's clock, across its wrap. Samples older than a pen's newest are dropped;
    // a delivery stamped more than BOARD_RESTART_MS before the last one is a board that
    // restarted, and ties its clock again (at its arrival, after what was recorded).
    static constexpr qint32 BOARD_RESTART_MS = 2000;
    void add_board_samples(qint64 arrival_ms, const std::vector<TrendBoardSample>& samples);

    // The value of a pen at t_ms: the last sample at or before it, none before the first
    // retained one or inside a gap.
    std::optional<TrendSample> value_at(int pen, qint64 t_ms) const;
    // The newest and the oldest time stamp of any pen (0 when nothing was recorded).
    qint64 newest_ms() const;
    qint64 oldest_ms() const;
    // The clock of the newest sample of any pen.
    TrendClock clock() const;

    // Every retained sample as CSV: "Tiempo [ms]" then one column per pen ("<tag> [<unit>]"),
    // one row per distinct time stamp holding every pen's value then (empty before a pen's
    // first sample and in gaps), decimal point, comma separator, UTF-8, "\n" line ends.
    QByteArray to_csv() const;

    // Samples of all pens are dropped; pens stay.
    void clear();
    // What the rings hold in memory (fixed by the capacity, whatever was recorded).
    size_t memory_bytes() const;

    // A value text as the board prints it: numbers, TRUE/FALSE; NaN when neither.
    static double parse_value(const QString& text);
    // A value as the CSV and the read-outs print it: integers without a point, others with
    // the shortest text that reads back the same.
    static QString format_value(double value);

private:
    struct PenState
    {
        TrendPen pen;
        TrendRing ring;
    };
    std::vector<PenState> pens_;
    int capacity_;
    // Board clock: recording time of the last board stamp seen and that stamp.
    bool board_tied_ = false;
    qint64 board_last_t_ = 0;
    quint32 board_last_ms_ = 0;
};

// What the view of a trend shows: a window of 10 s to 10 min ending now, or, paused, ending
// where it was paused while the recorder goes on.
class TrendViewport
{
public:
    static constexpr qint64 MIN_WINDOW_MS = 10'000;
    static constexpr qint64 MAX_WINDOW_MS = 600'000;

    qint64 window_ms() const { return window_ms_; }
    void set_window_ms(qint64 ms);
    bool paused() const { return paused_; }
    void pause(qint64 now_ms);
    void resume() { paused_ = false; }
    qint64 end_ms(qint64 now_ms) const { return paused_ ? frozen_end_ : now_ms; }
    qint64 start_ms(qint64 now_ms) const { return end_ms(now_ms) - window_ms_; }

private:
    qint64 window_ms_ = 60'000;
    bool paused_ = false;
    qint64 frozen_end_ = 0;
};

// One pixel column of a pen's trace: the value held when the column begins and the extremes
// and last value of the samples inside it, so that a spike of one sample survives however
// many samples share the column. Values of digital pens are 0 or 1.
struct TrendColumn
{
    int x = 0;
    bool enter_valid = false; // a value held at the column's left edge
    double enter = 0.0;
    bool any_valid = false; // min and max hold at least one value
    double min = 0.0;
    double max = 0.0;
    bool last_valid = false; // the value held at the column's right edge
    double last = 0.0;
};

// A pen's trace over [t0, t1) on width pixel columns: the columns that hold samples, left to
// right, led by column 0 when a value already holds at t0. Each column's last value holds up
// to the next column; the last one's up to end_x, the column of min(t1, end_ms) (end_ms: the
// newest stamp of the recording, so a steady pen reaches as far as the latest reply). Only
// the samples inside the window are visited.
struct TrendTrace
{
    std::vector<TrendColumn> columns;
    int end_x = -1; // the trace's last value holds up to this column; -1: no value
};
TrendTrace trend_trace(const TrendRing& ring, bool digital, qint64 t0, qint64 t1, int width,
                       qint64 end_ms);

} // namespace kivo
