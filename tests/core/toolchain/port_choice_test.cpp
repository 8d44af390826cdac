#include "core/toolchain/port_choice.h"

#include <gtest/gtest.h>

using namespace kivo;

namespace {

SerialPortRecord port(const char* device, const char* vid, const char* hwid = "")
{
    SerialPortRecord p;
    p.device = QString::fromLatin1(device);
    p.vid = QString::fromLatin1(vid);
    p.hwid = QString::fromLatin1(hwid);
    p.description = QStringLiteral("desc ") + p.device;
    return p;
}

const SerialPortRecord UART = port("/dev/ttyS0", "");
const SerialPortRecord CH340 = port("/dev/ttyUSB0", "1a86");
const SerialPortRecord UNO = port("/dev/ttyACM0", "2341");
const SerialPortRecord VBOARD = port("/run/kivo-vboard/banco/tty", "", "KIVO-VBOARD banco /dev/pts/3");

struct Case
{
    const char* what;
    std::vector<SerialPortRecord> ports;
    QString wanted;
    QString chosen;
};

} // namespace

TEST(PortChoice, BoardsComeFirstAndTheLikeliestIsChosenWhenTheProjectsPortIsAbsent)
{
    EXPECT_EQ(port_board_rank(UNO), PORT_RANK_ARDUINO);
    EXPECT_EQ(port_board_rank(VBOARD), PORT_RANK_VIRTUAL);
    EXPECT_EQ(port_board_rank(CH340), PORT_RANK_BRIDGE);
    EXPECT_EQ(port_board_rank(UART), PORT_RANK_OTHER);

    const auto sorted = ports_boards_first({UART, CH340, VBOARD, UNO});
    ASSERT_EQ(sorted.size(), 4u);
    EXPECT_EQ(sorted[0].device, UNO.device);
    EXPECT_EQ(sorted[1].device, VBOARD.device);
    EXPECT_EQ(sorted[2].device, CH340.device);
    EXPECT_EQ(sorted[3].device, UART.device);

    const Case cases[] = {
        {"the project's port is there", {UART, UNO}, UART.device, UART.device},
        {"absent: the Arduino", {UART, CH340, UNO}, QStringLiteral("/dev/gone"), UNO.device},
        {"no port set: the virtual board", {UART, VBOARD}, QString(), VBOARD.device},
        {"a clone's bridge", {UART, CH340}, QString(), CH340.device},
        {"only a built-in UART: nothing", {UART}, QString(), QString()},
        {"nothing at all", {}, QStringLiteral("/dev/ttyACM9"), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(preferred_port(c.ports, c.wanted), c.chosen) << c.what;
}

TEST(PortChoice, TheNoBoardMessageNamesTheOtherBoards)
{
    EXPECT_EQ(ArduinoCLI::no_board_text(QStringLiteral("/dev/ttyS0"), {UART, UNO, CH340}),
              QStringLiteral("No responde ninguna placa en /dev/ttyS0. Placas detectadas: "
                             "/dev/ttyACM0 — desc /dev/ttyACM0, /dev/ttyUSB0 — desc /dev/ttyUSB0"));
    EXPECT_EQ(ArduinoCLI::no_board_text(QStringLiteral("/dev/ttyACM0"), {UART, UNO}),
              QStringLiteral("No responde ninguna placa en /dev/ttyACM0. Placas detectadas: "
                             "ninguna"));
    for (const char* line : {"avrdude: stk500_recv(): programmer is not responding",
                             "avrdude warning: attempt 1 of 10: not in sync: resp=0x00",
                             "avrdude: stk500v2_ReceiveMessage(): timeout"})
        EXPECT_TRUE(ArduinoCLI::is_no_board_line(QString::fromLatin1(line))) << line;
    for (const char* line : {"avrdude: AVR device initialized and ready to accept instructions",
                             "Writing | ################################################## | 100%"})
        EXPECT_FALSE(ArduinoCLI::is_no_board_line(QString::fromLatin1(line))) << line;
}
