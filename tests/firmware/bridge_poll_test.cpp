// What one call of poll() does while replies stream: replies are the same bytes whatever the
// transmit room, and no call does two of the costly steps (the bridge built with its probe,
// which notes the steps each call took).

#define KIVO_HMI_MAX_VARS 80
#define KIVO_HMI_STREAM_REPLIES 1
#define KIVO_HMI_POLL_PROBE 1
// Pieces of a few characters, written as soon as there is room for one: the pieces of a line
// then start anywhere in it, as the transmit room of each call decides.
#define KIVO_HMI_TX_PIECE 7
#define KIVO_HMI_TX_CHUNK 1
#include "KIVO_HMI_Arduino.h"

#include "core/online/compact_catalog.h"
#include "core/online/compact_frame.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace kivo::compact;

namespace {

// More hidden entries in a row than LIST and GETALL pass over in one call.
const int HIDDEN = 40;
const uint32_t IMAGE_SIZE = 300;

struct Board
{
    Board()
    {
        for (uint32_t i = 0; i < IMAGE_SIZE; ++i)
            image[i] = static_cast<uint8_t>(i * 7 + 3);
        bridge.begin(stream, "T");
        bridge.setProjectImage(image, IMAGE_SIZE, 4294967295UL);
        names.reserve(HIDDEN);
        for (int i = 0; i < HIDDEN; ++i) {
            names.push_back("@H" + std::to_string(i));
            EXPECT_TRUE(bridge.add(names.back().c_str(), hidden[i], false, false, false));
        }
        EXPECT_TRUE(bridge.add("Big", big));
        EXPECT_TRUE(bridge.add("Min", min));
        EXPECT_TRUE(bridge.add("W", w));
        EXPECT_TRUE(bridge.add("R", r));
        EXPECT_TRUE(bridge.add("X", x));
    }

    // Polls until the reply is out (the line drains the transmit buffer after every call).
    std::string run(const std::string& input, size_t room)
    {
        stream.tx_capacity = room;
        stream.feed(input);
        std::string out;
        for (int quiet = 0, i = 0; quiet < 40 && i < 20000; ++i) {
            bridge.poll();
            EXPECT_EQ(stream.overruns, 0u);
            const std::string piece = stream.take();
            out += piece;
            quiet = piece.empty() && stream.input.empty() ? quiet + 1 : 0;
        }
        return out;
    }

    std::vector<std::string> names; // the hidden entries' names live as long as the bridge
    bool hidden[HIDDEN] = {};
    uint32_t big = 4294967295UL;
    int32_t min = -2147483647L - 1;
    uint16_t w = 65535;
    float r = 1.5f;
    bool x = true;
    uint8_t image[IMAGE_SIZE];
    TestStream stream;
    KivoHmiBridge bridge;
};

std::string hex_of_image(uint32_t offset, uint32_t count)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint32_t i = offset; i < offset + count; ++i) {
        const uint8_t b = static_cast<uint8_t>(i * 7 + 3);
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

TEST(BridgePollTest, RepliesAreTheSameBytesAtAnyTransmitRoom)
{
    std::string eng;
    for (int i = 0; i < HIDDEN; ++i)
        eng += "KIVO|ENG|@H" + std::to_string(i) + "|BOOL|NONE|0|0|0\r\n";
    eng += "KIVO|ENG|Big|DWORD|RW|4294967295|0|1\r\nKIVO|ENG|Min|DINT|RW|-2147483648|0|1\r\n"
           "KIVO|ENG|W|WORD|RW|65535|0|1\r\nKIVO|ENG|R|REAL|RW|1.500000|0|1\r\n"
           "KIVO|ENG|X|BOOL|RW|1|0|1\r\nKIVO|ENDENG\r\n";
    const struct
    {
        const char* request;
        std::string reply;
    } cases[] = {
        {"KIVO|CAPS",
         "KIVO|CAPS|ENGALL,WRITE,FORCE,UNFORCE,PROJECT_READ,FRAMES,SUBSCRIBE\r\n"},
        {"KIVO|LIST",
         "KIVO|VAR|Big|DWORD|RW|4294967295\r\nKIVO|VAR|Min|DINT|RW|-2147483648\r\n"
         "KIVO|VAR|W|WORD|RW|65535\r\nKIVO|VAR|R|REAL|RW|1.500000\r\nKIVO|VAR|X|BOOL|RW|1\r\n"
         "KIVO|END\r\n"},
        {"KIVO|GETALL",
         "KIVO|VAL|Big|DWORD|4294967295\r\nKIVO|VAL|Min|DINT|-2147483648\r\n"
         "KIVO|VAL|W|WORD|65535\r\nKIVO|VAL|R|REAL|1.500000\r\nKIVO|VAL|X|BOOL|1\r\nKIVO|END\r\n"},
        {"KIVO|ENGALL", eng},
        {"KIVO|PROJINFO", "KIVO|PROJINFO|1|300|4294967295|T\r\n"},
        {"KIVO|PROJREAD|0|40", "KIVO|PROJDATA|0|" + hex_of_image(0, 40) + "\r\n"},
        {"KIVO|PROJREAD|270|40", "KIVO|PROJDATA|270|" + hex_of_image(270, 30) + "\r\n"},
        {"KIVO|FORCE|Min|-1000000000", "KIVO|FORCEACK|Min|DINT|-1000000000\r\n"},
        {"KIVO|WRITE|Big|1000000000", "KIVO|WRITEACK|Big|DWORD|1000000000\r\n"},
    };
    for (const size_t room : {1, 2, 3, 4, 5, 6, 64}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.request) + " with room " + std::to_string(room));
            Board board;
            EXPECT_EQ(board.run(std::string(c.request) + "\n", room), c.reply);
        }
    }
}

// Every digit count of the 32-bit range, and both ends of it, split over pieces anywhere.
TEST(BridgePollTest, NumbersKeepEveryDigit)
{
    const uint32_t values[] = {0,         9,          10,         99,        100,
                               65535,     65536,      99999,      100000,    1000000,
                               9999999,   10000000,   123456789,  999999999, 1000000000,
                               2147483647UL, 3000000001UL, 4294967294UL, 4294967295UL};
    for (const uint32_t v : values) {
        for (const size_t room : {1, 3, 4, 6, 64}) {
            SCOPED_TRACE(std::to_string(v) + " with room " + std::to_string(room));
            Board board;
            board.big = v;
            EXPECT_EQ(board.run("KIVO|GET|Big\n", room),
                      "KIVO|VAL|Big|DWORD|" + std::to_string(v) + "\r\n");
            board.min = -static_cast<int32_t>(v / 2) - 1;
            EXPECT_EQ(board.run("KIVO|GET|Min\n", room),
                      "KIVO|VAL|Min|DINT|" + std::to_string(board.min) + "\r\n");
        }
    }
}

// The costly steps, and those that may share a call with none of them.
const uint16_t OUTPUT_STEPS = KivoHmiBridge::PS_VALUE_TEXT | KivoHmiBridge::PS_LINE_PIECE |
                   KivoHmiBridge::PS_FRAME_BUILD | KivoHmiBridge::PS_CHANGES |
                   KivoHmiBridge::PS_FRAME_SEAL | KivoHmiBridge::PS_FRAME_PIECE |
                   KivoHmiBridge::PS_IMAGE | KivoHmiBridge::PS_SAMPLE_TAKE |
                   KivoHmiBridge::PS_SAMPLE_SEAL | KivoHmiBridge::PS_SAMPLE_PIECE;
const uint16_t SAMPLE_STEPS = KivoHmiBridge::PS_SAMPLE_TAKE | KivoHmiBridge::PS_SAMPLE_SEAL |
                              KivoHmiBridge::PS_SAMPLE_PIECE;
const uint16_t AGAIN = KivoHmiBridge::PS_AGAIN;

// What is wrong with one call's steps; empty when nothing is.
std::string step_fault(uint16_t s)
{
    const auto has = [s](uint16_t bits) { return (s & bits) != 0; };
    const auto count = [s](uint16_t bits) {
        int n = 0;
        for (uint16_t b = 1; b; b = static_cast<uint16_t>(b << 1))
            n += (s & bits & b) ? 1 : 0;
        return n;
    };
    if (has(KivoHmiBridge::PS_INPUT) && has(OUTPUT_STEPS))
        return "input taken and a reply's step done";
    if (count(OUTPUT_STEPS) > 1)
        return "two output steps";
    // After a reply's end was noticed (nothing else done) a sample may go on.
    if (has(SAMPLE_STEPS) && (s & ~(SAMPLE_STEPS | AGAIN)) != 0)
        return "a sample's step beside other work";
    if (has(KivoHmiBridge::PS_VALUE_TEXT | KivoHmiBridge::PS_LINE_PIECE) &&
        has(KivoHmiBridge::PS_LINE_OPEN | KivoHmiBridge::PS_REQUEST | KivoHmiBridge::PS_SEARCH))
        return "a line's text beside its opening or a request";
    if (has(KivoHmiBridge::PS_SEARCH) && has(KivoHmiBridge::PS_REQUEST))
        return "a name searched and a request handled";
    if (has(KivoHmiBridge::PS_FRAME_IN) && !has(KivoHmiBridge::PS_INPUT))
        return "a frame closed without input";
    return {};
}

std::string frame(uint8_t type, const QByteArray& payload = {})
{
    return encode_frame({type, payload}).toStdString();
}

QByteArray le16(uint16_t v)
{
    return QByteArray(1, char(v & 0xFF)) + QByteArray(1, char(v >> 8));
}

// A client that mixes text requests and frames, sent at random calls, with a
// transmit room that changes from call to call and a subscription sampling all along.
TEST(BridgePollTest, NoCallTakesInputAndWritesOrDoesTwoCostlySteps)
{
    const uint16_t big = HIDDEN, x = HIDDEN + 4;
    const std::vector<std::string> requests = {
        "KIVO|HELLO\n",
        frame(SubscribeRequest, le16(10) + le16(big) + le16(x) + le16(3)),
        "KIVO|ENGALL\n",
        frame(CatalogRequest),
        "KIVO|LIST\n",
        frame(ValuesRequest),
        "KIVO|WRITE|W|12345\n",
        frame(ChangesRequest, le16(0) + le16(7)),
        "KIVO|GET|X\n",
        frame(ForceRequest, le16(x) + QByteArray(1, '\0')),
        "KIVO|PROJREAD|0|40\n",
        frame(ImageRequest, QByteArray(4, '\0') + QByteArray(1, char(200))),
        frame(ChangesRequest, le16(7) + le16(8)),
        "KIVO|GETALL\n",
        "KIVO|FORCES\n",
        frame(UnsubscribeRequest),
        "KIVO|PROJINFO\n",
    };
    std::mt19937 random(32);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        Board board;
        arduino_double::clock_ms = 1000;
        uint16_t seen = 0;
        size_t next = 0, written = 0;
        for (int call = 0; call < 60000 && (next < requests.size() || call % 4000); ++call) {
            // Now and then a burst: requests that wait behind a reply are handled later,
            // in calls that take no input.
            if (random() % 200 == 0)
                for (uint32_t n = 1 + random() % 3; n && next < requests.size(); --n)
                    board.stream.feed(requests[next++]);
            if (call % 3 == 0)
                ++arduino_double::clock_ms; // the loop's passes take time: samples fall due often
            board.stream.tx_capacity = 8 + random() % 57;
            board.bridge.poll();
            ASSERT_EQ(board.stream.overruns, 0u);
            const uint16_t steps = board.bridge.probeSteps();
            ASSERT_EQ(step_fault(steps), "") << "steps 0x" << std::hex << steps << " in call " << std::dec << call;
            seen = static_cast<uint16_t>(seen | steps);
            written += board.stream.take().size();
        }
        EXPECT_EQ(next, requests.size());
        EXPECT_GT(written, 2000u);
        // Each step was taken in the session: the probe sees them all.
        EXPECT_EQ(seen & 0x7FFF, 0x7FFF) << std::hex << seen;
    }
}

} // namespace
