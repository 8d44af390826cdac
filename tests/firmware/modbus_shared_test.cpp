// One port shared by the engineering link and the Modbus slave (KivoModbusShared), on the
// host against the Arduino double: which side receives which bytes, and the real bridge and
// slave answering through it on one stream.

#define KIVO_HMI_STREAM_REPLIES 1
#include "KIVO_HMI_Arduino.h"
#include "KIVO_Modbus.h"

#include "core/online/compact_frame.h"

#include "modbus_test_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void advance_us(uint32_t us)
{
    const uint32_t t = arduino_double::clock_us + us;
    arduino_double::clock_ms += t / 1000;
    arduino_double::clock_us = t % 1000;
}

// Bytes that arrive one every 100 us (about 115200 baud), then a silence.
struct Burst
{
    std::string data;
    uint32_t silence_us;
};

struct RoutingCase
{
    const char* what;
    int unit;
    std::vector<Burst> bursts;
    std::string link;   // what the link side reads
    std::string modbus; // what the slave side reads
};

// Reads both sides every 100 us as the bridge (peek, then read) and the slave do.
void route(KivoModbusShared& mux, TestStream& port, const std::vector<Burst>& bursts,
           std::string& link, std::string& modbus)
{
    const auto poll = [&] {
        for (int n = 0; n < 64 && mux.link.available() > 0; ++n) {
            const int c = mux.link.peek();
            EXPECT_EQ(mux.link.read(), c);
            link.push_back(static_cast<char>(c));
        }
        for (int n = 0; n < 64 && mux.modbus.available() > 0; ++n)
            modbus.push_back(static_cast<char>(mux.modbus.read()));
        advance_us(100);
    };
    for (const Burst& b : bursts) {
        for (char c : b.data) {
            port.feed(std::string(1, c));
            poll();
        }
        for (uint32_t t = 0; t < b.silence_us; t += 100)
            poll();
    }
    EXPECT_TRUE(port.input.empty()) << "left in the port: " << hex(std::string(port.input.begin(), port.input.end()));
}

TEST(ModbusShared, RoutesEachBurstToItsSide)
{
    const std::string read = framed({17, 3, 0, 0, 0, 10});
    // A write whose values hold a 0x00 and a '\n': still the slave's.
    const std::string write = framed({17, 6, 0, 10, 0, 0});
    const std::string other = framed({5, 3, 0, 0, 0, 1});
    const std::string broadcast = framed({0, 6, 0, 1, 0, 5});
    // A compact frame whose first COBS code is 17: it follows its opening 0x00.
    const std::string compact = bytes({0, 17, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0});
    const RoutingCase cases[] = {
        {"a line", 17, {{"KIVO|HELLO\n", 0}}, "KIVO|HELLO\n", ""},
        {"a request", 17, {{read, 2000}}, "", read},
        {"a line, then a request at once", 17, {{"KIVO|CAPS\r\n", 0}, {read, 2000}},
         "KIVO|CAPS\r\n", read},
        {"a request, then a line after the silence", 17, {{read, 2000}, {"KIVO|CAPS\n", 0}},
         "KIVO|CAPS\n", read},
        {"a line too soon after a request is still the request's", 17,
         {{read, 500}, {"KIVO|CAPS\n", 2000}}, "", read + "KIVO|CAPS\n"},
        {"a request holding 0x00 and '\\n', then a line", 17, {{write, 2000}, {"KIVO|X\n", 0}},
         "KIVO|X\n", write},
        {"a compact frame whose code is the unit id, then a request", 17,
         {{compact, 0}, {read, 2000}}, compact, read},
        {"two requests back to back", 17, {{read, 2000}, {write, 2000}}, "", read + write},
        {"a request for another unit reaches nobody", 17, {{other, 2000}, {"KIVO|HELLO\n", 0}},
         "KIVO|HELLO\n", ""},
        {"a broadcast opens a compact frame; its tail reaches nobody", 17, {{broadcast, 2000}},
         bytes({0, 6, 0}), ""},
        {"the sketch's own line is nobody's without sketch input", 17, {{"hello\n", 2000}}, "",
         ""},
        {"a request after a line left unfinished and silent", 17,
         {{"KIVO|GE", 600000}, {read, 2000}}, "KIVO|GE", read},
        {"an unfinished line that is not yet silent goes on", 17,
         {{"KIVO|GE", 100000}, {read, 2000}}, "KIVO|GE" + read, ""},
        {"a line typed by hand holding the unit id", 'a',
         {{"KIVO|", 200000}, {"G", 200000}, {"a", 200000}, {"\n", 0}}, "KIVO|Ga\n", ""},
    };
    for (const RoutingCase& c : cases) {
        SCOPED_TRACE(c.what);
        arduino_double::clock_ms = 1000;
        arduino_double::clock_us = 0;
        TestStream port;
        KivoModbusShared mux;
        mux.begin(port, static_cast<uint8_t>(c.unit), 115200);
        std::string link, modbus;
        route(mux, port, c.bursts, link, modbus);
        EXPECT_EQ(hex(link), hex(c.link));
        EXPECT_EQ(hex(modbus), hex(c.modbus));
    }
}

TEST(ModbusShared, WritesOfBothSidesGoStraightToThePort)
{
    TestStream port;
    port.tx_capacity = 40;
    KivoModbusShared mux;
    mux.begin(port, 1, 115200);
    port.pending = 10;
    EXPECT_EQ(mux.link.availableForWrite(), 30);
    EXPECT_EQ(mux.modbus.availableForWrite(), 30);
    mux.link.write('L');
    mux.modbus.write('M');
    mux.link.print("ok");
    EXPECT_EQ(port.output, "LMok");
}

// The bridge and the slave on one stream through the demultiplexer, as a generated sketch
// has them: a KIVO session, Modbus traffic, then the session again.
TEST(ModbusShared, TheBridgeAndTheSlaveAnswerOnOnePort)
{
    arduino_double::clock_ms = 1000;
    arduino_double::clock_us = 0;
    TestStream port;
    port.tx_capacity = 64;
    KivoModbusShared mux;
    KivoHmiBridge bridge;
    KivoModbusSlave slave;
    static uint16_t setpoint = 1234;
    static const KivoModbusEntry MAP[] = {
        {0, KIVO_MB_HOLDING_REGISTER, KIVO_MB_U16, 1, KIVO_MB_WRITABLE, KIVO_MB_NO_HOLD, &setpoint},
    };
    mux.begin(port, 9, 115200);
    bridge.begin(mux.link, "P");
    ASSERT_TRUE(bridge.add("SP", setpoint));
    slave.begin(mux.modbus, 9, 115200, -1, MAP, 1, false);

    const auto ask = [&](const std::string& request) {
        port.feed(request);
        for (int t = 0; t < 300; ++t) { // 30 ms
            bridge.poll();
            slave.poll();
            advance_us(100);
            port.drain();
        }
        return port.take();
    };

    EXPECT_EQ(ask("KIVO|HELLO\n"), "KIVO|HELLO|1|P\r\n");
    EXPECT_EQ(hex(ask(framed({9, 3, 0, 0, 0, 1}))), hex(framed({9, 3, 2, 0x04, 0xD2})));
    EXPECT_EQ(hex(ask(framed({9, 6, 0, 0, 0x00, 0x0A}))), hex(framed({9, 6, 0, 0, 0x00, 0x0A})));
    EXPECT_EQ(setpoint, 10);
    EXPECT_EQ(hex(ask(framed({9, 3, 0, 7, 0, 1}))), hex(framed({9, 0x83, 2})));
    // A compact frame (the catalog asked for) is the bridge's: answered in frames.
    const QByteArray catalog = kivo::compact::encode_frame(kivo::compact::Frame{0x01, {}});
    const std::string reply = ask(std::string(catalog.constData(), static_cast<size_t>(catalog.size())));
    kivo::compact::StreamSplitter splitter;
    const auto pieces = splitter.feed(QByteArrayView(reply.data(), static_cast<qsizetype>(reply.size())));
    ASSERT_FALSE(pieces.empty()) << hex(reply);
    for (const auto& piece : pieces) {
        ASSERT_EQ(piece.kind, kivo::compact::StreamSplitter::Piece::Kind::Frame) << hex(reply);
        EXPECT_TRUE(piece.frame.type == 0x81 || piece.frame.type == 0x82) << int(piece.frame.type);
    }
    EXPECT_EQ(pieces.back().frame.type, 0x82);
    // Another unit's request: no reply, and the link goes on at once.
    EXPECT_EQ(hex(ask(framed({8, 6, 0, 0, 0, 1}))), "");
    EXPECT_EQ(setpoint, 10);
    EXPECT_EQ(ask("KIVO|GET|SP\n"), "KIVO|VAL|SP|WORD|10\r\n");
    // A broadcast write is not carried out: its 0x00 opens a compact frame, so the link
    // takes it as a damaged one. The client's HELLO, asked again, brings the link back.
    EXPECT_EQ(hex(ask(framed({0, 6, 0, 0, 0, 2}))), "");
    EXPECT_EQ(setpoint, 10);
    std::string hello;
    for (int attempt = 0; attempt < 6 && hello.empty(); ++attempt)
        hello = ask("KIVO|HELLO\n");
    EXPECT_EQ(hello, "KIVO|HELLO|1|P\r\n");
    EXPECT_EQ(ask("KIVO|GET|SP\n"), "KIVO|VAL|SP|WORD|10\r\n");
    EXPECT_EQ(hex(ask(framed({9, 3, 0, 0, 0, 1}))), hex(framed({9, 3, 2, 0, 10})));
}

} // namespace
