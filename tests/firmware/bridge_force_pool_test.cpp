// The bridge's force pool sized to the bytes its entries need (as the generator sizes it on
// AVR): the values of each force in the entry's own size, packed, slots in entry order.

#define KIVO_HMI_MAX_VARS 12
#define KIVO_HMI_STREAM_REPLIES 0
// Room for a DINT, an INT and a BOOL forced at the same time, no more.
#define KIVO_HMI_FORCE_BYTES 14
#include "KIVO_HMI_Arduino.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class ForcePoolTest : public testing::Test
{
protected:
    void SetUp() override
    {
        bridge.begin(stream, "P");
        ASSERT_TRUE(bridge.add("D", d));
        ASSERT_TRUE(bridge.add("I", i));
        ASSERT_TRUE(bridge.add("X", x));
        ASSERT_TRUE(bridge.add("Y", y));
        ASSERT_TRUE(bridge.addBit("K0", flags, 0));
        ASSERT_TRUE(bridge.addBit("K1", flags, 1));
        // Two entries of one variable: what UNFORCEALL leaves depends on its order.
        ASSERT_TRUE(bridge.add("A", shared));
        ASSERT_TRUE(bridge.add("A2", shared));
    }

    std::string ask(const std::string& line)
    {
        stream.feed(line + "\n");
        for (int n = 0; n < 8; ++n)
            bridge.poll();
        std::string out = stream.take();
        if (out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0)
            out.resize(out.size() - 2);
        return out;
    }

    // The logic writes every variable, then the forces go back on.
    void scan()
    {
        d = -1;
        i = -1;
        x = !x;
        y = !y;
        flags = static_cast<uint8_t>(~flags);
        shared = -1;
        bridge.applyForces();
    }

    TestStream stream;
    KivoHmiBridge bridge;
    int32_t d = 70000;
    int16_t i = 300;
    bool x = false;
    bool y = true;
    uint8_t flags = 0x02; // K0 off, K1 on
    int16_t shared = 5;
};

// Forces in any order hold against the logic; taking one off in the middle puts its value
// back and leaves the others holding theirs.
TEST_F(ForcePoolTest, ForcesOfEverySizeHoldAndComeOffOneByOne)
{
    EXPECT_EQ(ask("KIVO|FORCE|X|1"), "KIVO|FORCEACK|X|BOOL|1");
    EXPECT_EQ(ask("KIVO|FORCE|D|-123456"), "KIVO|FORCEACK|D|DINT|-123456");
    EXPECT_EQ(ask("KIVO|FORCE|I|-300"), "KIVO|FORCEACK|I|INT|-300");
    for (int n = 0; n < 3; ++n) {
        scan();
        EXPECT_EQ(d, -123456);
        EXPECT_EQ(i, -300);
        EXPECT_TRUE(x);
    }
    EXPECT_EQ(ask("KIVO|FORCES"), "KIVO|FORCESTATE|D|DINT|-123456\r\nKIVO|FORCESTATE|I|INT|-300\r\n"
                                  "KIVO|FORCESTATE|X|BOOL|1\r\nKIVO|ENDFORCES");
    // A forced entry forced again keeps its place and takes the new value.
    EXPECT_EQ(ask("KIVO|FORCE|D|9"), "KIVO|FORCEACK|D|DINT|9");
    scan();
    EXPECT_EQ(d, 9);
    EXPECT_EQ(i, -300);
    EXPECT_EQ(ask("KIVO|UNFORCE|I"), "KIVO|UNFORCEACK|I|INT|300");
    scan();
    EXPECT_EQ(i, -1); // no longer forced
    EXPECT_EQ(d, 9);
    EXPECT_TRUE(x);
    EXPECT_EQ(ask("KIVO|UNFORCE|D"), "KIVO|UNFORCEACK|D|DINT|70000");
    scan();
    EXPECT_EQ(d, -1);
    EXPECT_TRUE(x);
    EXPECT_EQ(ask("KIVO|UNFORCE|X"), "KIVO|UNFORCEACK|X|BOOL|0");
    EXPECT_EQ(ask("KIVO|FORCES"), "KIVO|ENDFORCES");
}

// A force that finds no room for its values is refused and changes nothing; a force taken
// off makes room again.
TEST_F(ForcePoolTest, FullPoolRefusesAForceUntilOneComesOff)
{
    EXPECT_EQ(ask("KIVO|FORCE|D|1"), "KIVO|FORCEACK|D|DINT|1");
    EXPECT_EQ(ask("KIVO|FORCE|Y|0"), "KIVO|FORCEACK|Y|BOOL|0");
    EXPECT_EQ(ask("KIVO|FORCE|I|2"), "KIVO|FORCEACK|I|INT|2");
    EXPECT_EQ(ask("KIVO|FORCE|X|1"), "KIVO|ERR|FORCE_LIMIT");
    EXPECT_FALSE(x);
    EXPECT_EQ(ask("KIVO|FORCE|Y|1"), "KIVO|FORCEACK|Y|BOOL|1"); // forced already: no room needed
    EXPECT_EQ(ask("KIVO|UNFORCE|I"), "KIVO|UNFORCEACK|I|INT|300");
    EXPECT_EQ(ask("KIVO|FORCE|X|1"), "KIVO|FORCEACK|X|BOOL|1");
    EXPECT_EQ(ask("KIVO|FORCE|A|4"), "KIVO|ERR|FORCE_LIMIT"); // an INT's 4 bytes, 2 free
    EXPECT_EQ(shared, 5);
    EXPECT_EQ(ask("KIVO|FORCE|K1|0"), "KIVO|FORCEACK|K1|BOOL|0");
    EXPECT_EQ(ask("KIVO|FORCE|K0|1"), "KIVO|ERR|FORCE_LIMIT");
    scan();
    EXPECT_EQ(d, 1);
    EXPECT_TRUE(x);
    EXPECT_TRUE(y);
    EXPECT_EQ(flags & 0x02, 0); // K1 held off, its neighbour bit left to the logic
    EXPECT_EQ(flags & 0x01, 0x01);
    EXPECT_EQ(ask("KIVO|UNFORCEALL"), "KIVO|UNFORCEALLACK");
    EXPECT_EQ(d, 70000);
    EXPECT_FALSE(x);
    EXPECT_TRUE(y);
    EXPECT_EQ(flags & 0x02, 0x02);
    EXPECT_EQ(ask("KIVO|FORCE|A|4"), "KIVO|FORCEACK|A|INT|4");
}

// UNFORCEALL restores in registration order, whatever order the forces came in: of two
// entries of one variable, the later one's value from before its force is what stays.
TEST_F(ForcePoolTest, UnforceAllRestoresInRegistrationOrder)
{
    EXPECT_EQ(ask("KIVO|FORCE|A2|7"), "KIVO|FORCEACK|A2|INT|7"); // A2 keeps 5
    EXPECT_EQ(ask("KIVO|FORCE|A|9"), "KIVO|FORCEACK|A|INT|9");   // A keeps 7
    EXPECT_EQ(ask("KIVO|FORCE|I|1"), "KIVO|FORCEACK|I|INT|1");
    EXPECT_EQ(ask("KIVO|UNFORCEALL"), "KIVO|UNFORCEALLACK");
    EXPECT_EQ(shared, 5);
    EXPECT_EQ(i, 300);
    scan();
    EXPECT_EQ(shared, -1);
    EXPECT_EQ(ask("KIVO|FORCES"), "KIVO|ENDFORCES");
}

} // namespace
