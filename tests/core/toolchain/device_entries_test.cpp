#include "core/toolchain/device_entries.h"

#include <gtest/gtest.h>

using namespace kivo;

namespace {

struct EntryCase
{
    const char* text;
    const char* data;
    const char* expected;
};

const EntryCase FQBN_CASES[] = {
    {"Arduino Uno — arduino:avr:uno", "arduino:avr:uno", "arduino:avr:uno"},
    // An entry's text edited by hand still yields its data while it keeps the separator.
    {"Arduino Uno — arduino:avr:unoX", "arduino:avr:uno", "arduino:avr:uno"},
    {"  esp32:esp32:esp32s2  ", "arduino:avr:uno", "esp32:esp32:esp32s2"},
    {"Mi placa — a — vendor:arch:board ", "", "vendor:arch:board"},
    {"vendor:arch:board", "", "vendor:arch:board"},
    {"   ", "arduino:avr:uno", ""},
};

const EntryCase PORT_CASES[] = {
    {"/dev/ttyACM0 — Arduino Uno", "/dev/ttyACM0", "/dev/ttyACM0"},
    {"typed", "/dev/ttyACM0", "/dev/ttyACM0"},
    {"COM7 — USB Serial — x", "", "COM7"},
    {"  /dev/ttyUSB3 ", "", "/dev/ttyUSB3"},
    {"", "", ""},
};

} // namespace

TEST(DeviceEntries, FqbnOfTheShownEntry)
{
    for (const EntryCase& c : FQBN_CASES)
        EXPECT_EQ(fqbn_from_entry(QString::fromUtf8(c.text), QString::fromUtf8(c.data)),
                  QString::fromUtf8(c.expected))
            << c.text;
}

TEST(DeviceEntries, PortOfTheShownEntry)
{
    for (const EntryCase& c : PORT_CASES)
        EXPECT_EQ(port_from_entry(QString::fromUtf8(c.text), QString::fromUtf8(c.data)),
                  QString::fromUtf8(c.expected))
            << c.text;
}

TEST(DeviceEntries, EntryTextRoundTrips)
{
    const QString text =
        device_entry_text(QStringLiteral("Arduino Nano"), QStringLiteral("arduino:avr:nano"));
    EXPECT_EQ(text, QStringLiteral("Arduino Nano — arduino:avr:nano"));
    EXPECT_EQ(fqbn_from_entry(text, QString()), QStringLiteral("arduino:avr:nano"));
    EXPECT_EQ(port_from_entry(device_entry_text(QStringLiteral("COM3"), QStringLiteral("USB")),
                              QString()),
              QStringLiteral("COM3"));
}
