// The Modbus RTU slave header on the host, against the Arduino double: requests as bytes on
// a test stream, time as the double's clock, replies checked byte for byte.

#include "Arduino.h"
#include "KIVO_Modbus.h"

#include "modbus_test_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

bool coil_a = false, coil_b = true, coil_c = false, input_a = true;
int16_t level = -2;
uint16_t setpoint = 500;
int32_t total = 0x12345678;
float ratio = 1.5f;
int32_t preset = 7;

// Coils 0–2, discrete input 0, input register 0 (level), holding 0 (setpoint), 1–2 (total,
// read only), 4–5 (ratio), nothing at 3.
const KivoModbusEntry MAP[] = {
    {0, KIVO_MB_COIL, KIVO_MB_BOOL, 1, KIVO_MB_WRITABLE, KIVO_MB_NO_HOLD, &coil_a},
    {1, KIVO_MB_COIL, KIVO_MB_BOOL, 1, KIVO_MB_WRITABLE, KIVO_MB_NO_HOLD, &coil_b},
    {2, KIVO_MB_COIL, KIVO_MB_BOOL, 1, 0, KIVO_MB_NO_HOLD, &coil_c},
    {0, KIVO_MB_DISCRETE_INPUT, KIVO_MB_BOOL, 1, 0, KIVO_MB_NO_HOLD, &input_a},
    {0, KIVO_MB_INPUT_REGISTER, KIVO_MB_I16, 1, 0, KIVO_MB_NO_HOLD, &level},
    {1000, KIVO_MB_INPUT_REGISTER, KIVO_MB_32, 2, 0, KIVO_MB_NO_HOLD, &preset},
    {0, KIVO_MB_HOLDING_REGISTER, KIVO_MB_U16, 1, KIVO_MB_WRITABLE, KIVO_MB_NO_HOLD, &setpoint},
    {1, KIVO_MB_HOLDING_REGISTER, KIVO_MB_32, 2, 0, KIVO_MB_NO_HOLD, &total},
    {4, KIVO_MB_HOLDING_REGISTER, KIVO_MB_F32, 2, KIVO_MB_WRITABLE, KIVO_MB_NO_HOLD, &ratio},
};
const uint16_t ENTRIES = sizeof MAP / sizeof MAP[0];
const int DE_PIN = 9;

class ModbusSlave : public ::testing::Test
{
protected:
    void SetUp() override
    {
        coil_a = false, coil_b = true, coil_c = false, input_a = true;
        level = -2, setpoint = 500, total = 0x12345678, ratio = 1.5f, preset = 7;
        arduino_double::clock_ms = 0;
        arduino_double::clock_us = 0;
        port.tx_capacity = 64;
        slave.begin(port, 17, 115200, DE_PIN, MAP, ENTRIES, false);
    }

    void advance_us(uint32_t us)
    {
        const uint32_t t = arduino_double::clock_us + us;
        arduino_double::clock_ms += t / 1000;
        arduino_double::clock_us = t % 1000;
    }

    // Polls every 100 us for `us`, draining the line between polls.
    void run_us(uint32_t us)
    {
        for (uint32_t t = 0; t < us; t += 100) {
            slave.poll();
            advance_us(100);
            port.drain();
        }
    }

    // One request, then time enough for the silence, the work and the reply.
    std::string ask(const std::string& frame)
    {
        port.feed(frame);
        run_us(20000);
        return port.take();
    }

    TestStream port;
    KivoModbusSlave slave;
};

TEST_F(ModbusSlave, AnswersEachFunctionAndRefusesWhatIsWrong)
{
    struct Case
    {
        const char* what;
        std::vector<int> request; // after the unit id, without the CRC
        std::vector<int> reply;
    };
    const Case cases[] = {
        {"coils 0-2", {1, 0, 0, 0, 3}, {1, 1, 0x02}},
        {"discrete input", {2, 0, 0, 0, 1}, {2, 1, 0x01}},
        {"input register, signed", {4, 0, 0, 0, 1}, {4, 2, 0xFF, 0xFE}},
        {"preset, high word first", {4, 0x03, 0xE8, 0, 2}, {4, 4, 0, 0, 0, 7}},
        {"holding 0-2", {3, 0, 0, 0, 3}, {3, 6, 0x01, 0xF4, 0x12, 0x34, 0x56, 0x78}},
        {"the low half of total", {3, 0, 2, 0, 1}, {3, 2, 0x56, 0x78}},
        {"ratio as IEEE float", {3, 0, 4, 0, 2}, {3, 4, 0x3F, 0xC0, 0, 0}},
        {"unknown function", {7}, {0x87, 1}},
        {"quantity 0", {3, 0, 0, 0, 0}, {0x83, 3}},
        {"126 registers", {3, 0, 0, 0, 126}, {0x83, 3}},
        {"2001 coils", {1, 0, 0, 0x07, 0xD1}, {0x81, 3}},
        {"a gap at 3", {3, 0, 2, 0, 2}, {0x83, 2}},
        {"past the last coil", {1, 0, 1, 0, 3}, {0x81, 2}},
        {"a request that runs off the table", {3, 0xFF, 0xFF, 0, 2}, {0x83, 2}},
        {"coil value 0x1234", {5, 0, 0, 0x12, 0x34}, {0x85, 3}},
        {"read-only coil", {5, 0, 2, 0xFF, 0}, {0x85, 2}},
        {"read-only register", {6, 0, 1, 0, 1}, {0x86, 2}},
        {"byte count mismatch", {16, 0, 4, 0, 2, 3, 0, 0, 0, 0}, {0x90, 3}},
        {"write over the gap", {16, 0, 0, 0, 4, 8, 0, 1, 0, 2, 0, 3, 0, 4}, {0x90, 2}},
        {"short read", {3, 0, 0}, {0x83, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> request{17};
        request.insert(request.end(), c.request.begin(), c.request.end());
        std::vector<int> reply{17};
        reply.insert(reply.end(), c.reply.begin(), c.reply.end());
        EXPECT_EQ(hex(ask(framed(request))), hex(framed(reply)));
    }
    // Refused writes left everything as it was.
    EXPECT_EQ(setpoint, 500);
    EXPECT_FALSE(coil_c);
}

TEST_F(ModbusSlave, WritesTakeWholeValuesAndEchoTheRequest)
{
    EXPECT_EQ(hex(ask(framed({17, 5, 0, 0, 0xFF, 0}))), hex(framed({17, 5, 0, 0, 0xFF, 0})));
    EXPECT_TRUE(coil_a);
    EXPECT_EQ(hex(ask(framed({17, 15, 0, 0, 0, 2, 1, 0x02}))), hex(framed({17, 15, 0, 0, 0, 2})));
    EXPECT_FALSE(coil_a);
    EXPECT_TRUE(coil_b);
    EXPECT_EQ(hex(ask(framed({17, 6, 0, 0, 0x30, 0x39}))), hex(framed({17, 6, 0, 0, 0x30, 0x39})));
    EXPECT_EQ(setpoint, 12345);
    // 42.25f = 0x42290000, high word first.
    EXPECT_EQ(hex(ask(framed({17, 16, 0, 4, 0, 2, 4, 0x42, 0x29, 0, 0}))),
              hex(framed({17, 16, 0, 4, 0, 2})));
    EXPECT_FLOAT_EQ(ratio, 42.25f);
    // Half a value: the other half stays.
    EXPECT_EQ(hex(ask(framed({17, 6, 0, 5, 0x00, 0x01}))), hex(framed({17, 6, 0, 5, 0, 1})));
    EXPECT_EQ(hex(ask(framed({17, 3, 0, 4, 0, 2}))), hex(framed({17, 3, 4, 0x42, 0x29, 0, 1})));
}

TEST_F(ModbusSlave, TheLowWordFirstWhenTheProjectSaysSo)
{
    slave.begin(port, 17, 115200, -1, MAP, ENTRIES, true);
    EXPECT_EQ(hex(ask(framed({17, 3, 0, 1, 0, 2}))), hex(framed({17, 3, 4, 0x56, 0x78, 0x12, 0x34})));
    ask(framed({17, 16, 0, 4, 0, 2, 4, 0, 0, 0x42, 0x29}));
    EXPECT_FLOAT_EQ(ratio, 42.25f);
}

TEST_F(ModbusSlave, OnlyOurUnitAnswersAndBroadcastWritesSilently)
{
    EXPECT_EQ(ask(framed({18, 3, 0, 0, 0, 1})), "");
    EXPECT_EQ(ask(framed({0, 6, 0, 0, 0, 99})), "");
    EXPECT_EQ(setpoint, 99);
    EXPECT_EQ(ask(framed({0, 3, 0, 0, 0, 1})), ""); // a read is never broadcast
    EXPECT_EQ(ask(framed({0, 6, 0, 1, 0, 1})), ""); // nor an exception
    EXPECT_EQ(hex(ask(framed({17, 3, 0, 0, 0, 1}))), hex(framed({17, 3, 2, 0, 99})));
}

TEST_F(ModbusSlave, AFrameEndsOnlyAfterThreeAndAHalfCharactersOfSilence)
{
    const std::string request = framed({17, 3, 0, 0, 0, 1});
    const std::string reply = framed({17, 3, 2, 0x01, 0xF4});
    // Split with a pause shorter than 1750 us: one frame.
    port.feed(request.substr(0, 3));
    run_us(1500);
    EXPECT_EQ(port.take(), "");
    EXPECT_EQ(hex(ask(request.substr(3))), hex(reply));
    // A longer pause ends the frame: two broken frames, no reply, both counted.
    port.feed(request.substr(0, 3));
    run_us(2000);
    EXPECT_EQ(ask(request.substr(3)), "");
    EXPECT_EQ(slave.dropped(), 2);
    // A bad CRC is dropped too, and the next good frame is answered.
    std::string bad = request;
    bad[2] ^= 1;
    EXPECT_EQ(ask(bad), "");
    EXPECT_EQ(hex(ask(request)), hex(reply));

    // At 9600 baud the silence is 3.5 characters of 11 bits: 4011 us.
    slave.begin(port, 17, 9600, -1, MAP, ENTRIES, false);
    port.feed(request.substr(0, 3));
    run_us(3000);
    EXPECT_EQ(hex(ask(request.substr(3))), hex(reply));
}

TEST_F(ModbusSlave, RepliesStreamAsTheLineTakesThemWithTheDirectionPinAround)
{
    EXPECT_EQ(arduino_double::pin_mode[DE_PIN], OUTPUT);
    EXPECT_EQ(arduino_double::pin_level[DE_PIN], LOW);
    port.tx_capacity = 3; // the line takes three bytes between two polls
    slave.begin(port, 17, 115200, DE_PIN, MAP, ENTRIES, false);
    port.feed(framed({17, 3, 0, 0, 0, 3}));
    std::string got;
    bool high_seen = false;
    bool changed = false;
    for (int i = 0; i < 400; ++i) {
        slave.poll();
        EXPECT_EQ(port.overruns, 0u);
        if (!port.output.empty())
            high_seen = high_seen || arduino_double::pin_level[DE_PIN] == HIGH;
        // total changes after its first byte went out: the reply keeps the value it began.
        if (!changed && got.size() + port.output.size() > 5) {
            total = -1;
            changed = true;
        }
        got += port.take();
        advance_us(100);
    }
    EXPECT_TRUE(high_seen);
    EXPECT_EQ(hex(got), hex(framed({17, 3, 6, 0x01, 0xF4, 0x12, 0x34, 0x56, 0x78})));
    EXPECT_EQ(arduino_double::pin_level[DE_PIN], LOW);

    // The pin stays high until the line has sent the last byte.
    port.tx_capacity = 64;
    slave.begin(port, 17, 115200, DE_PIN, MAP, ENTRIES, false);
    port.feed(framed({17, 3, 0, 0, 0, 1}));
    for (int i = 0; i < 100; ++i) {
        slave.poll();
        advance_us(100);
    }
    EXPECT_EQ(port.output.size(), 7u);
    EXPECT_EQ(arduino_double::pin_level[DE_PIN], HIGH);
    port.drain();
    slave.poll();
    EXPECT_EQ(arduino_double::pin_level[DE_PIN], LOW);
}

} // namespace
