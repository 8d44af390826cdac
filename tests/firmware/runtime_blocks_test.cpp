// The runtime structures exactly as the generator writes them, run against a clock the test
// drives.

#include "kivo_runtime_blocks.h"

#include "core/codegen/runtime_blocks.h"

#include <gtest/gtest.h>

#include <new>
#include <vector>

namespace {

using arduino_double::clock_ms;

struct TimerStep
{
    uint32_t at; // clock value of the call
    bool in;
    bool q;      // expected output after the call
    bool tt;     // expected timing flag
    uint32_t et; // expected elapsed time
};

template <typename Timer>
void run_timer(const std::vector<TimerStep>& steps, unsigned long pt, uint32_t start = 0)
{
    Timer t;
    for (size_t i = 0; i < steps.size(); ++i) {
        const TimerStep& s = steps[i];
        clock_ms = start + s.at;
        t.update(s.in, pt);
        SCOPED_TRACE(testing::Message() << "step " << i << " at " << s.at);
        EXPECT_EQ(t.Q, s.q);
        EXPECT_EQ(t.DN, s.q);
        EXPECT_EQ(t.TT, s.tt);
        EXPECT_EQ(t.ET, s.et);
        EXPECT_EQ(t.IN, s.in);
        EXPECT_EQ(t.PT, static_cast<uint32_t>(pt));
    }
}

struct RtoStep
{
    uint32_t at;
    bool in;
    bool reset;
    bool q;
    bool tt;
    uint32_t et;
};

void run_rto(KIVO_RTO& t, const std::vector<RtoStep>& steps, unsigned long pt)
{
    for (size_t i = 0; i < steps.size(); ++i) {
        const RtoStep& s = steps[i];
        clock_ms = s.at;
        t.update(s.in, pt, s.reset);
        SCOPED_TRACE(testing::Message() << "step " << i << " at " << s.at);
        EXPECT_EQ(t.Q, s.q);
        EXPECT_EQ(t.DN, s.q);
        EXPECT_EQ(t.TT, s.tt);
        EXPECT_EQ(t.ET, s.et);
        EXPECT_EQ(t.IN, s.in);
        EXPECT_EQ(t.PT, static_cast<uint32_t>(pt));
    }
}

TEST(RuntimeRto, AddsUpTheTimeTheInputIsOnHoldsItAndResets)
{
    KIVO_RTO t;
    run_rto(t,
            {{100, true, false, false, true, 0},
             {400, true, false, false, true, 300},
             {500, false, false, false, false, 300},  // counted from call to call while on
             {9000, false, false, false, false, 300}, // held while off
             {9100, true, false, false, true, 300},   // no jump for the time off
             {9500, true, false, false, true, 700},
             {9800, true, false, true, false, 1000}, // stops at PT
             {12000, false, false, true, false, 1000},
             {12001, false, true, false, false, 0}, // reset
             {12002, true, true, false, false, 0},  // reset wins over the input
             {12003, true, false, false, true, 0},
             {12503, true, false, false, true, 500}},
            1000);
}

TEST(RuntimeRto, ElapsedTimeWrittenFromOutsideGoesOnFromThere)
{
    // An ET restored after a power cut, or set to 0 by a MOVE, is where timing continues.
    KIVO_RTO t;
    clock_ms = 0xFFFFFF00u; // across the clock wrap
    t.update(true, 60000, false);
    t.ET = 59000;
    run_rto(t,
            {{0xFFFFFF00u + 500u, true, false, false, true, 59500},
             {0x00000300u, true, false, true, false, 60000}},
            60000);
    t.ET = 0;
    run_rto(t, {{0x00000400u, true, false, false, true, 256}}, 60000);
}

TEST(RuntimeTon, RisesAfterPresetAndResetsWhenInputDrops)
{
    run_timer<KIVO_TON>({{0, true, false, true, 0},
                         {999, true, false, true, 999},
                         {1000, true, true, false, 1000},
                         {5000, true, true, false, 5000}, // ET keeps counting past PT
                         {5001, false, false, false, 0},
                         {5002, true, false, true, 0}},
                        1000);
}

TEST(RuntimeTon, TimingIsRightAcrossTheClockWrap)
{
    // Timing starts 300 ms before the 32-bit clock wraps.
    run_timer<KIVO_TON>({{0, true, false, true, 0},
                         {299, true, false, true, 299},
                         {999, true, false, true, 999},
                         {1000, true, true, false, 1000}},
                        1000, 0xFFFFFFFFu - 299u);
}

TEST(RuntimeTon, OutputStaysOnWhenElapsedTimeWouldWrap)
{
    KIVO_TON t;
    clock_ms = 5;
    t.update(true, 1000);
    const uint32_t almost = 0xFFFFFFF0u;
    for (uint32_t at : {1000u, 0x80000000u, almost}) {
        clock_ms = 5 + at;
        t.update(true, 1000);
        EXPECT_TRUE(t.Q);
        EXPECT_EQ(t.ET, at);
    }
    // The elapsed time would now start again from small values: it saturates, Q holds.
    for (uint32_t after : {almost + 100u, 500u, 1500u}) {
        clock_ms = 5 + after;
        t.update(true, 1000);
        EXPECT_TRUE(t.Q) << after;
        EXPECT_EQ(t.ET, 0xFFFFFFFFu);
        EXPECT_FALSE(t.TT);
    }
    clock_ms = 2000;
    t.update(false, 1000);
    EXPECT_FALSE(t.Q);
    EXPECT_EQ(t.ET, 0u);
    t.update(true, 1000);
    clock_ms = 2999;
    t.update(true, 1000);
    EXPECT_FALSE(t.Q);
    EXPECT_EQ(t.ET, 999u);
}

TEST(RuntimeTof, HoldsForPresetAfterInputFalls)
{
    run_timer<KIVO_TOF>({{0, false, false, false, 0}, // never on since start-up
                         {50, false, false, false, 0},
                         {100, true, true, false, 0},
                         {200, false, true, true, 0},
                         {1199, false, true, true, 999},
                         {1200, false, false, false, 1000},
                         {3000, false, false, false, 2800},
                         {3001, true, true, false, 0}},
                        1000);
}

TEST(RuntimeTof, OutputStaysOffWhenElapsedTimeWouldWrap)
{
    KIVO_TOF t;
    clock_ms = 0;
    t.update(true, 1000);
    t.update(false, 1000);
    clock_ms = 0xFFFFFFF0u;
    t.update(false, 1000);
    EXPECT_FALSE(t.Q);
    for (uint32_t at : {0x00000010u, 0x00000100u}) { // the raw difference would be < PT
        clock_ms = at;
        t.update(false, 1000);
        EXPECT_FALSE(t.Q) << at;
        EXPECT_FALSE(t.TT);
        EXPECT_EQ(t.ET, 0xFFFFFFFFu);
    }
}

TEST(RuntimeTp, PulseLengthIsThePresetAndRetriggers)
{
    // Short input: the pulse still lasts 500 ms.
    run_timer<KIVO_TP>({{0, true, true, true, 0},
                        {100, false, true, true, 100},
                        {499, false, true, true, 499},
                        {500, false, false, false, 500},
                        {501, false, false, false, 0}},
                       500);
    // Long input: only 500 ms.
    run_timer<KIVO_TP>(
        {{0, true, true, true, 0}, {500, true, false, false, 500}, {2000, true, false, false, 0}},
        500);
    // A new rising edge 300 ms in restarts the pulse: on until 800 ms.
    run_timer<KIVO_TP>({{0, true, true, true, 0},
                        {100, false, true, true, 100},
                        {300, true, true, true, 0},
                        {799, true, true, true, 499},
                        {800, true, false, false, 500}},
                       500);
    // PT 0 gives no visible pulse.
    run_timer<KIVO_TP>({{0, true, false, false, 0}}, 0);
}

struct CountStep
{
    bool in;
    bool extra; // reset for up, load for down
    int32_t cv;
    bool q;
};

void run_counter(bool up, int32_t pv, const std::vector<CountStep>& steps)
{
    KIVO_COUNTER c;
    for (size_t i = 0; i < steps.size(); ++i) {
        const CountStep& s = steps[i];
        if (up)
            c.up(s.in, s.extra, pv);
        else
            c.down(s.in, s.extra, pv);
        SCOPED_TRACE(testing::Message() << "step " << i);
        EXPECT_EQ(c.CV, s.cv);
        EXPECT_EQ(c.Q, s.q);
        EXPECT_EQ(c.DN, s.q);
        EXPECT_EQ(c.PV, pv);
    }
}

TEST(RuntimeCounter, CountsUpOnRisingEdgesAndResets)
{
    run_counter(true, 3,
                {{true, false, 1, false},
                 {true, false, 1, false},
                 {false, false, 1, false},
                 {true, false, 2, false},
                 {false, false, 2, false},
                 {true, false, 3, true},
                 {false, false, 3, true},
                 {true, false, 4, true},
                 // reset wins; an edge that arrives during reset is not counted later
                 {false, true, 0, false},
                 {true, true, 0, false},
                 {true, false, 0, false},
                 {false, false, 0, false},
                 {true, false, 1, false}});
}

TEST(RuntimeCounter, CountsDownBelowZeroAfterLoad)
{
    run_counter(false, 2,
                {{false, true, 2, false},
                 {true, false, 1, false},
                 {false, false, 1, false},
                 {true, false, 0, true},
                 {false, false, 0, true},
                 {true, false, -1, true},
                 {false, true, 2, false}});
}

TEST(RuntimeCounter, ValueSaturatesAtTheInt32Limits)
{
    KIVO_COUNTER c;
    c.CV = 0x7FFFFFFF;
    c.up(true, false, 5);
    EXPECT_EQ(c.CV, 0x7FFFFFFF);
    EXPECT_TRUE(c.Q);
    c.CV = INT32_MIN;
    c.down(false, false, 5);
    c.down(true, false, 5);
    EXPECT_EQ(c.CV, INT32_MIN);
}

TEST(RuntimeEdge, RisingAndFalling)
{
    KIVO_EDGE r;
    KIVO_EDGE f;
    const bool in[] = {true, true, false, true, false};
    const bool rising[] = {true, false, false, true, false};
    const bool falling[] = {false, false, true, false, true};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(r.rising(in[i]), rising[i]) << i;
        EXPECT_EQ(r.Q, rising[i]);
        EXPECT_EQ(f.falling(in[i]), falling[i]) << i;
        EXPECT_EQ(f.Q, falling[i]);
    }
}

// The bridge reads flag members by the bit the generator says they have in the first byte of
// their object: each flag set alone on a fresh object must light exactly that bit.
template <typename Block> uint8_t first_byte_with(void (*set)(Block&))
{
    // Zeroed storage, as a global object has: the byte's unused bits stay 0.
    alignas(Block) unsigned char storage[sizeof(Block)] = {};
    Block* b = new (storage) Block;
    set(*b);
    return storage[0];
}

TEST(RuntimeFlags, EachFlagIsTheBitTheRegistryNames)
{
    using kivo::RuntimeFamily;
    struct Case
    {
        RuntimeFamily family;
        const char* member;
        uint8_t byte; // the first byte with only that member set
    };
    const Case cases[] = {
        {RuntimeFamily::Timer, "IN", first_byte_with<KIVO_TON>([](KIVO_TON& t) { t.IN = true; })},
        {RuntimeFamily::Timer, "Q", first_byte_with<KIVO_TON>([](KIVO_TON& t) { t.Q = true; })},
        {RuntimeFamily::Timer, "EN", first_byte_with<KIVO_TOF>([](KIVO_TOF& t) { t.EN = true; })},
        {RuntimeFamily::Timer, "TT", first_byte_with<KIVO_TP>([](KIVO_TP& t) { t.TT = true; })},
        {RuntimeFamily::Timer, "DN", first_byte_with<KIVO_TOF>([](KIVO_TOF& t) { t.DN = true; })},
        {RuntimeFamily::Counter, "Q",
         first_byte_with<KIVO_COUNTER>([](KIVO_COUNTER& c) { c.Q = true; })},
        {RuntimeFamily::Counter, "DN",
         first_byte_with<KIVO_COUNTER>([](KIVO_COUNTER& c) { c.DN = true; })},
        {RuntimeFamily::Edge, "Q", first_byte_with<KIVO_EDGE>([](KIVO_EDGE& e) { e.Q = true; })},
    };
    for (const Case& c : cases) {
        const int bit = kivo::runtime_flag_bit(c.family, QString::fromLatin1(c.member));
        ASSERT_GE(bit, 0) << c.member;
        EXPECT_EQ(c.byte, 1u << bit) << c.member;
    }
    EXPECT_EQ(kivo::runtime_flag_bit(RuntimeFamily::Timer, QStringLiteral("ET")), -1);
    EXPECT_EQ(kivo::runtime_flag_bit(RuntimeFamily::Counter, QStringLiteral("CV")), -1);
    // Fresh objects start with every member cleared, as their declarations always said.
    EXPECT_EQ(first_byte_with<KIVO_TOF>([](KIVO_TOF&) {}), 0u);
    KIVO_TON t;
    EXPECT_EQ(t.ET, 0u);
    EXPECT_EQ(t.PT, 0u);
    EXPECT_FALSE(t.Q);
}

// One timing table, two behaviours: the earlier timers (files without iec_timers) and the IEC
// ones of new projects. Columns: clock, input, then Q, TT, ET for each.
struct TimingRow
{
    uint32_t at;
    bool in;
    bool q_old, tt_old;
    uint32_t et_old;
    bool q_iec, tt_iec;
    uint32_t et_iec;
};

template <typename Old, typename Iec>
void run_both(const std::vector<TimingRow>& rows, unsigned long pt)
{
    std::vector<TimerStep> old_steps, iec_steps;
    for (const TimingRow& r : rows) {
        old_steps.push_back({r.at, r.in, r.q_old, r.tt_old, r.et_old});
        iec_steps.push_back({r.at, r.in, r.q_iec, r.tt_iec, r.et_iec});
    }
    {
        SCOPED_TRACE("without iec_timers");
        run_timer<Old>(old_steps, pt);
    }
    {
        SCOPED_TRACE("with iec_timers");
        run_timer<Iec>(iec_steps, pt);
    }
}

TEST(RuntimeTimers, TimingTableWithAndWithoutIecTimers)
{
    // TON, PT 1000: ET stops at PT under IEC; it counts on otherwise.
    run_both<KIVO_TON, iec::KIVO_TON>({{0, true, false, true, 0, false, true, 0},
                                       {999, true, false, true, 999, false, true, 999},
                                       {1000, true, true, false, 1000, true, false, 1000},
                                       {71299, true, true, false, 71299, true, false, 1000},
                                       {71300, false, false, false, 0, false, false, 0},
                                       {71400, true, false, true, 0, false, true, 0},
                                       {71900, true, false, true, 500, false, true, 500}},
                                      1000);
    // TOF, PT 1000: the delay after IN falls; ET stops at PT under IEC.
    run_both<KIVO_TOF, iec::KIVO_TOF>({{0, false, false, false, 0, false, false, 0},
                                       {10, true, true, false, 0, true, false, 0},
                                       {100, false, true, true, 0, true, true, 0},
                                       {600, false, true, true, 500, true, true, 500},
                                       {1100, false, false, false, 1000, false, false, 1000},
                                       {3000, false, false, false, 2900, false, false, 1000},
                                       {3100, true, true, false, 0, true, false, 0}},
                                      1000);
    // TP, PT 500: a second rising edge 300 ms into the pulse restarts it (0.80 s in all)
    // without iec_timers; under IEC it is ignored and the pulse lasts 500 ms, after which ET
    // holds PT while IN stays on.
    run_both<KIVO_TP, iec::KIVO_TP>({{0, true, true, true, 0, true, true, 0},
                                     {100, false, true, true, 100, true, true, 100},
                                     {300, true, true, true, 0, true, true, 300},
                                     {500, true, true, true, 200, false, false, 500},
                                     {799, true, true, true, 499, false, false, 500},
                                     {800, true, false, false, 500, false, false, 500},
                                     {900, false, false, false, 0, false, false, 0},
                                     {1000, true, true, true, 0, true, true, 0},
                                     {1500, true, false, false, 500, false, false, 500}},
                                    500);
}

} // namespace
