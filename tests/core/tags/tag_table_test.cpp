#include "core/tags/tag_table.h"

#include <gtest/gtest.h>

using namespace kivo;

namespace {

Variable io(const char* name, const char* area, const char* pin)
{
    Variable v;
    v.name = QString::fromUtf8(name);
    v.area = QString::fromUtf8(area);
    v.pin = QString::fromUtf8(pin);
    return v;
}

} // namespace

TEST(TagTable, DigitalInputsArePullUpsThatReadTrueWhenPressed)
{
    const Variable di = TagTable::io_tag(QStringLiteral("I"), 5);
    EXPECT_EQ(di.name, QStringLiteral("DI_5"));
    EXPECT_EQ(di.io_mode, QStringLiteral("INPUT_PULLUP"));
    EXPECT_TRUE(di.inverted) << "a pull-up input is pressed when it reads LOW";
    EXPECT_EQ(di.hmi_access, QStringLiteral("RO"));
    const Variable out = TagTable::io_tag(QStringLiteral("Q"), 2);
    EXPECT_EQ(out.io_mode, QStringLiteral("OUTPUT"));
    EXPECT_FALSE(out.inverted);
    // Analog tags keep the generator's automatic mode.
    EXPECT_EQ(TagTable::io_tag(QStringLiteral("AI"), 1).io_mode, QStringLiteral("AUTO"));
    EXPECT_TRUE(TagTable::may_invert(QStringLiteral("BOOL"), QStringLiteral("q")));
    EXPECT_FALSE(TagTable::may_invert(QStringLiteral("INT"), QStringLiteral("I")));
    EXPECT_FALSE(TagTable::may_invert(QStringLiteral("BOOL"), QStringLiteral("M")));
}

TEST(TagTable, NextFreePinPerBoard)
{
    const struct
    {
        const char* name;
        const char* fqbn;
        std::vector<Variable> tags;
        bool output;
        const char* expected;
    } cases[] = {
        {"empty Uno, input", "arduino:avr:uno", {}, false, "2"},
        {"empty Uno, output: the LED first", "arduino:avr:uno", {}, true, "13"},
        {"unknown board counts as an Uno", "", {}, true, "13"},
        {"taken pins are skipped, however written",
         "arduino:avr:uno",
         {io("a", "I", "2"), io("b", "Q", " 3 "), io("c", "I", "4")},
         false,
         "5"},
        {"LED_BUILTIN is pin 13", "arduino:avr:uno", {io("led", "Q", "LED_BUILTIN")}, true, "12"},
        {"memory tags hold no pin", "arduino:avr:uno", {io("m", "M", "2")}, false, "2"},
        {"an analog input takes its digital pin too",
         "arduino:avr:uno",
         {io("a", "I", "2"), io("b", "I", "3"), io("c", "I", "4"), io("d", "I", "5"),
          io("e", "I", "6"), io("f", "I", "7"), io("g", "I", "8"), io("h", "I", "9"),
          io("i", "I", "10"), io("j", "I", "11"), io("k", "I", "12"), io("ai", "AI", "A0")},
         false,
         "A1"},
        {"Mega inputs run past 13",
         "arduino:avr:mega",
         {io("a", "I", "2"), io("b", "I", "3"), io("c", "I", "4"), io("d", "I", "5"),
          io("e", "I", "6"), io("f", "I", "7"), io("g", "I", "8"), io("h", "I", "9"),
          io("i", "I", "10"), io("j", "I", "11"), io("k", "I", "12")},
         false,
         "14"},
        {"Leonardo outputs", "arduino:avr:leonardo", {io("l", "Q", "13")}, true, "12"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TagTable::next_free_pin(c.tags, QString::fromUtf8(c.fqbn), c.output),
                  QString::fromUtf8(c.expected))
            << c.name;

    // Every pin taken: none left (the serial link's 0 and 1 are never offered).
    std::vector<Variable> full;
    for (int n = 2; n < 20; ++n)
        full.push_back(io("x", "Q", QByteArray::number(n).constData()));
    EXPECT_EQ(TagTable::next_free_pin(full, QStringLiteral("arduino:avr:uno"), false), QString());
    EXPECT_EQ(TagTable::next_free_pin(full, QStringLiteral("arduino:avr:uno"), true), QString());

    // The add buttons use it.
    EXPECT_EQ(TagTable::io_tag(QStringLiteral("I"), 2, {io("a", "I", "2")}, {}).pin,
              QStringLiteral("3"));
    EXPECT_EQ(TagTable::io_tag(QStringLiteral("Q"), 2, {io("a", "Q", "13")}, {}).pin,
              QStringLiteral("12"));
    EXPECT_EQ(TagTable::io_tag(QStringLiteral("AI"), 2, {}, {}).pin, QStringLiteral("A0"));
}

TEST(TagTable, TagsSharingAPinAreFound)
{
    const std::vector<Variable> tags = {
        io("Start", "I", "2"),   io("Stop", "I", "3"),          io("Twin", "I", " 2"),
        io("Lamp", "Q", "13"),   io("Led", "Q", "LED_BUILTIN"), io("Mem", "M", "3"),
        io("Level", "AI", "A0"), io("Probe", "I", "14"),        io("Pwm", "AQ", "5"),
        io("Gone", "I", ""),     io("Heater", "q", "5"),
    };
    const std::vector<TagTable::PinClash> clashes =
        TagTable::pin_clashes(tags, QStringLiteral("arduino:avr:uno"));
    ASSERT_EQ(clashes.size(), 4u);
    EXPECT_EQ(clashes[0].pin, QStringLiteral("2"));
    EXPECT_EQ(clashes[0].tags, (std::vector<int>{0, 2}));
    EXPECT_FALSE(clashes[0].output);
    EXPECT_EQ(clashes[1].tags, (std::vector<int>{3, 4}));
    EXPECT_TRUE(clashes[1].output);
    EXPECT_EQ(clashes[2].pin, QStringLiteral("A0"));
    EXPECT_EQ(clashes[2].tags, (std::vector<int>{6, 7})); // A0 is digital 14 on an Uno
    EXPECT_EQ(clashes[3].tags, (std::vector<int>{8, 10}));
    EXPECT_TRUE(clashes[3].output);
}
