// The bridge's compact frames, read back with the studio's own decoder: the catalog and the
// values carry what ENGALL shows, damaged requests are never answered, and text lines keep
// their exact replies in between.

// The same settings as bridge_test.cpp: both build the one bridge class of this program.
#define KIVO_HMI_MAX_VARS 300
#define KIVO_HMI_STREAM_REPLIES 1
#define KIVO_HMI_FORCE_BITS 16
#include "KIVO_HMI_Arduino.h"

#include "core/online/compact_catalog.h"
#include "core/online/compact_frame.h"
#include "core/online/compact_subscription.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace kivo::compact;

namespace {

struct Reply
{
    std::vector<Frame> frames;
    std::string text;
    int damaged = 0;
};

class BridgeFramesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        bridge.begin(stream, "Uno");
        ASSERT_TRUE(bridge.add("X", x));
        ASSERT_TRUE(bridge.add(F("N"), n));
        ASSERT_TRUE(bridge.add("R", r));
        ASSERT_TRUE(bridge.add("B8", b8));
        ASSERT_TRUE(bridge.add("W", w));
        ASSERT_TRUE(bridge.add("D", d));
        ASSERT_TRUE(bridge.add("HID", hidden, false, false, true));
        ASSERT_TRUE(bridge.add("RO", ro, false, true, true));
        ASSERT_TRUE(bridge.add(F("@T1.ET"), et, false, false, false));
        ASSERT_TRUE(bridge.add("L", lreal));
        ASSERT_TRUE(bridge.add("S8", s8));
        ASSERT_TRUE(bridge.add("DW", dw));
        ASSERT_TRUE(bridge.addBit("@C1.Q", flags, 2, false, false, false));
    }

    // Polls until quiet, draining the transmit buffer between calls as the line would.
    // quiet_calls: calls in a row without output that end it (a changed-only reply compares
    // a part of the registry per call before it writes anything, a read-back frame is
    // checksummed over a few calls before its first byte goes out).
    Reply exchange(const std::string& bytes, int quiet_calls = 32)
    {
        stream.feed(bytes);
        std::string out;
        for (int quiet = 0, i = 0; quiet < quiet_calls && i < 100000; ++i) {
            const size_t before = stream.output.size();
            bridge.poll();
            quiet = stream.input.empty() && stream.output.size() == before ? quiet + 1 : 0;
            out += stream.take();
        }
        EXPECT_EQ(stream.overruns, 0u);
        StreamSplitter splitter;
        Reply reply;
        for (auto& p : splitter.feed(QByteArrayView(out.data(), qsizetype(out.size())))) {
            if (p.kind == StreamSplitter::Piece::Kind::Frame)
                reply.frames.push_back(p.frame);
            else if (p.kind == StreamSplitter::Piece::Kind::Text)
                reply.text += p.text.toStdString();
        }
        reply.damaged = splitter.damaged();
        EXPECT_FALSE(splitter.inFrame()) << "a frame left open";
        return reply;
    }

    static std::string request(std::uint8_t type, const QByteArray& payload = {})
    {
        return encode_frame({type, payload}).toStdString();
    }

    Catalog readCatalog()
    {
        const Reply reply = exchange(request(CatalogRequest));
        EXPECT_EQ(reply.damaged, 0);
        EXPECT_EQ(reply.text, "");
        CatalogReader reader;
        for (const Frame& f : reply.frames)
            EXPECT_TRUE(reader.add(f)) << int(f.type);
        EXPECT_TRUE(reader.complete());
        return reader.catalog();
    }

    std::vector<EntryValue> readValues(const Catalog& catalog)
    {
        const Reply reply = exchange(request(ValuesRequest));
        EXPECT_EQ(reply.damaged, 0);
        ValuesReader reader(catalog);
        for (const Frame& f : reply.frames)
            EXPECT_TRUE(reader.add(f)) << int(f.type);
        EXPECT_TRUE(reader.complete());
        return reader.values();
    }

    // ENGALL rebuilt from the frames, line for line as the text protocol sends it.
    std::string engallFromFrames()
    {
        const Catalog catalog = readCatalog();
        const std::vector<EntryValue> values = readValues(catalog);
        EXPECT_EQ(values.size(), catalog.entries.size());
        std::string lines;
        for (size_t i = 0; i < catalog.entries.size() && i < values.size(); ++i) {
            const CatalogEntry& e = catalog.entries[i];
            lines += QStringLiteral("KIVO|ENG|%1|%2|%3|%4|%5|%6\r\n")
                         .arg(e.name, e.type_name(), e.access(), values[i].value,
                              values[i].forced ? QStringLiteral("1") : QStringLiteral("0"),
                              e.forceable ? QStringLiteral("1") : QStringLiteral("0"))
                         .toStdString();
        }
        return lines + "KIVO|ENDENG\r\n";
    }

    std::string engallText() { return exchange("KIVO|ENGALL\n").text; }

    TestStream stream;
    KivoHmiBridge bridge;
    bool x = false;
    int16_t n = -1234;
    float r = 2.5f;
    uint8_t b8 = 200;
    uint16_t w = 65535;
    int32_t d = -70000;
    bool hidden = true;
    bool ro = true;
    uint32_t et = 4000000000u;
    double lreal = -0.125;
    int8_t s8 = -5;
    uint32_t dw = 0;
    uint8_t flags = 0x04;
};

TEST_F(BridgeFramesTest, CatalogAndValuesCarryWhatEngallShows)
{
    EXPECT_EQ(engallFromFrames(), engallText());
    // Forces and new values show the same way in both forms.
    EXPECT_EQ(exchange("KIVO|FORCE|X|1\n").text, "KIVO|FORCEACK|X|BOOL|1\r\n");
    EXPECT_EQ(exchange("KIVO|FORCE|D|0\n").text, "KIVO|FORCEACK|D|DINT|0\r\n");
    n = 0;
    flags = 0;
    r = -1.75f;
    EXPECT_EQ(engallFromFrames(), engallText());
    const Catalog catalog = readCatalog();
    const auto values = readValues(catalog);
    ASSERT_EQ(values.size(), 13u);
    EXPECT_TRUE(values[0].forced);
    EXPECT_TRUE(values[5].forced);
    EXPECT_FALSE(values[1].forced);
}

TEST_F(BridgeFramesTest, CatalogHashFollowsTheEntries)
{
    const Catalog first = readCatalog();
    EXPECT_EQ(readCatalog().hash, first.hash); // the same catalog, the same hash
    EXPECT_EQ(first.double_size, int(sizeof(double)));
    bool extra = false;
    ASSERT_TRUE(bridge.add("EXTRA", extra));
    EXPECT_NE(readCatalog().hash, first.hash);
}

TEST_F(BridgeFramesTest, ALargeRegistryGoesInFramesThatFitTheStage)
{
    std::vector<int16_t> many(280);
    std::vector<std::string> names;
    names.reserve(many.size());
    for (size_t i = 0; i < many.size(); ++i) {
        names.push_back("Tag_" + std::to_string(i));
        many[i] = static_cast<int16_t>(i % 3 == 0 ? 0 : i * 7); // zeros: stuffing at work
        ASSERT_TRUE(bridge.add(names.back().c_str(), many[i]));
    }
    stream.tx_capacity = 64; // the Uno's transmit buffer
    const Reply reply = exchange(request(CatalogRequest));
    ASSERT_GT(reply.frames.size(), 20u);
    for (const Frame& f : reply.frames)
        EXPECT_LE(f.payload.size() + 3, KIVO_HMI_FRAME_STAGE - 3);
    EXPECT_EQ(engallFromFrames(), engallText());
}

TEST_F(BridgeFramesTest, DamagedOrUnknownRequestsAreNotAnswered)
{
    const std::string good = request(CatalogRequest);
    for (size_t i = 1; i + 1 < good.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string bad = good;
            bad[i] = static_cast<char>(bad[i] ^ (1 << bit));
            const Reply reply = exchange(bad);
            EXPECT_TRUE(reply.frames.empty()) << "byte " << i << " bit " << bit;
            EXPECT_EQ(reply.text, "");
            // The bridge then takes the next good request (a damaged one may have swallowed
            // the delimiter that opens it: a sender repeats the request).
            Reply again = exchange(request(ValuesRequest));
            if (again.frames.empty())
                again = exchange(request(ValuesRequest));
            ASSERT_FALSE(again.frames.empty()) << "byte " << i << " bit " << bit;
            EXPECT_EQ(again.frames.back().type, ValuesEnd);
        }
    }
    const Reply unknown = exchange(request(0x7E, "xy"));
    ASSERT_EQ(unknown.frames.size(), 1u);
    EXPECT_EQ(unknown.frames[0], (Frame{ErrorReply, QByteArray::fromHex("017e")}));
}

TEST_F(BridgeFramesTest, TextLinesAreAnsweredAsBeforeBetweenFrames)
{
    stream.tx_capacity = 64;
    const Reply reply = exchange("KIVO|GET|N\n" + request(ValuesRequest) + "KIVO|HELLO\n" +
                                 request(ValuesRequest) + "KIVO|WRITE|W|7\n");
    EXPECT_EQ(reply.text, "KIVO|VAL|N|INT|-1234\r\nKIVO|HELLO|1|Uno\r\nKIVO|WRITEACK|W|WORD|7\r\n");
    int ends = 0;
    for (const Frame& f : reply.frames)
        ends += f.type == ValuesEnd;
    EXPECT_EQ(ends, 2);
    // A text line typed by hand after a damaged frame (its closing 0x00 lost) waits for the
    // next frame's opening; the frame after that is answered.
    std::string cut = request(ValuesRequest);
    cut.pop_back();
    const Reply after = exchange(cut + request(ValuesRequest) + request(ValuesRequest));
    ASSERT_FALSE(after.frames.empty());
    EXPECT_EQ(after.frames.back().type, ValuesEnd);
}

// A 0x00 damaged into a text client's line opens a frame that never closes: once it is
// longer than any request, the bridge is back on text and answers the client's next lines.
TEST_F(BridgeFramesTest, AStrayZeroInTextDoesNotSilenceTheBridge)
{
    std::string hellos;
    for (int i = 0; i < 4; ++i)
        hellos += "KIVO|HELLO\n";
    const Reply reply = exchange(std::string(1, '\0') + "KIVO|GET|N\n" + hellos);
    EXPECT_NE(reply.text.find("KIVO|HELLO|1|Uno\r\n"), std::string::npos) << reply.text;
    EXPECT_EQ(exchange("KIVO|HELLO\n").text, "KIVO|HELLO|1|Uno\r\n");
}

// WRITE, FORCE and UNFORCE by catalog place: the value the host encodes is the one the
// variable gets, and the acknowledgement the host reads echoes it as the text form would.
TEST_F(BridgeFramesTest, CommandFramesWriteForceAndUnforceWithTheirEcho)
{
    const Catalog catalog = readCatalog();
    struct Case
    {
        FrameType type;
        const char* name;
        QString value;
        QString echo; // empty: the text form's echo of the same request
    };
    const Case cases[] = {
        {WriteRequest, "X", "1", {}},       {WriteRequest, "N", "-32768", {}},
        {WriteRequest, "R", "-1.75", {}},   {WriteRequest, "B8", "255", {}},
        {WriteRequest, "W", "4660", {}},    {WriteRequest, "D", "-2147483648", {}},
        {WriteRequest, "L", "3.5", {}},     {WriteRequest, "S8", "-128", {}},
        {WriteRequest, "DW", "4294967295", {}}, {WriteRequest, "RO", "0", {}},
        {ForceRequest, "N", "77", {}},      {ForceRequest, "X", "0", {}},
        {UnforceRequest, "N", {}, {}},
    };
    for (const Case& c : cases) {
        int index = -1;
        for (size_t i = 0; i < catalog.entries.size(); ++i)
            if (catalog.entries[i].name == QLatin1String(c.name))
                index = int(i);
        ASSERT_GE(index, 0) << c.name;
        const std::optional<Frame> frame = command_frame(c.type, catalog, index, c.value);
        ASSERT_TRUE(frame) << c.name;
        const Reply reply = exchange(encode_frame(*frame).toStdString());
        ASSERT_EQ(reply.frames.size(), 1u) << c.name;
        const std::optional<CommandReply> r = read_command_reply(reply.frames[0], catalog);
        ASSERT_TRUE(r) << c.name;
        EXPECT_TRUE(r->ok) << c.name << " " << r->error.toStdString();
        EXPECT_EQ(r->request, c.type);
        EXPECT_EQ(r->index, index);
        EXPECT_EQ(r->forced, c.type == ForceRequest) << c.name;
        // The text form's own line for the entry now: same value, same force flag.
        const std::string get = exchange(std::string("KIVO|GET|") + c.name + "\n").text;
        const std::string tail = "|" + r->value.toStdString() + "\r\n";
        ASSERT_GE(get.size(), tail.size());
        EXPECT_EQ(get.substr(get.size() - tail.size()), tail) << c.name << " " << get;
        if (c.type != UnforceRequest) {
            // A text WRITE of the same value echoes the same text: both forms agree.
            EXPECT_EQ(r->value.toDouble(), c.value.toDouble()) << c.name;
        }
    }
    // UNFORCE put back what N held before its force; X stays forced.
    EXPECT_EQ(n, -32768);
    EXPECT_FALSE(x);
    const std::string forces = exchange("KIVO|FORCES\n").text;
    EXPECT_EQ(forces.find("KIVO|FORCESTATE|N|"), std::string::npos) << forces;
    EXPECT_NE(forces.find("KIVO|FORCESTATE|X|BOOL|0"), std::string::npos) << forces;
}

TEST_F(BridgeFramesTest, RefusedOrDamagedCommandFramesChangeNothing)
{
    const Catalog catalog = readCatalog();
    struct Case
    {
        FrameType type;
        QByteArray payload;
        const char* error;
    };
    const Case cases[] = {
        {WriteRequest, QByteArray::fromHex("0800") + QByteArray(4, 1), "NOT_WRITABLE_ENGINEERING"},
        {ForceRequest, QByteArray::fromHex("0800") + QByteArray(4, 1), "NOT_FORCEABLE"},
        {WriteRequest, QByteArray::fromHex("6400") + QByteArray(2, 1), "UNKNOWN_VAR"},
        {WriteRequest, QByteArray::fromHex("0100") + QByteArray(3, 1), "BAD_VALUE"}, // INT: 2
        {WriteRequest, QByteArray::fromHex("000002"), "BAD_VALUE"}, // BOOL: 0 or 1
        {UnforceRequest, QByteArray::fromHex("01"), "UNKNOWN_VAR"},
    };
    for (const Case& c : cases) {
        const Reply reply = exchange(request(c.type, c.payload));
        ASSERT_EQ(reply.frames.size(), 1u) << c.error;
        const std::optional<CommandReply> r = read_command_reply(reply.frames[0], catalog);
        if (c.payload.size() < 2) {
            EXPECT_FALSE(r); // names no entry: the host cannot match it to a request
            continue;
        }
        if (std::string(c.error) == "UNKNOWN_VAR") {
            EXPECT_FALSE(r); // beyond the catalog
            continue;
        }
        ASSERT_TRUE(r) << c.error;
        EXPECT_FALSE(r->ok);
        EXPECT_EQ(r->error.toStdString(), c.error);
    }
    EXPECT_EQ(et, 4000000000u);
    EXPECT_EQ(n, -1234);
    EXPECT_FALSE(x);
    // Every single-bit damage of a WRITE is dropped: no reply, no change.
    const std::string good =
        encode_frame(*command_frame(WriteRequest, catalog, 5, QStringLiteral("123456")))
            .toStdString();
    for (size_t i = 1; i + 1 < good.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string bad = good;
            bad[i] = static_cast<char>(bad[i] ^ (1 << bit));
            const Reply reply = exchange(bad);
            EXPECT_TRUE(reply.frames.empty()) << "byte " << i << " bit " << bit;
            EXPECT_EQ(d, -70000) << "byte " << i << " bit " << bit;
            exchange(request(ValuesRequest)); // resynchronises after a lost delimiter
        }
    }
    EXPECT_EQ(exchange(good).frames.size(), 1u);
    EXPECT_EQ(d, 123456);
}

// A catalog reply that lost a part goes on from the entries of the parts taken whole; a
// reply from the start (a board that does not go on) replaces them. Either way the catalog
// is the whole one.
TEST_F(BridgeFramesTest, ABrokenOffCatalogGoesOnFromThePartsKept)
{
    static const char* const extraNames[] = {"Caudal_Entrada_1", "Caudal_Entrada_2",
                                             "Temperatura_Horno", "Presion_Linea_Norte",
                                             "Nivel_Tanque_Agua", "Velocidad_Cinta_3"};
    static int16_t extra[6] = {};
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(bridge.add(extraNames[i], extra[i]));
    const Catalog whole = readCatalog();
    const Reply first = exchange(request(CatalogRequest));
    ASSERT_GE(first.frames.size(), 4u) << "needs a catalog of several parts";
    const auto names = [](const Catalog& c) {
        std::vector<QString> n;
        for (const CatalogEntry& e : c.entries)
            n.push_back(e.name + QLatin1Char('/') + e.type_name() + e.access());
        return n;
    };
    for (const bool goesOn : {true, false}) {
        SCOPED_TRACE(goesOn ? "goes on" : "from the start");
        CatalogReader reader;
        ASSERT_TRUE(reader.add(first.frames[0]));
        EXPECT_FALSE(reader.add(first.frames[2])); // the second part was lost
        reader.resume();
        const int from = reader.resume_from();
        ASSERT_GT(from, 0);
        QByteArray at;
        at.append(char(from & 0xFF)).append(char(from >> 8));
        const Reply rest = exchange(goesOn ? request(CatalogRequest, at) : request(CatalogRequest));
        ASSERT_FALSE(rest.frames.empty());
        const QByteArray& p = rest.frames[0].payload;
        EXPECT_EQ(int(std::uint8_t(p[0]) | std::uint8_t(p[1]) << 8), goesOn ? from : 0);
        for (const Frame& f : rest.frames)
            EXPECT_TRUE(reader.add(f)) << int(f.type);
        ASSERT_TRUE(reader.complete());
        EXPECT_EQ(names(reader.catalog()), names(whole));
    }
    // Asked from the end (only the end frame was lost): just the end frame.
    QByteArray end;
    end.append(char(whole.entries.size() & 0xFF)).append(char(whole.entries.size() >> 8));
    const Reply last = exchange(request(CatalogRequest, end));
    ASSERT_EQ(last.frames.size(), 1u);
    EXPECT_EQ(last.frames[0].type, CatalogEnd);
}

// ---- Subscriptions ----

class BridgeSubscriptionTest : public BridgeFramesTest
{
protected:
    void SetUp() override
    {
        BridgeFramesTest::SetUp();
        arduino_double::clock_ms = 1000;
        catalog = readCatalog();
    }

    int place(const char* name) const
    {
        for (size_t i = 0; i < catalog.entries.size(); ++i)
            if (catalog.entries[i].name == QLatin1String(name))
                return int(i);
        ADD_FAILURE() << name;
        return -1;
    }
    std::vector<int> places(std::initializer_list<const char*> names) const
    {
        std::vector<int> out;
        for (const char* n : names)
            out.push_back(place(n));
        return out;
    }

    // The board's loop for `ms` milliseconds of its clock, 16 passes per millisecond (an idle
    // Uno makes more); the line drains between passes unless `stuck`. `each_ms` runs before every
    // millisecond.
    Reply run(int ms, const std::string& input = {}, bool stuck = false,
              const std::function<void()>& each_ms = {})
    {
        stream.feed(input);
        std::string out;
        for (int t = 0; t < ms; ++t) {
            if (each_ms)
                each_ms();
            for (int pass = 0; pass < 16; ++pass) {
                bridge.poll();
                if (!stuck)
                    out += stream.take();
            }
            ++arduino_double::clock_ms;
        }
        out += stream.output; // what went out; a stuck line keeps its buffer full
        stream.output.clear();
        EXPECT_EQ(stream.overruns, 0u);
        StreamSplitter splitter;
        Reply reply;
        for (auto& piece : splitter.feed(QByteArrayView(out.data(), qsizetype(out.size())))) {
            if (piece.kind == StreamSplitter::Piece::Kind::Frame)
                reply.frames.push_back(piece.frame);
            else if (piece.kind == StreamSplitter::Piece::Kind::Text)
                reply.text += piece.text.toStdString();
        }
        reply.damaged = splitter.damaged();
        return reply;
    }

    std::vector<Sample> samplesOf(const Reply& reply, const std::vector<int>& entries) const
    {
        std::vector<Sample> out;
        for (const Frame& f : reply.frames) {
            if (f.type != SubscriptionSample)
                continue;
            const std::optional<Sample> s = read_sample(f, catalog, entries);
            EXPECT_TRUE(s) << "a sample that does not fit the subscription";
            if (s)
                out.push_back(*s);
        }
        return out;
    }

    std::string subscribe(const std::vector<int>& entries, int period)
    {
        const std::optional<Frame> f = subscribe_frame(catalog, entries, period);
        EXPECT_TRUE(f);
        return f ? encode_frame(*f).toStdString() : std::string();
    }

    Catalog catalog;
};

TEST_F(BridgeSubscriptionTest, SamplesComeEveryPeriodStampedWithTheBoardsClock)
{
    const std::vector<int> entries = places({"X", "N", "@C1.Q", "D", "L", "R", "W", "S8"});
    const Reply first = run(1, subscribe(entries, 50));
    ASSERT_GE(first.frames.size(), 1u);
    const std::optional<SubscribeReply> ack = read_subscribe_ack(first.frames[0]);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->entries, 8);
    EXPECT_EQ(ack->period_ms, 50);

    // The values change every 7 ms; each sample holds what the variables held at its stamp.
    int step = 0;
    std::map<std::uint32_t, std::vector<double>> held;
    const Reply reply = run(1000, {}, false, [&] {
        ++step;
        if (step % 7 == 0) {
            x = !x;
            n = int16_t(n + 3);
            flags ^= 0x04;
            d -= 100000;
            lreal += 0.5;
            r = -r;
            w = uint16_t(w - 1);
            s8 = int8_t(s8 + 1);
        }
        held[arduino_double::clock_ms] = {double(x), double(n), double((flags >> 2) & 1),
                                          double(d), lreal,     double(r),
                                          double(w), double(s8)};
    });
    EXPECT_EQ(reply.damaged, 0);
    std::vector<Sample> samples = samplesOf(first, entries);
    const std::vector<Sample> more = samplesOf(reply, entries);
    samples.insert(samples.end(), more.begin(), more.end());
    ASSERT_EQ(samples.size(), 21u); // at 1000 ms, then every 50 ms up to 2000 ms
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].sequence, i);
        EXPECT_EQ(samples[i].board_ms, 1000 + 50 * i);
        EXPECT_EQ(samples[i].board_us, std::uint16_t((1000 + 50 * i) * 1000));
        if (i == 0)
            continue; // taken before the values started to move
        const std::vector<double>& want = held[samples[i].board_ms];
        ASSERT_EQ(samples[i].values.size(), want.size());
        for (size_t k = 0; k < want.size(); ++k) {
            EXPECT_DOUBLE_EQ(samples[i].values[k].value, want[k]) << "pen " << k << " at " << i;
            EXPECT_FALSE(samples[i].values[k].forced);
        }
    }
}

TEST_F(BridgeSubscriptionTest, AForcedEntrySamplesItsForcedValueAndFlag)
{
    const std::vector<int> entries = places({"N", "X"});
    ASSERT_EQ(
        run(1, encode_frame(*command_frame(ForceRequest, catalog, place("N"), "77")).toStdString())
            .frames.size(),
        1u);
    run(1, subscribe(entries, 20));
    const std::vector<Sample> samples = samplesOf(run(100), entries);
    ASSERT_GE(samples.size(), 4u);
    for (const Sample& s : samples) {
        EXPECT_EQ(s.values[0].value, 77.0);
        EXPECT_TRUE(s.values[0].forced);
        EXPECT_FALSE(s.values[1].forced);
    }
}

// Each forced bit belongs to its own pen, whatever slot holds the force and however often
// an entry is subscribed; a release clears only that entry's bits.
TEST_F(BridgeSubscriptionTest, ForcedBitsFollowEachPenThroughForcesAndReleases)
{
    const auto command = [&](FrameType type, const char* name, const char* value) {
        const std::optional<Frame> f = command_frame(type, catalog, place(name), value);
        EXPECT_TRUE(f);
        EXPECT_EQ(run(1, f ? encode_frame(*f).toStdString() : std::string()).frames.size(), 1u)
            << name;
    };
    command(ForceRequest, "W", "5"); // a slot before N's
    command(ForceRequest, "N", "77");
    command(ForceRequest, "D", "-9"); // forced but not subscribed
    const std::vector<int> entries = places({"X", "N", "W", "N", "R"});
    run(1, subscribe(entries, 20));
    const auto forcedOf = [&](const Sample& s) {
        std::vector<bool> out;
        for (const auto& v : s.values)
            out.push_back(v.forced);
        return out;
    };
    std::vector<Sample> samples = samplesOf(run(100), entries);
    ASSERT_GE(samples.size(), 4u);
    for (const Sample& s : samples) {
        EXPECT_EQ(forcedOf(s), (std::vector<bool>{false, true, true, true, false}));
        EXPECT_EQ(s.values[1].value, 77.0);
        EXPECT_EQ(s.values[3].value, 77.0);
    }
    command(UnforceRequest, "N", "");
    samples = samplesOf(run(100), entries);
    ASSERT_GE(samples.size(), 4u);
    for (const Sample& s : samples)
        EXPECT_EQ(forcedOf(s), (std::vector<bool>{false, false, true, false, false}));
}

// Samples go between the frames and lines of other replies, never inside one: a values
// reply and a text ENGALL come whole while the subscription runs on time.
TEST_F(BridgeSubscriptionTest, OtherRepliesGoOnBetweenSamples)
{
    stream.tx_capacity = 64; // the Uno's transmit buffer
    const std::string engall = engallText();
    const std::vector<int> entries = places({"D", "DW", "W"});
    run(1, subscribe(entries, 10));
    const Reply reply = run(200, encode_frame({ValuesRequest, {}}).toStdString() + "KIVO|ENGALL\n");
    EXPECT_EQ(reply.damaged, 0);
    EXPECT_EQ(reply.text, engall);
    ValuesReader values(catalog);
    for (const Frame& f : reply.frames)
        if (f.type != SubscriptionSample) {
            EXPECT_TRUE(values.add(f)) << int(f.type);
        }
    EXPECT_TRUE(values.complete());
    const std::vector<Sample> samples = samplesOf(reply, entries);
    ASSERT_GE(samples.size(), 18u);
    for (size_t i = 1; i < samples.size(); ++i) {
        EXPECT_EQ(std::uint8_t(samples[i].sequence - samples[i - 1].sequence), 1);
        EXPECT_EQ(samples[i].board_ms - samples[i - 1].board_ms, 10u);
    }
}

// A line that does not drain: the sample partly out finishes once it can, the sample times
// meanwhile are skipped (the sequence jumps), nothing piles up.
TEST_F(BridgeSubscriptionTest, ABusyLineSkipsSampleTimesInsteadOfQueueingThem)
{
    stream.tx_capacity = 64;
    const std::vector<int> entries = places({"D", "DW", "R", "@T1.ET", "N", "W", "X", "@C1.Q"});
    run(1, subscribe(entries, 10));
    const Reply stuck = run(100, {}, true); // ten sample times, room for one and a piece
    EXPECT_GT(stream.pending, 64u - 8u);    // full up to less than a piece
    stream.drain();
    const Reply after = run(50);
    std::vector<Sample> samples = samplesOf(stuck, entries);
    const std::vector<Sample> more = samplesOf(after, entries);
    samples.insert(samples.end(), more.begin(), more.end());
    EXPECT_EQ(stuck.damaged + after.damaged, 0);
    ASSERT_GE(samples.size(), 4u);
    EXPECT_LE(samples.size(), 9u);
    int missed = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        EXPECT_GT(samples[i].board_ms, samples[i - 1].board_ms);
        missed += missed_between(samples[i - 1].sequence, samples[i].sequence);
        // The sequence counts the board's sample times: the stamps agree with it.
        EXPECT_EQ(samples[i].board_ms - samples[i - 1].board_ms,
                  10u * std::uint8_t(samples[i].sequence - samples[i - 1].sequence));
    }
    EXPECT_GE(missed, 8);
}

// A loop held up (a long delay in the sketch's code): the sample times it missed are counted
// in the sequence, the late one is stamped when it was really taken, and the times go on from
// the grid; after a long hold-up they start again from then.
TEST_F(BridgeSubscriptionTest, AHeldUpLoopCountsTheSampleTimesItMissed)
{
    const std::vector<int> entries = places({"N"});
    const std::uint32_t c = arduino_double::clock_ms;
    std::vector<Sample> samples = samplesOf(run(1, subscribe(entries, 10)), entries);
    arduino_double::clock_ms += 35;
    for (const Sample& s : samplesOf(run(20), entries))
        samples.push_back(s);
    arduino_double::clock_ms += 1000;
    const std::uint32_t resumed = arduino_double::clock_ms;
    for (const Sample& s : samplesOf(run(25), entries))
        samples.push_back(s);
    ASSERT_EQ(samples.size(), 7u);
    const std::uint32_t stamps[] = {c, c + 36, c + 40, c + 50, resumed, resumed + 10, resumed + 20};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(samples[i].board_ms, stamps[i]) << i;
    EXPECT_EQ(missed_between(samples[0].sequence, samples[1].sequence), 2);
    EXPECT_EQ(missed_between(samples[1].sequence, samples[2].sequence), 0);
    EXPECT_GE(missed_between(samples[3].sequence, samples[4].sequence), 16);
}

TEST_F(BridgeSubscriptionTest, RefusedSubscriptionsSampleNothing)
{
    auto raw = [](int period, std::vector<int> entries) {
        QByteArray p;
        p.append(char(period & 0xFF)).append(char(period >> 8));
        for (int e : entries)
            p.append(char(e & 0xFF)).append(char(e >> 8));
        return p;
    };
    const int count = int(catalog.entries.size());
    struct Case
    {
        const char* what;
        FrameType type;
        QByteArray payload;
        const char* error;
    };
    const Case cases[] = {
        {"period below 10 ms", SubscribeRequest, raw(9, {0}), "BAD_VALUE"},
        {"no entry", SubscribeRequest, raw(50, {}), "BAD_VALUE"},
        {"nine entries", SubscribeRequest, raw(50, {0, 1, 2, 3, 4, 5, 6, 7, 8}), "BAD_VALUE"},
        {"an entry beyond the catalog", SubscribeRequest, raw(50, {0, count}), "UNKNOWN_VAR"},
        {"half an entry", SubscribeRequest, raw(50, {0}).left(3), "BAD_VALUE"},
        {"unsubscribe with a payload", UnsubscribeRequest, QByteArray(1, '\1'), "BAD_VALUE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reply reply = run(200, encode_frame({c.type, c.payload}).toStdString());
        ASSERT_EQ(reply.frames.size(), 1u);
        const std::optional<QString> error = read_subscribe_error(reply.frames[0]);
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, QLatin1String(c.error));
    }
}

TEST_F(BridgeSubscriptionTest, UnsubscribeAndHelloEndIt)
{
    const std::vector<int> entries = places({"N"});
    EXPECT_EQ(samplesOf(run(100, subscribe(entries, 25)), entries).size(), 4u);
    // The acknowledgement is the last frame: a sample due as it arrived may precede it.
    const Reply ended = run(100, encode_frame(unsubscribe_frame()).toStdString());
    ASSERT_FALSE(ended.frames.empty());
    EXPECT_LE(ended.frames.size(), 2u);
    const std::optional<SubscribeReply> ack = read_subscribe_ack(ended.frames.back());
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->entries, 0);
    EXPECT_TRUE(run(100).frames.empty());

    EXPECT_EQ(samplesOf(run(100, subscribe(entries, 25)), entries).size(), 4u);
    const Reply hello = run(100, "KIVO|HELLO\n");
    EXPECT_EQ(hello.text, "KIVO|HELLO|1|Uno\r\n");
    EXPECT_LE(hello.frames.size(), 1u);
    EXPECT_TRUE(run(100).frames.empty());
}

// ---- Changed-only values ----

// One changed-only exchange: the request acknowledging `acked` and naming `token`, read by the
// studio's reader against what the client holds.
struct Changes
{
    bool complete = false;
    bool whole = false;
    bool check_failed = false;
    int changed = 0;
    std::vector<RawValue> raw;
    std::vector<EntryValue> values;
};

class BridgeChangesTest : public BridgeFramesTest
{
protected:
    Changes changes(std::uint16_t acked, std::uint16_t token, const std::vector<RawValue>& base)
    {
        const Reply reply = exchange(encode_frame(changes_request(acked, token)).toStdString(), 400);
        EXPECT_EQ(reply.damaged, 0);
        EXPECT_EQ(reply.text, "");
        ChangesReader reader(catalog);
        reader.start(token, base);
        Changes c;
        for (const Frame& f : reply.frames)
            if (!reader.add(f))
                break;
        c.complete = reader.complete();
        c.whole = reader.whole();
        c.check_failed = reader.check_failed();
        c.changed = reader.changed();
        c.raw = reader.raw();
        c.values = reader.values();
        return c;
    }

    // A refresh as the link does it: acknowledges the last reply taken whole.
    Changes refresh()
    {
        Changes c = changes(acked, ++token, held);
        EXPECT_TRUE(c.complete);
        if (c.complete) {
            acked = token;
            held = c.raw;
        }
        return c;
    }

    // What a full values reply shows now.
    std::vector<EntryValue> truth() { return readValues(catalog); }

    int place(const char* name) const
    {
        for (size_t i = 0; i < catalog.entries.size(); ++i)
            if (catalog.entries[i].name == QLatin1String(name))
                return int(i);
        return -1;
    }

    static bool same(const std::vector<EntryValue>& a, const std::vector<EntryValue>& b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].value != b[i].value || a[i].forced != b[i].forced)
                return false;
        return true;
    }

    Catalog catalog;
    std::uint16_t acked = 0;
    std::uint16_t token = 100;
    std::vector<RawValue> held;
};

TEST_F(BridgeChangesTest, OnlyWhatChangedAfterWritesForcesAndUnforcesAndItAddsUpToAFullReply)
{
    catalog = readCatalog();
    const Changes first = refresh();
    EXPECT_TRUE(first.whole); // nothing acknowledged yet
    EXPECT_EQ(first.changed, 13);
    EXPECT_TRUE(same(first.values, truth()));
    EXPECT_EQ(refresh().changed, 0);

    struct Step
    {
        const char* what;
        std::function<void()> change;
        std::vector<const char*> changed;
    };
    const auto command = [&](FrameType type, const char* name, const QString& value) {
        const std::optional<Frame> f = command_frame(type, catalog, place(name), value);
        ASSERT_TRUE(f);
        ASSERT_EQ(exchange(encode_frame(*f).toStdString()).frames.size(), 1u);
    };
    const std::vector<Step> steps = {
        {"text write", [&] { exchange("KIVO|WRITE|N|77\n"); }, {"N"}},
        {"frame write", [&] { command(WriteRequest, "DW", "65536"); }, {"DW"}},
        {"force keeping the value", [&] { command(ForceRequest, "B8", "200"); }, {"B8"}},
        {"force of a BOOL", [&] { command(ForceRequest, "X", "1"); }, {"X"}},
        {"unforce", [&] { command(UnforceRequest, "B8", {}); }, {"B8"}},
        {"unforce restoring", [&] { command(UnforceRequest, "X", {}); }, {"X"}},
        {"the program",
         [&] {
             r = -1.75f;
             flags = 0;
             lreal = 1e300;
             s8 = 0;
         },
         {"R", "L", "S8", "@C1.Q"}},
        {"a change and back", [&] { exchange("KIVO|WRITE|W|1\nKIVO|WRITE|W|65535\n"); }, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const Changes c = refresh();
        EXPECT_FALSE(c.whole);
        EXPECT_EQ(c.changed, int(step.changed.size()));
        EXPECT_TRUE(same(c.values, truth()));
        for (const char* name : step.changed) {
            const int i = place(name);
            ASSERT_GE(i, 0) << name;
            EXPECT_EQ(c.values[size_t(i)].value, truth()[size_t(i)].value) << name;
        }
    }
    EXPECT_EQ(refresh().changed, 0);
    EXPECT_EQ(n, 77);
    EXPECT_FALSE(x); // the restore of the force
}

TEST_F(BridgeChangesTest, AReplyNotAcknowledgedOrAnUnknownTokenGetsEveryValue)
{
    catalog = readCatalog();
    refresh();
    const std::uint16_t before = acked;
    const std::vector<RawValue> kept = held;
    n = 5;
    // Answered, but lost on the way: the client still acknowledges the reply before it.
    EXPECT_FALSE(changes(before, 500, kept).whole);
    const Changes again = changes(before, 501, kept);
    EXPECT_TRUE(again.complete);
    EXPECT_TRUE(again.whole);
    EXPECT_TRUE(same(again.values, truth()));
    // A token the board never gave, or none: every value.
    EXPECT_TRUE(changes(4242, 502, kept).whole);
    EXPECT_TRUE(changes(0, 503, {}).whole);
    // Changes read against values the client does not hold are not taken.
    EXPECT_FALSE(changes(503, 504, {}).complete);
}

TEST_F(BridgeChangesTest, AChangeTheBoardsMemoryMissesIsCaughtByTheCheck)
{
    catalog = readCatalog();
    n = 0;
    refresh();
    // Bytes 00 00 and 01 E1 leave the board's 8-bit memory of N the same (1 x 31 + 225 = 256).
    n = int16_t(0xE101);
    const Changes c = changes(acked, ++token, held);
    EXPECT_FALSE(c.complete);
    EXPECT_TRUE(c.check_failed);
    // Asked again as the link does then: every value, N's included.
    const Changes whole = changes(0, ++token, {});
    EXPECT_TRUE(whole.whole);
    EXPECT_EQ(whole.values[size_t(place("N"))].value, QStringLiteral("-7935"));
}

TEST_F(BridgeChangesTest, ALargeRegistryNamesItsEntriesInTwoBytesAndSpreadsOverFrames)
{
    std::vector<int32_t> many(280);
    std::vector<std::string> names;
    names.reserve(many.size());
    for (size_t i = 0; i < many.size(); ++i) {
        names.push_back("V_" + std::to_string(i));
        many[i] = int32_t(i);
        ASSERT_TRUE(bridge.add(names.back().c_str(), many[i]));
    }
    stream.tx_capacity = 64;
    catalog = readCatalog();
    EXPECT_TRUE(refresh().whole);
    for (size_t i = 0; i < many.size(); i += 13)
        many[i] = -int32_t(i) - 1;
    const Changes c = refresh();
    EXPECT_FALSE(c.whole);
    EXPECT_EQ(c.changed, int((many.size() + 12) / 13));
    EXPECT_TRUE(same(c.values, truth()));
    EXPECT_EQ(refresh().changed, 0);
}


} // namespace

namespace {

QByteArray u32le(std::uint32_t v)
{
    QByteArray b;
    for (int k = 0; k < 4; ++k)
        b.append(static_cast<char>((v >> (8 * k)) & 0xFF));
    return b;
}

QByteArray pieceRequest(std::uint32_t offset, int count)
{
    return u32le(offset) + QByteArray(1, static_cast<char>(count));
}

std::vector<uint8_t> imageOf(const char* shape, size_t size)
{
    std::vector<uint8_t> image(size);
    unsigned seed = 11;
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        const std::string s = shape;
        if (s == "random")
            image[i] = static_cast<uint8_t>(seed >> 16);
        else if (s == "zeros")
            image[i] = 0;
        else if (s == "no zeros")
            image[i] = static_cast<uint8_t>(1 + i % 255);
        else // zeros where pieces start and end, and as the image's last byte
            image[i] = (i % 240 == 0 || i % 240 == 239 || i + 1 == size)
                           ? 0
                           : static_cast<uint8_t>(1 + (seed >> 16) % 255);
    }
    return image;
}

} // namespace

// Read-back frames are streamed from the image without a stage: wherever its zeros fall (none
// at all, nothing else, at the ends of a piece), the pieces put together are the image.
TEST_F(BridgeFramesTest, ImageFramesCarryTheImageBytesWhereverItsZerosAre)
{
    stream.tx_capacity = 64; // the Uno's transmit buffer
    for (const char* shape : {"random", "zeros", "no zeros", "edges"}) {
        SCOPED_TRACE(shape);
        const std::vector<uint8_t> image = imageOf(shape, 1001);
        bridge.setProjectImage(image.data(), uint32_t(image.size()), 3000000001u);

        const Reply info = exchange(request(ImageRequest));
        ASSERT_EQ(info.frames.size(), 1u);
        EXPECT_EQ(info.damaged, 0);
        EXPECT_EQ(info.frames[0].type, ImagePiece);
        EXPECT_EQ(info.frames[0].payload,
                  u32le(0xFFFFFFFFu) + QByteArray(1, '\1') + u32le(1001) + u32le(3000000001u) +
                      QByteArray("Uno"));

        std::string back;
        for (uint32_t offset = 0; offset < image.size();) {
            const Reply piece = exchange(request(ImageRequest, pieceRequest(offset, 240)));
            ASSERT_EQ(piece.frames.size(), 1u) << offset;
            EXPECT_EQ(piece.damaged, 0);
            EXPECT_EQ(piece.text, "");
            const Frame& f = piece.frames[0];
            ASSERT_EQ(f.type, ImagePiece);
            ASSERT_GT(f.payload.size(), 4);
            EXPECT_EQ(f.payload.left(4), u32le(offset));
            EXPECT_EQ(f.payload.size() - 4, std::min<qsizetype>(240, qsizetype(image.size()) - offset));
            back += f.payload.mid(4).toStdString();
            offset += uint32_t(f.payload.size() - 4);
        }
        EXPECT_EQ(back, std::string(image.begin(), image.end()));
    }
}

TEST_F(BridgeFramesTest, ImagePieceSizesAndRefusalsFollowTheTextForm)
{
    const std::vector<uint8_t> image = imageOf("random", 300);
    // Refused without an image, as PROJINFO and PROJREAD are.
    const QByteArray noImage = QByteArray("\x02\x09\xFF\xFF") + "NO_PROJECT_IMAGE";
    for (const QByteArray& payload : {QByteArray(), pieceRequest(0, 10)}) {
        const Reply r = exchange(request(ImageRequest, payload));
        ASSERT_EQ(r.frames.size(), 1u);
        EXPECT_EQ(r.frames[0], (Frame{ErrorReply, noImage}));
    }
    bridge.setProjectImage(image.data(), uint32_t(image.size()), 7);
    struct Case
    {
        QByteArray payload;
        int offset;
        int bytes; // -1: PROJECT_RANGE
    };
    const Case cases[] = {
        {pieceRequest(0, 1), 0, 1},
        {pieceRequest(10, 0), 10, 240},     // 0: as many as a piece holds
        {pieceRequest(10, 255), 10, 240},   // no more than a piece holds
        {pieceRequest(290, 240), 290, 10},  // cut to the image's end
        {pieceRequest(299, 1), 299, 1},
        {pieceRequest(300, 1), 0, -1},      // at the end
        {pieceRequest(0xFFFFFFF0u, 1), 0, -1},
        {u32le(5), 0, -1},                  // no count
        {pieceRequest(5, 1) + "x", 0, -1},  // too long
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.toHex().toStdString());
        const Reply r = exchange(request(ImageRequest, c.payload));
        ASSERT_EQ(r.frames.size(), 1u);
        if (c.bytes < 0) {
            EXPECT_EQ(r.frames[0],
                      (Frame{ErrorReply, QByteArray("\x02\x09\xFF\xFF") + "PROJECT_RANGE"}));
            continue;
        }
        EXPECT_EQ(r.frames[0].type, ImagePiece);
        EXPECT_EQ(r.frames[0].payload,
                  u32le(uint32_t(c.offset)) +
                      QByteArray(reinterpret_cast<const char*>(image.data()) + c.offset, c.bytes));
    }
    // A damaged request is not answered, and text lines are answered as before.
    std::string bad = request(ImageRequest, pieceRequest(0, 8));
    bad[3] = static_cast<char>(bad[3] ^ 0x10);
    EXPECT_TRUE(exchange(bad).frames.empty());
    const Reply mixed = exchange(request(ImageRequest, pieceRequest(0, 2)) + "KIVO|PROJREAD|1|2\n");
    ASSERT_EQ(mixed.frames.size(), 1u);
    EXPECT_EQ(mixed.frames[0].payload.mid(4), QByteArray(reinterpret_cast<const char*>(image.data()), 2));
    EXPECT_EQ(mixed.text, QStringLiteral("KIVO|PROJDATA|1|%1\r\n")
                              .arg(QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(image.data()) + 1, 2).toHex().toUpper()))
                              .toStdString());
}

namespace {

// Runtime blocks laid out as the generated sketch declares them.
struct BlockTimer
{
    bool IN : 1;
    bool Q : 1;
    bool EN : 1;
    bool TT : 1;
    bool DN : 1;
    bool last : 1;
    uint32_t ET;
    uint32_t PT;
    unsigned long t0;
};
struct BlockCounter
{
    bool Q : 1;
    bool DN : 1;
    bool last : 1;
    int32_t CV;
    int32_t PV;
};
struct BlockEdge
{
    bool last : 1;
    bool Q : 1;
};

// One bridge on its own line: text requests and frame requests, each answered in full.
struct BlockBoard
{
    TestStream stream;
    KivoHmiBridge bridge;

    std::string poll(const std::string& bytes)
    {
        stream.feed(bytes);
        std::string out;
        for (int quiet = 0, i = 0; quiet < 32 && i < 200000; ++i) {
            const size_t before = stream.output.size();
            bridge.poll();
            quiet = stream.input.empty() && stream.output.size() == before ? quiet + 1 : 0;
            out += stream.take();
        }
        return out;
    }

    std::vector<Frame> frames(std::uint8_t type)
    {
        StreamSplitter splitter;
        std::vector<Frame> out;
        const std::string bytes = poll(encode_frame({type, {}}).toStdString());
        for (auto& p : splitter.feed(QByteArrayView(bytes.data(), qsizetype(bytes.size()))))
            if (p.kind == StreamSplitter::Piece::Kind::Frame)
                out.push_back(p.frame);
        return out;
    }
};

// A registry of tags and runtime blocks of every kind, served twice: once with a row per
// entry and a name string each (as the bridge was given them before), once with the blocks
// as descriptors. Every line, every frame and every answer to a name is the same.
TEST(BridgeBlocks, DescriptorsServeWhatARowPerMemberServes)
{
    static BlockTimer timers[9];
    static BlockCounter counters[3];
    static BlockEdge edges[2];
    static bool outputs[2] = {true, false};
    static bool pins[2] = {false, true};
    static int16_t level = 0;
    static bool extra = false;
    for (int t = 0; t < 9; ++t) {
        timers[t] = BlockTimer{t % 2 == 0, t % 3 == 0, true, t % 4 == 0, t % 5 == 0, false,
                               uint32_t(1000 * t + 7), uint32_t(500 * t), 0};
    }
    for (int c = 0; c < 3; ++c)
        counters[c] = BlockCounter{c == 1, c == 2, true, -3 + c * 100000, 10 + c};
    edges[0] = BlockEdge{true, false};
    edges[1] = BlockEdge{false, true};

    using B = KivoHmiBridge;
    const uint8_t rw = B::WRITABLE | B::VISIBLE | B::FORCEABLE;
    // Rows: the tags, then each member with its own name.
    static std::vector<std::string> names;
    names = {"Y_1", "Y_2", "LEVEL"};
    std::vector<B::VarRef> rows = {KIVO_HMI_ENTRY(0, outputs[0], rw),
                                   KIVO_HMI_ENTRY(0, outputs[1], rw),
                                   KIVO_HMI_ENTRY(0, level, B::VISIBLE | B::FORCEABLE)};
    const char* const timer_members[] = {"Q", "DN", "TT", "EN", "IN"};
    const int timer_bits[] = {1, 4, 3, 2, 0};
    for (int t = 0; t < 9; ++t) {
        const std::string block = "@T" + std::to_string(t) + ".";
        for (int m = 0; m < 5; ++m) {
            names.push_back(block + timer_members[m]);
            rows.push_back(KIVO_HMI_BIT_ENTRY(0, timers[t], timer_bits[m], 0));
        }
        names.push_back(block + "ET");
        rows.push_back(KIVO_HMI_ENTRY(0, timers[t].ET, 0));
        names.push_back(block + "PT");
        rows.push_back(KIVO_HMI_ENTRY(0, timers[t].PT, 0));
    }
    for (int c = 0; c < 3; ++c) {
        const std::string block = "@C" + std::to_string(c) + ".";
        names.insert(names.end(), {block + "Q", block + "DN", block + "CV", block + "PV"});
        rows.push_back(KIVO_HMI_BIT_ENTRY(0, counters[c], 0, 0));
        rows.push_back(KIVO_HMI_BIT_ENTRY(0, counters[c], 1, 0));
        rows.push_back(KIVO_HMI_ENTRY(0, counters[c].CV, 0));
        rows.push_back(KIVO_HMI_ENTRY(0, counters[c].PV, 0));
    }
    for (int e = 0; e < 2; ++e) {
        names.push_back("@E" + std::to_string(e) + ".Q");
        rows.push_back(KIVO_HMI_BIT_ENTRY(0, edges[e], 1, 0));
    }
    for (int y = 0; y < 2; ++y) {
        names.push_back("@IO.Y_" + std::to_string(y + 1) + ".PIN_HIGH");
        rows.push_back(KIVO_HMI_ENTRY(0, pins[y], 0));
    }
    ASSERT_EQ(rows.size(), names.size());
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i].name = names[i].c_str();

    // Descriptors: the tags' rows (an output's name string starts with "@IO.", which its
    // pin read-back's block is named by), then one descriptor per block.
    static std::vector<std::string> block_names;
    block_names = {"@IO.Y_1", "@IO.Y_2"};
    for (int t = 0; t < 9; ++t)
        block_names.push_back("@T" + std::to_string(t));
    for (int c = 0; c < 3; ++c)
        block_names.push_back("@C" + std::to_string(c));
    for (int e = 0; e < 2; ++e)
        block_names.push_back("@E" + std::to_string(e));
    std::vector<B::VarRef> tags(rows.begin(), rows.begin() + 3);
    tags[0].name = block_names[0].c_str() + 4;
    tags[1].name = block_names[1].c_str() + 4;
    std::vector<B::Block> blocks;
    for (int t = 0; t < 9; ++t)
        blocks.push_back(KIVO_HMI_BLOCK(block_names[2 + t].c_str(), timers[t], KIVO_HMI_TIMER));
    for (int c = 0; c < 3; ++c)
        blocks.push_back(
            KIVO_HMI_BLOCK(block_names[11 + c].c_str(), counters[c], KIVO_HMI_COUNTER));
    for (int e = 0; e < 2; ++e)
        blocks.push_back(KIVO_HMI_BLOCK(block_names[14 + e].c_str(), edges[e], KIVO_HMI_EDGE));
    blocks.push_back(KIVO_HMI_BLOCK(block_names[0].c_str(), pins[0], KIVO_HMI_PIN));
    blocks.push_back(KIVO_HMI_BLOCK(block_names[1].c_str(), pins[1], KIVO_HMI_PIN));

    BlockBoard before, after;
    before.bridge.begin(before.stream, "B");
    before.bridge.setRegistry(rows.data(), uint16_t(rows.size()));
    after.bridge.begin(after.stream, "B");
    after.bridge.setRegistry(tags.data(), uint16_t(tags.size()), blocks.data(),
                             uint16_t(blocks.size()));
    // A RAM entry comes after the table's entries in both, blocks included.
    ASSERT_TRUE(before.bridge.add("EXTRA", extra));
    ASSERT_TRUE(after.bridge.add("EXTRA", extra));
    EXPECT_FALSE(after.bridge.add("@T3.ET", level)); // a block member's name is taken
    EXPECT_FALSE(after.bridge.add("@IO.Y_2.PIN_HIGH", level));
    EXPECT_TRUE(after.bridge.add("@T3.E", level));
    EXPECT_TRUE(before.bridge.add("@T3.E", level));
    ASSERT_EQ(after.bridge.count(), rows.size() + 2);
    ASSERT_EQ(after.bridge.count(), before.bridge.count());

    const std::string engall = before.poll("KIVO|ENGALL\n");
    EXPECT_EQ(after.poll("KIVO|ENGALL\n"), engall);
    for (const char* line :
         {"KIVO|ENG|@T4.ET|DWORD|NONE|4007|0|0\r\n", "KIVO|ENG|@T3.Q|BOOL|NONE|1|0|0\r\n",
          "KIVO|ENG|@T3.TT|BOOL|NONE|0|0|0\r\n", "KIVO|ENG|@C2.CV|DINT|NONE|199997|0|0\r\n",
          "KIVO|ENG|@E1.Q|BOOL|NONE|1|0|0\r\n", "KIVO|ENG|@IO.Y_2.PIN_HIGH|BOOL|NONE|1|0|0\r\n",
          "KIVO|ENG|Y_1|BOOL|RW|1|0|1\r\n", "KIVO|ENG|@T3.E|INT|RW|0|0|1\r\n"})
        EXPECT_NE(engall.find(line), std::string::npos) << line;
    EXPECT_EQ(after.poll("KIVO|LIST\n"), before.poll("KIVO|LIST\n"));

    // Every name, asked for from the last to the first (the search goes through the
    // registry a piece per call), and names that are almost a member's.
    std::string requests;
    for (size_t i = names.size(); i-- > 0;)
        requests += "KIVO|GET|" + names[i] + "\n";
    for (const char* r :
         {"KIVO|GET|@T3", "KIVO|GET|@T3.", "KIVO|GET|@T3.ETX", "KIVO|GET|@T3.et", "KIVO|GET|T3.ET",
          "KIVO|GET|@T9.Q", "KIVO|GET|@IO.Y_1", "KIVO|GET|@IO.Y_1.", "KIVO|GET|@IO.Y_1.PIN",
          "KIVO|GET|Y_1.PIN_HIGH", "KIVO|GET|@", "KIVO|GET|@T3.E", "KIVO|GET|EXTRA",
          "KIVO|WRITE|@T2.PT|9", "KIVO|FORCE|@C0.CV|3", "KIVO|UNFORCE|@E0.Q",
          "KIVO|WRITE|Y_2|1", "KIVO|FORCE|LEVEL|-4", "KIVO|GET|@T8.PT|junk"})
        requests += std::string(r) + "\n";
    // Both bridges serve the same variables: each starts from the same values.
    const std::string answers = before.poll(requests);
    EXPECT_EQ(outputs[1], true);
    EXPECT_EQ(level, -4);
    outputs[1] = false;
    level = 0;
    EXPECT_EQ(after.poll(requests), answers);
    EXPECT_NE(answers.find("KIVO|VAL|@IO.Y_1.PIN_HIGH|BOOL|0\r\n"), std::string::npos);
    EXPECT_NE(answers.find("KIVO|VAL|@T0.Q|BOOL|1\r\n"), std::string::npos);
    EXPECT_NE(answers.find("KIVO|WRITEACK|Y_2|BOOL|1\r\n"), std::string::npos);
    EXPECT_EQ(outputs[1], true);
    EXPECT_EQ(level, -4);

    // The frames: the catalog with its hash, then the values, byte for byte.
    const std::vector<Frame> catalog = before.frames(CatalogRequest);
    EXPECT_EQ(after.frames(CatalogRequest), catalog);
    CatalogReader reader;
    for (const Frame& f : catalog)
        EXPECT_TRUE(reader.add(f));
    ASSERT_TRUE(reader.complete());
    EXPECT_EQ(reader.catalog().entries.size(), rows.size() + 2);
    timers[5].ET = 123456;
    counters[0].DN = true;
    const std::vector<Frame> values = before.frames(ValuesRequest);
    EXPECT_GE(values.size(), 2u);
    EXPECT_EQ(after.frames(ValuesRequest), values);
}

} // namespace
