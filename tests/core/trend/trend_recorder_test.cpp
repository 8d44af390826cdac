// The trend recorder: rings that wrap without growing, values that hold until the next sample
// (never interpolated), reading at a cursor, the view paused while samples still come in,
// board stamps across the board clock's wrap, and the CSV text.

#include "core/trend/trend_recorder.h"

#include <gtest/gtest.h>

using namespace kivo;

namespace {

OnlineValueMap reply(std::initializer_list<std::pair<const char*, const char*>> values,
                     std::initializer_list<const char*> forced = {})
{
    OnlineValueMap m;
    m.online = true;
    for (const auto& [name, value] : values) {
        m.values.insert(QString::fromLatin1(name), QString::fromLatin1(value));
        m.forces.insert(QString::fromLatin1(name), false);
    }
    for (const char* name : forced)
        m.forces.insert(QString::fromLatin1(name), true);
    return m;
}

TrendPen pen(const char* tag, bool digital = false, const char* unit = "")
{
    TrendPen p;
    p.tag = QString::fromLatin1(tag);
    p.digital = digital;
    p.unit = QString::fromUtf8(unit);
    return p;
}

TEST(TrendRing, WrapsKeepingTheNewestInTimeOrder)
{
    const struct
    {
        int capacity;
        int pushed;
    } cases[] = {{4, 3}, {4, 4}, {4, 5}, {4, 11}, {1, 3}};
    for (const auto& c : cases) {
        TrendRing r(c.capacity);
        for (int i = 0; i < c.pushed; ++i)
            ASSERT_TRUE(r.push(TrendSample{i * 50, double(i)}));
        const int kept = std::min(c.capacity, c.pushed);
        ASSERT_EQ(r.size(), kept) << c.capacity << "/" << c.pushed;
        for (int i = 0; i < kept; ++i) {
            const int n = c.pushed - kept + i;
            EXPECT_EQ(r.at(i).t_ms, n * 50) << c.capacity << "/" << c.pushed << " at " << i;
            EXPECT_EQ(r.at(i).value, double(n));
        }
        // Lookups after the wrap: before the oldest retained, on it, between, after.
        const qint64 oldest = r.at(0).t_ms;
        EXPECT_EQ(r.index_at(oldest - 1), -1);
        EXPECT_EQ(r.index_at(oldest), 0);
        EXPECT_EQ(r.index_at(oldest + 49), 0);
        EXPECT_EQ(r.index_at(r.newest().t_ms + 1000), kept - 1);
    }
}

TEST(TrendRing, RefusesASampleOlderThanTheNewest)
{
    TrendRing r(8);
    ASSERT_TRUE(r.push(TrendSample{100, 1.0}));
    EXPECT_FALSE(r.push(TrendSample{99, 2.0}));
    EXPECT_TRUE(r.push(TrendSample{100, 3.0})); // same stamp: a later value of that moment
    EXPECT_EQ(r.size(), 2);
}

TEST(TrendRecorder, MemoryIsFixedByTheCapacity)
{
    TrendRecorder rec;
    for (int p = 0; p < TrendRecorder::MAX_PENS; ++p)
        ASSERT_EQ(rec.add_pen(pen(QByteArray("P" + QByteArray::number(p)).constData())), p);
    const size_t before = rec.memory_bytes();
    // Ten minutes at 20 samples/s for eight pens: under 3 MB, and twice as long changes nothing.
    EXPECT_LT(before, size_t(3) * 1024 * 1024);
    for (int i = 0; i < 2 * TrendRecorder::CAPACITY; ++i) {
        OnlineValueMap m = reply({});
        for (int p = 0; p < 8; ++p)
            m.values.insert(QStringLiteral("P%1").arg(p), QString::number(i));
        rec.add_arrival_values(m, i * 50);
    }
    EXPECT_EQ(rec.memory_bytes(), before);
    EXPECT_EQ(rec.samples(7).size(), TrendRecorder::CAPACITY);
    EXPECT_EQ(rec.oldest_ms(), qint64(TrendRecorder::CAPACITY) * 50);
}

TEST(TrendRecorder, PensAreLimitedToEightDistinctTags)
{
    TrendRecorder rec;
    for (int p = 0; p < 8; ++p)
        ASSERT_GE(rec.add_pen(pen(QByteArray("T" + QByteArray::number(p)).constData())), 0);
    EXPECT_EQ(rec.add_pen(pen("Extra")), -1);
    rec.remove_pen(3);
    EXPECT_EQ(rec.pen_index(QStringLiteral("T3")), -1);
    EXPECT_EQ(rec.add_pen(pen("T0")), -1); // already a pen
    EXPECT_EQ(rec.add_pen(pen("Extra")), 7);
}

TEST(TrendRecorder, CursorReadsTheHeldValueNeverAnInterpolation)
{
    TrendRecorder rec;
    rec.add_pen(pen("Nivel"));
    rec.add_pen(pen("Bomba", true));
    rec.add_arrival_values(reply({{"Nivel", "10"}, {"Bomba", "0"}}), 1000);
    rec.add_arrival_values(reply({{"Nivel", "20.5"}, {"Bomba", "TRUE"}}, {"Bomba"}), 2000);
    rec.add_arrival_values(reply({{"Nivel", "30"}}), 3000); // Bomba missing: holds
    OnlineValueMap down = reply({});
    down.online = false;
    rec.add_arrival_values(down, 4000);
    rec.add_arrival_values(reply({{"Nivel", "40"}, {"Bomba", "0"}}), 5000);

    const struct
    {
        qint64 t;
        std::optional<double> nivel;
        std::optional<double> bomba;
        bool bomba_forced;
    } cases[] = {
        {999, std::nullopt, std::nullopt, false}, // before the first sample
        {1000, 10.0, 0.0, false},
        {1999, 10.0, 0.0, false}, // not 15.x: the value holds
        {2000, 20.5, 1.0, true},
        {3500, 30.0, 1.0, true},                   // Bomba's last sample still holds
        {4000, std::nullopt, std::nullopt, false}, // link down
        {4999, std::nullopt, std::nullopt, false},
        {5000, 40.0, 0.0, false},
        {90000, 40.0, 0.0, false},
    };
    for (const auto& c : cases) {
        const auto n = rec.value_at(0, c.t);
        const auto b = rec.value_at(1, c.t);
        ASSERT_EQ(n.has_value(), c.nivel.has_value()) << c.t;
        ASSERT_EQ(b.has_value(), c.bomba.has_value()) << c.t;
        if (n) {
            EXPECT_EQ(n->value, *c.nivel) << c.t;
        }
        if (b) {
            EXPECT_EQ(b->value, *c.bomba) << c.t;
            EXPECT_EQ(b->forced, c.bomba_forced) << c.t;
            EXPECT_EQ(b->clock, TrendClock::Arrival);
        }
    }
    // One gap marker per outage, however many offline maps arrive.
    EXPECT_EQ(rec.samples(0).size(), 5);
}

TEST(TrendViewport, PausedViewStaysWhileRecordingGoesOn)
{
    TrendRecorder rec;
    rec.add_pen(pen("C"));
    TrendViewport view;
    view.set_window_ms(10'000);
    for (int i = 0; i <= 100; ++i)
        rec.add_arrival_values(reply({{"C", QByteArray::number(i).constData()}}), i * 100);
    view.pause(10'000);
    for (int i = 101; i <= 300; ++i)
        rec.add_arrival_values(reply({{"C", QByteArray::number(i).constData()}}), i * 100);
    EXPECT_EQ(view.end_ms(30'000), 10'000);
    EXPECT_EQ(view.start_ms(30'000), 0);
    EXPECT_EQ(rec.value_at(0, view.end_ms(30'000))->value, 100.0);
    EXPECT_EQ(rec.samples(0).newest().value, 300.0); // recorded meanwhile
    view.pause(20'000);                              // pausing again keeps the first moment
    EXPECT_EQ(view.end_ms(30'000), 10'000);
    view.resume();
    EXPECT_EQ(view.end_ms(30'000), 30'000);

    view.set_window_ms(1);
    EXPECT_EQ(view.window_ms(), TrendViewport::MIN_WINDOW_MS);
    view.set_window_ms(3'600'000);
    EXPECT_EQ(view.window_ms(), TrendViewport::MAX_WINDOW_MS);
}

TEST(TrendRecorder, BoardStampsFollowTheBoardClockAcrossItsWrap)
{
    TrendRecorder rec;
    rec.add_pen(pen("A"));
    rec.add_pen(pen("B"));
    const quint32 near_wrap = 0xFFFFFFFFu - 60; // 61 ms before millis() wraps
    // Delivered at 5000 ms: the newest stamp (near_wrap) is taken as 5000.
    rec.add_board_samples(5000, {{0, near_wrap - 50, 1.0, false}, {0, near_wrap, 2.0, false}});
    // The next delivery comes late (arrival 9000) but carries the board's stamps.
    rec.add_board_samples(9000, {{0, near_wrap + 50, 3.0, false}, // wrapped: 0xFFFFFFFF+50
                                 {1, near_wrap + 100, 7.0, true},
                                 {0, near_wrap - 10, 9.0, false}}); // older than A's newest
    const TrendRing& a = rec.samples(0);
    ASSERT_EQ(a.size(), 3);
    EXPECT_EQ(a.at(0).t_ms, 4950);
    EXPECT_EQ(a.at(1).t_ms, 5000);
    EXPECT_EQ(a.at(2).t_ms, 5050);
    EXPECT_EQ(a.at(2).clock, TrendClock::Board);
    ASSERT_EQ(rec.samples(1).size(), 1);
    EXPECT_EQ(rec.samples(1).at(0).t_ms, 5100);
    EXPECT_TRUE(rec.samples(1).at(0).forced);
    EXPECT_EQ(rec.clock(), TrendClock::Board);
}

TEST(TrendRecorder, ABoardThatRestartedIsTiedToTheRecordingAgain)
{
    TrendRecorder rec;
    rec.add_pen(pen("A"));
    rec.add_board_samples(1000, {{0, 60000, 1.0, false}});
    rec.add_board_samples(1050, {{0, 60050, 2.0, false}});
    // A second or so behind: samples out of order, dropped.
    rec.add_board_samples(1100, {{0, 59000, 9.0, false}});
    ASSERT_EQ(rec.samples(0).size(), 2);
    // The board restarted (millis() from 0): its samples go on from their arrival.
    rec.add_board_samples(3000, {{0, 120, 3.0, false}});
    rec.add_board_samples(3060, {{0, 170, 4.0, false}});
    const TrendRing& a = rec.samples(0);
    ASSERT_EQ(a.size(), 4);
    EXPECT_EQ(a.at(1).t_ms, 1050);
    EXPECT_EQ(a.at(2).t_ms, 3000);
    EXPECT_EQ(a.at(3).t_ms, 3050); // on the board's clock again
    EXPECT_EQ(a.at(3).value, 4.0);
}

TEST(TrendRecorder, ParsesAndPrintsValuesAsTheBoardDoes)
{
    const struct
    {
        const char* text;
        double value; // NaN: not a value
        const char* printed;
    } cases[] = {
        {"1", 1, "1"},          {"-12", -12, "-12"}, {"3.140000", 3.14, "3.14"},
        {"TRUE", 1, "1"},       {"false", 0, "0"},   {" 2147483647 ", 2147483647, "2147483647"},
        {"-0.5", -0.5, "-0.5"}, {"nan", NAN, ""},    {"", NAN, ""},
        {"1,5", NAN, ""},       {"inf", NAN, ""},    {"0.000100", 0.0001, "0.0001"},
    };
    for (const auto& c : cases) {
        const double v = TrendRecorder::parse_value(QString::fromLatin1(c.text));
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(v)) << c.text;
        } else {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
        EXPECT_EQ(TrendRecorder::format_value(v), QString::fromLatin1(c.printed)) << c.text;
    }
}

TEST(TrendRecorder, CsvHoldsEveryStampWithEachPensHeldValue)
{
    TrendRecorder rec(3); // small rings: the oldest rows are gone after the wrap
    rec.add_pen(pen("Nivel", false, "m³"));
    rec.add_pen(pen("Bomba", true));
    rec.add_pen(pen("Texto, raro", false, "\"x\""));
    rec.add_pen(pen("@T1.ET", false, "ms")); // a spreadsheet would take "@…" for a formula
    rec.add_arrival_values(reply({{"Nivel", "1.5"}}), 0); // dropped by the wrap
    rec.add_arrival_values(reply({{"Nivel", "2.25"}, {"Bomba", "1"}}), 50);
    rec.add_arrival_values(reply({{"Nivel", "3"}}), 100);
    OnlineValueMap down = reply({});
    down.online = false;
    rec.add_arrival_values(down, 150);
    rec.add_arrival_values(reply({{"Bomba", "0"}, {"Texto, raro", "-4"}}), 200);

    rec.add_arrival_values(reply({{"@T1.ET", "1250"}}), 200);

    const QByteArray expected =
        "Tiempo [ms],Nivel [m³],Bomba,\"Texto, raro [\"\"x\"\"]\",'@T1.ET [ms]\n"
        "50,2.25,1,,\n"
        "100,3,1,,\n"
        "150,,,,\n"
        "200,,0,-4,1250\n";
    EXPECT_EQ(rec.to_csv(), expected);

    TrendRecorder none;
    EXPECT_EQ(none.to_csv(), QByteArray("Tiempo [ms]\n"));
}

TEST(TrendTrace, KeepsEverySpikeWhenManySamplesShareAColumn)
{
    TrendRing r(TrendRecorder::CAPACITY);
    for (int i = 0; i < TrendRecorder::CAPACITY; ++i)
        r.push(TrendSample{i * 50LL, i == 7001 ? 99.0 : (i == 3000 ? -5.0 : 1.0)});
    // 600 s over 100 px: 120 samples per column.
    const TrendTrace tr = trend_trace(r, false, 0, 600'000, 100, r.newest().t_ms);
    double hi = -1e9;
    double lo = 1e9;
    for (const TrendColumn& c : tr.columns) {
        hi = std::max(hi, c.max);
        lo = std::min(lo, c.min);
        EXPECT_TRUE(c.any_valid);
    }
    EXPECT_EQ(hi, 99.0);
    EXPECT_EQ(lo, -5.0);
    EXPECT_EQ(tr.columns.size(), 100u);
    EXPECT_EQ(tr.end_x, 99); // the newest sample is at 599 950 ms
}

TEST(TrendTrace, StepsHoldAcrossEmptyColumnsAndBreakAtGaps)
{
    TrendRing r(16);
    r.push(TrendSample{0, 5.0});   // holds at the window's start (t0 = 100)
    r.push(TrendSample{500, 7.0}); // column 40 of 100 px over 1000 ms + 100
    r.push(TrendSample{600, NAN}); // link down
    r.push(TrendSample{800, 2.0}); // back
    r.push(TrendSample{850, 4.0}); // same column as 2.0? no: 8 px further
    const TrendTrace tr = trend_trace(r, true, 100, 1100, 100, 900);
    ASSERT_EQ(tr.columns.size(), 5u);
    EXPECT_EQ(tr.columns[0].x, 0);
    EXPECT_EQ(tr.columns[0].last, 1.0); // digital: 5 -> 1
    EXPECT_EQ(tr.columns[1].x, 40);
    EXPECT_TRUE(tr.columns[1].enter_valid);
    EXPECT_EQ(tr.columns[2].x, 50);
    EXPECT_FALSE(tr.columns[2].last_valid);
    EXPECT_EQ(tr.columns[3].x, 70);
    EXPECT_FALSE(tr.columns[3].enter_valid);
    EXPECT_EQ(tr.columns[3].min, 1.0);
    EXPECT_EQ(tr.columns[4].x, 75);
    EXPECT_EQ(tr.end_x, 80); // held up to the newest stamp of the recording
}

} // namespace
