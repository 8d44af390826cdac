#include "core/toolchain/virtual_board_launcher.h"
#include "core/toolchain/virtual_board_pin_map.h"

#include <gtest/gtest.h>

using namespace kivo;

namespace {

Variable tag(const char* name, const char* area, const char* pin, const char* mode = "AUTO",
             bool inverted = false, const char* type = "BOOL")
{
    Variable v;
    v.name = QString::fromLatin1(name);
    v.area = QString::fromLatin1(area);
    v.pin = QString::fromLatin1(pin);
    v.io_mode = QString::fromLatin1(mode);
    v.inverted = inverted;
    v.data_type = QString::fromLatin1(type);
    return v;
}

struct InputCase
{
    const char* mode;
    bool inverted;
    const char* pressed;   // the drive of a pressed button
    bool tag_when_pressed; // what the firmware reads into the tag then
};

// A button wired as the mode implies: to ground on a pull-up input, to 5 V on a plain one.
const InputCase INPUT_CASES[] = {
    {"INPUT_PULLUP", true, "low", true}, {"INPUT_PULLUP", false, "low", false},
    {"AUTO", true, "low", true}, // an input's AUTO mode is INPUT_PULLUP
    {"INPUT", false, "high", true},      {"INPUT", true, "high", false},
};

TEST(VirtualBoardPinMap, ButtonsFollowTheInputModeAndPolarity)
{
    for (const InputCase& c : INPUT_CASES) {
        Project p;
        p.variables = {tag("X_In", "I", "4", c.mode, c.inverted)};
        const VirtualBoardPinMap map(p, QStringLiteral("arduino:avr:uno"));
        const VirtualPinBinding* b = map.for_tag(QStringLiteral("X_In"));
        ASSERT_NE(b, nullptr) << c.mode;
        EXPECT_EQ(b->kind, VirtualPinBinding::Button);
        EXPECT_EQ(b->press_command(true), QStringLiteral("pin 4 %1").arg(c.pressed)) << c.mode;
        EXPECT_EQ(b->press_command(false), QStringLiteral("pin 4 released"));
        const int level = QLatin1String(c.pressed) == QLatin1String("low") ? 0 : 1;
        EXPECT_EQ(b->tag_state(level), c.tag_when_pressed) << c.mode << " " << c.inverted;
    }
}

TEST(VirtualBoardPinMap, HeaderPinsOfEachBoardCarryTheirTags)
{
    Project p;
    p.variables = {tag("Y_Led", "Q", "LED_BUILTIN"),
                   tag("Y_Again", "Q", "13"),
                   tag("AI_Level", "AI", "A1", "AUTO", false, "REAL"),
                   tag("AI_Far", "AI", "A6", "AUTO", false, "INT"),
                   tag("AQ_Speed", "AQ", "9", "AUTO", false, "INT"),
                   tag("M_Flag", "M", "")};
    p.variables[2].analog_auto_scale = true;
    p.variables[2].analog_eng_min = -10.0;
    p.variables[2].analog_eng_max = 10.0;

    const VirtualBoardPinMap uno(p, QStringLiteral("arduino:avr:uno"));
    ASSERT_EQ(uno.pins().size(), 20u);
    EXPECT_EQ(uno.pins()[14].label, QStringLiteral("A0"));
    EXPECT_EQ(uno.pins()[13].tag, QStringLiteral("Y_Led")); // the first tag on a pin
    const VirtualPinBinding* level = uno.for_tag(QStringLiteral("AI_Level"));
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->pin, 15);
    EXPECT_EQ(level->analog_command(2000), QStringLiteral("analog A1 1023"));
    EXPECT_DOUBLE_EQ(level->scaled_value(0), -10.0);
    EXPECT_DOUBLE_EQ(level->scaled_value(1023), 10.0);
    EXPECT_EQ(uno.for_tag(QStringLiteral("AQ_Speed"))->kind, VirtualPinBinding::Pwm);
    EXPECT_EQ(uno.for_tag(QStringLiteral("AI_Far")), nullptr); // no A6 on an Uno
    EXPECT_EQ(uno.for_tag(QStringLiteral("M_Flag")), nullptr);

    // A Nano's A6 and A7 read analog only: not on the virtual board's header.
    EXPECT_EQ(VirtualBoardPinMap(p, QStringLiteral("arduino:avr:nano")).pins().size(), 20u);

    const VirtualBoardPinMap mega(p, QStringLiteral("arduino:avr:mega"));
    ASSERT_EQ(mega.pins().size(), 70u);
    EXPECT_EQ(mega.pins()[54].label, QStringLiteral("A0"));
    EXPECT_EQ(mega.for_tag(QStringLiteral("AI_Level"))->pin, 55);
    ASSERT_NE(mega.for_tag(QStringLiteral("AI_Far")), nullptr);
    EXPECT_EQ(mega.for_tag(QStringLiteral("AI_Far"))->analog_command(5),
              QStringLiteral("analog A6 5"));
}

TEST(VirtualBoardLauncher, BoardsThatRunVirtually)
{
    const std::pair<const char*, const char*> cases[] = {
        {"arduino:avr:uno", "uno"},
        {"arduino:avr:nano:cpu=atmega328old", "nano"},
        {"arduino:avr:mega", "mega"},
        {"arduino:avr:mega:cpu=atmega2560", "mega"},
        {"arduino:avr:mega:cpu=atmega1280", ""},
        {"arduino:avr:leonardo", ""},
        {"esp32:esp32:esp32", ""},
        {"", ""},
    };
    for (const auto& [fqbn, board] : cases)
        EXPECT_EQ(VirtualBoardLauncher::board_for_fqbn(QString::fromLatin1(fqbn)),
                  QString::fromLatin1(board))
            << fqbn;
}

} // namespace
