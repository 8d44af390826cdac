// The device bridge header compiled for the host and driven through its line protocol.

#define KIVO_HMI_MAX_VARS 300
#define KIVO_HMI_STREAM_REPLIES 1
#define KIVO_HMI_FORCE_BITS 16
#include "KIVO_HMI_Arduino.h"

// The registration the generator writes for a small project, in both of its forms.
#include "kivo_registration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Polls until the bridge has taken all input and written its replies (one line goes out per
// poll while replies stream; a name is looked up a piece of the registry per poll).
void settle(KivoHmiBridge& bridge, TestStream& stream)
{
    for (int quiet = 0, i = 0; quiet < 16 && i < 100000; ++i) {
        const size_t before = stream.output.size();
        bridge.poll();
        quiet = stream.input.empty() && stream.output.size() == before ? quiet + 1 : 0;
    }
}

struct ProtocolCase
{
    const char* request;
    std::vector<std::string> reply;
};

class BridgeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        bridge.begin(stream, "Planta \"1\"");
        ASSERT_TRUE(bridge.add("X", x));
        ASSERT_TRUE(bridge.add(F("N"), n));
        ASSERT_TRUE(bridge.add("R", r));
        ASSERT_TRUE(bridge.add("B8", b8));
        ASSERT_TRUE(bridge.add("W", w));
        ASSERT_TRUE(bridge.add("D", d, true, true, true));
        ASSERT_TRUE(bridge.add("HID", hidden, false, false, true));
        ASSERT_TRUE(bridge.add("RO", ro, false, true, true));
        ASSERT_TRUE(bridge.add(F("@T1.ET"), et, false, false, false));
        ASSERT_TRUE(bridge.add("L", lreal));
    }

    // Sends one line and returns the reply lines (each must end in CR LF).
    std::vector<std::string> ask(const std::string& line)
    {
        stream.feed(line + "\n");
        settle(bridge, stream);
        return split(stream.take());
    }

    static std::vector<std::string> split(const std::string& out)
    {
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < out.size()) {
            const size_t end = out.find("\r\n", start);
            if (end == std::string::npos) {
                ADD_FAILURE() << "reply without CR LF: " << out.substr(start);
                break;
            }
            lines.push_back(out.substr(start, end - start));
            start = end + 2;
        }
        return lines;
    }

    using Lines = std::vector<std::string>;

    TestStream stream;
    KivoHmiBridge bridge;
    bool x = false;
    int16_t n = 0;
    float r = 0;
    uint8_t b8 = 0;
    uint16_t w = 0;
    int32_t d = 0;
    bool hidden = false;
    bool ro = true;
    uint32_t et = 42;
    double lreal = 0.5;
};

TEST_F(BridgeTest, ProtocolTable)
{
    const ProtocolCase cases[] = {
        {"KIVO|HELLO", {"KIVO|HELLO|1|Planta \"1\""}},
        {"KIVO|CAPS", {"KIVO|CAPS|ENGALL,WRITE,FORCE,UNFORCE,PROJECT_READ,FRAMES,SUBSCRIBE,RESTART"}},
        {"KIVO|LIST",
         {"KIVO|VAR|X|BOOL|RW|0", "KIVO|VAR|N|INT|RW|0", "KIVO|VAR|R|REAL|RW|0.000000",
          "KIVO|VAR|B8|BYTE|RW|0", "KIVO|VAR|W|WORD|RW|0", "KIVO|VAR|D|DINT|RW|0",
          "KIVO|VAR|RO|BOOL|RO|1", "KIVO|VAR|L|LREAL|RW|0.50000000", "KIVO|END"}},
        {"KIVO|GETALL",
         {"KIVO|VAL|X|BOOL|0", "KIVO|VAL|N|INT|0", "KIVO|VAL|R|REAL|0.000000", "KIVO|VAL|B8|BYTE|0",
          "KIVO|VAL|W|WORD|0", "KIVO|VAL|D|DINT|0", "KIVO|VAL|RO|BOOL|1",
          "KIVO|VAL|L|LREAL|0.50000000", "KIVO|END"}},
        {"KIVO|ENGALL",
         {"KIVO|ENG|X|BOOL|RW|0|0|1", "KIVO|ENG|N|INT|RW|0|0|1", "KIVO|ENG|R|REAL|RW|0.000000|0|1",
          "KIVO|ENG|B8|BYTE|RW|0|0|1", "KIVO|ENG|W|WORD|RW|0|0|1", "KIVO|ENG|D|DINT|RW|0|0|1",
          "KIVO|ENG|HID|BOOL|NONE|0|0|1", "KIVO|ENG|RO|BOOL|RO|1|0|1",
          "KIVO|ENG|@T1.ET|DWORD|NONE|42|0|0", "KIVO|ENG|L|LREAL|RW|0.50000000|0|1",
          "KIVO|ENDENG"}},
        {"KIVO|FORCES", {"KIVO|ENDFORCES"}},
        {"KIVO|PROJINFO", {"KIVO|ERR|NO_PROJECT_IMAGE"}},
        {"KIVO|PROJREAD|0", {"KIVO|ERR|NO_PROJECT_IMAGE"}},
        {"KIVO|GET|@T1.ET", {"KIVO|VAL|@T1.ET|DWORD|42"}},
        {"KIVO|GET|HID", {"KIVO|VAL|HID|BOOL|0"}},
        {"KIVO|GET|x", {"KIVO|ERR|UNKNOWN_VAR"}},
        {"KIVO|GET", {"KIVO|ERR|UNKNOWN_VAR"}},
        {"KIVO|SET|X|1", {"KIVO|ACK|X|BOOL|1"}},
        {"KIVO|SET|HID|1", {"KIVO|ERR|READ_ONLY"}},
        {"KIVO|SET|RO|0", {"KIVO|ERR|READ_ONLY"}},
        {"KIVO|WRITE|HID|1", {"KIVO|WRITEACK|HID|BOOL|1"}},
        {"KIVO|WRITE|X", {"KIVO|ERR|MISSING_VALUE"}},
        {"KIVO|WRITE|X|", {"KIVO|ERR|MISSING_VALUE"}},
        {"KIVO|WRITE", {"KIVO|ERR|MISSING_VALUE"}},
        {"KIVO|FORCE|X", {"KIVO|ERR|MISSING_VALUE"}},
        {"KIVO|SET||1", {"KIVO|ERR|MISSING_VALUE"}},
        {"KIVO|WRITE|Y|5", {"KIVO|ERR|UNKNOWN_VAR"}},
        {"KIVO|WRITE|@T1.ET|5", {"KIVO|ERR|NOT_WRITABLE_ENGINEERING"}},
        {"KIVO|FORCE|@T1.ET|5", {"KIVO|ERR|NOT_FORCEABLE"}},
        {"KIVO|UNFORCE|Y", {"KIVO|ERR|UNKNOWN_VAR"}},
        {"KIVO|UNFORCE|N", {"KIVO|UNFORCEACK|N|INT|0"}},
        {"KIVO|UNFORCEALL", {"KIVO|UNFORCEALLACK"}},
        {"KIVO|RESTART", {"KIVO|ERR|MISSING_VALUE"}},
        {"KIVO|RESTART|cold", {"KIVO|ERR|BAD_VALUE"}},
        {"KIVO|RESTART|HOT", {"KIVO|ERR|BAD_VALUE"}},
        {"KIVO|", {"KIVO|ERR|UNKNOWN_COMMAND"}},
        {"KIVO|hello", {"KIVO|ERR|UNKNOWN_COMMAND"}},
        {"KIVO|HELLOX", {"KIVO|ERR|UNKNOWN_COMMAND"}},
        {"KIVO", {}},
        {"kivo|HELLO", {}},
        {"XKIVO|HELLO", {}},
        {"\r\r", {}},
        {"KIVO|HELLO\r", {"KIVO|HELLO|1|Planta \"1\""}},
    };
    for (const ProtocolCase& c : cases)
        EXPECT_EQ(ask(c.request), c.reply) << c.request;
}

// What the hook of the last restart was called with: 0 none, 1 warm, 2 cold.
int restart_hook_calls = 0;
bool restart_hook_cold = false;

TEST_F(BridgeTest, ARestartIsAnsweredFirstThenTheHookRunsOnce)
{
    restart_hook_calls = 0;
    bridge.onRestart([](bool cold) {
        ++restart_hook_calls;
        restart_hook_cold = cold;
    });
    for (const bool cold : {false, true}) {
        restart_hook_calls = 0;
        stream.feed(cold ? "KIVO|RESTART|COLD\n" : "KIVO|RESTART|WARM\n");
        // The hook waits for the whole answer: the board resets right after it.
        std::string out;
        while (out.find("\r\n") == std::string::npos) {
            ASSERT_EQ(restart_hook_calls, 0) << out;
            bridge.poll();
            out += stream.take();
        }
        EXPECT_EQ(out, cold ? "KIVO|RESTARTACK|COLD\r\n" : "KIVO|RESTARTACK|WARM\r\n");
        bridge.poll();
        EXPECT_EQ(restart_hook_calls, 1);
        EXPECT_EQ(restart_hook_cold, cold);
        EXPECT_EQ(bridge.takeRestart(), cold ? KivoHmiBridge::RESTART_COLD
                                             : KivoHmiBridge::RESTART_WARM);
        settle(bridge, stream);
        EXPECT_EQ(restart_hook_calls, 1);
    }
    // Never from a poll inside the sketch's code (a wait in the scan): only between scans.
    stream.feed("KIVO|RESTART|WARM\n");
    for (int i = 0; i < 200; ++i)
        bridge.pollMidScan();
    EXPECT_EQ(stream.take(), "KIVO|RESTARTACK|WARM\r\n");
    EXPECT_EQ(bridge.takeRestart(), 0);
    bridge.poll();
    EXPECT_EQ(bridge.takeRestart(), KivoHmiBridge::RESTART_WARM);
}

TEST_F(BridgeTest, ANoteFollowsTheFirstHelloAnswerOnly)
{
    bridge.noteOnce("RETAIN_RESET|layout");
    EXPECT_EQ(ask("KIVO|CAPS").size(), 1u); // not with other answers
    EXPECT_EQ(ask("KIVO|HELLO"), (Lines{"KIVO|HELLO|1|Planta \"1\"", "KIVO|INFO|RETAIN_RESET|layout"}));
    EXPECT_EQ(ask("KIVO|HELLO"), (Lines{"KIVO|HELLO|1|Planta \"1\""}));
}

TEST_F(BridgeTest, ValueConversions)
{
    struct Case
    {
        const char* request;
        const char* reply;
    };
    const Case cases[] = {
        {"KIVO|WRITE|N|12", "KIVO|WRITEACK|N|INT|12"},
        {"KIVO|WRITE|N| -12 ", "KIVO|WRITEACK|N|INT|-12"},
        {"KIVO|WRITE|N|+7.00", "KIVO|WRITEACK|N|INT|7"},
        {"KIVO|WRITE|R|12.9", "KIVO|WRITEACK|R|REAL|12.900000"},
        {"KIVO|WRITE|R|-0.5", "KIVO|WRITEACK|R|REAL|-0.500000"},
        {"KIVO|WRITE|R|1e3", "KIVO|WRITEACK|R|REAL|1000.000000"},
        {"KIVO|WRITE|L|3.14159265", "KIVO|WRITEACK|L|LREAL|3.14159265"},
        {"KIVO|WRITE|X|true", "KIVO|WRITEACK|X|BOOL|1"},
        {"KIVO|WRITE|X|FALSE", "KIVO|WRITEACK|X|BOOL|0"},
        {"KIVO|WRITE|X|1", "KIVO|WRITEACK|X|BOOL|1"},
        {"KIVO|WRITE|X|0", "KIVO|WRITEACK|X|BOOL|0"},
        {"KIVO|WRITE|B8|255", "KIVO|WRITEACK|B8|BYTE|255"},
        {"KIVO|WRITE|W|65535", "KIVO|WRITEACK|W|WORD|65535"},
        {"KIVO|WRITE|N|-32768", "KIVO|WRITEACK|N|INT|-32768"},
        {"KIVO|WRITE|D|-2147483648", "KIVO|WRITEACK|D|DINT|-2147483648"},
        {"KIVO|WRITE|D|16777217", "KIVO|WRITEACK|D|DINT|16777217"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(c.request), Lines{c.reply}) << c.request;
}

// A value that is not one of the tag's type, or outside its range, is refused and leaves the
// variable as it was: a damaged byte never turns into a 0 or a clamped number.
TEST_F(BridgeTest, BadValuesAreRefusedAndChangeNothing)
{
    ASSERT_EQ(ask("KIVO|WRITE|N|5"), Lines{"KIVO|WRITEACK|N|INT|5"});
    ASSERT_EQ(ask("KIVO|WRITE|X|1"), Lines{"KIVO|WRITEACK|X|BOOL|1"});
    ASSERT_EQ(ask("KIVO|WRITE|R|2.5"), Lines{"KIVO|WRITEACK|R|REAL|2.500000"});
    struct Case
    {
        const char* request;
        const char* reply;
    };
    const Case cases[] = {
        {"KIVO|WRITE|N|abc", "KIVO|ERR|BAD_VALUE|N"},
        {"KIVO|WRITE|N|7|8", "KIVO|ERR|BAD_VALUE|N"},
        {"KIVO|WRITE|N|  42abc", "KIVO|ERR|BAD_VALUE|N"},
        {"KIVO|WRITE|N|12.9", "KIVO|ERR|BAD_VALUE|N"},
        {"KIVO|WRITE|N|0x10", "KIVO|ERR|BAD_VALUE|N"},
        {"KIVO|WRITE|N|1e3", "KIVO|ERR|BAD_VALUE|N"},
        {"KIVO|WRITE|N|-", "KIVO|ERR|BAD_VALUE|N"},
        {"KIVO|SET|N|x", "KIVO|ERR|BAD_VALUE|N"},
        {"KIVO|FORCE|N|1.5", "KIVO|ERR|BAD_VALUE|N"},
        {"KIVO|WRITE|X|2", "KIVO|ERR|BAD_VALUE|X"},
        {"KIVO|WRITE|X|yes", "KIVO|ERR|BAD_VALUE|X"},
        {"KIVO|WRITE|X|On", "KIVO|ERR|BAD_VALUE|X"},
        {"KIVO|FORCE|X|10", "KIVO|ERR|BAD_VALUE|X"},
        {"KIVO|WRITE|R|nan", "KIVO|ERR|BAD_VALUE|R"},
        {"KIVO|WRITE|R|inf", "KIVO|ERR|BAD_VALUE|R"},
        {"KIVO|WRITE|R|1.5x", "KIVO|ERR|BAD_VALUE|R"},
        {"KIVO|WRITE|R|1e39", "KIVO|ERR|OUT_OF_RANGE|R"},
        {"KIVO|WRITE|N|40000", "KIVO|ERR|OUT_OF_RANGE|N"},
        {"KIVO|WRITE|N|99999999", "KIVO|ERR|OUT_OF_RANGE|N"},
        {"KIVO|WRITE|N|-32769", "KIVO|ERR|OUT_OF_RANGE|N"},
        {"KIVO|WRITE|B8|256", "KIVO|ERR|OUT_OF_RANGE|B8"},
        {"KIVO|WRITE|B8|-1", "KIVO|ERR|OUT_OF_RANGE|B8"},
        {"KIVO|WRITE|W|70000", "KIVO|ERR|OUT_OF_RANGE|W"},
        {"KIVO|WRITE|D|2147483648", "KIVO|ERR|OUT_OF_RANGE|D"},
        {"KIVO|WRITE|D|99999999999999999999", "KIVO|ERR|OUT_OF_RANGE|D"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(c.request), Lines{c.reply}) << c.request;
    EXPECT_EQ(n, 5);
    EXPECT_TRUE(x);
    EXPECT_EQ(r, 2.5f);
    // A refused FORCE takes no force slot.
    EXPECT_EQ(ask("KIVO|FORCES"), Lines{"KIVO|ENDFORCES"});
}

// Tags declared as KivoTag hold a force against every write, not only until the next
// applyForces(): the logic reads the forced value for the whole scan.
TEST(BridgeHeldTags, AForcedTagIgnoresWritesUntilUnforced)
{
    static KivoTag<int16_t, 0> level(3);
    static KivoTag<bool, 1> motor(false);
    static KivoTag<float, 2> speed(1.5f);
    TestStream stream;
    KivoHmiBridge bridge;
    bridge.begin(stream);
    bridge.holdBitsFrom(bridge.count());
    ASSERT_TRUE(bridge.add("level", level));
    ASSERT_TRUE(bridge.add("motor", motor));
    ASSERT_TRUE(bridge.add("speed", speed));
    const auto ask = [&](const char* line) {
        stream.feed(std::string(line) + "\n");
        settle(bridge, stream);
        return stream.take();
    };
    EXPECT_EQ(ask("KIVO|FORCE|level|7"), "KIVO|FORCEACK|level|INT|7\r\n");
    EXPECT_EQ(ask("KIVO|FORCE|motor|0"), "KIVO|FORCEACK|motor|BOOL|0\r\n");
    // The logic of one scan: assignments, compound assignments, increments.
    level = 100;
    level += 5;
    ++level;
    level--;
    motor = true;
    speed = 9.0f;
    EXPECT_EQ(static_cast<int16_t>(level), 7);
    EXPECT_FALSE(motor);
    EXPECT_EQ(static_cast<float>(speed), 9.0f); // not forced: written as usual
    // WRITE of a forced tag still changes it once (the engineering write).
    EXPECT_EQ(ask("KIVO|WRITE|level|8"), "KIVO|WRITEACK|level|INT|8\r\n");
    level = 1;
    EXPECT_EQ(static_cast<int16_t>(level), 8);
    EXPECT_EQ(ask("KIVO|UNFORCE|level"), "KIVO|UNFORCEACK|level|INT|3\r\n");
    level = 100;
    EXPECT_EQ(static_cast<int16_t>(level), 100);
    EXPECT_EQ(ask("KIVO|UNFORCEALL"), "KIVO|UNFORCEALLACK\r\n");
    motor = true;
    EXPECT_TRUE(motor);
    // The tag converts like the plain variable in expressions.
    const int sum = level + 1;
    EXPECT_EQ(sum, 101);
    EXPECT_EQ(level > 50 ? level : 0, 100);
}

TEST_F(BridgeTest, ForceSurvivesLogicAndUnforceRestores)
{
    EXPECT_EQ(ask("KIVO|FORCE|X|1"), Lines{"KIVO|FORCEACK|X|BOOL|1"});
    EXPECT_TRUE(x);
    x = false; // the logic writes the output
    bridge.applyForces();
    EXPECT_TRUE(x);
    EXPECT_EQ(ask("KIVO|FORCES"), (Lines{"KIVO|FORCESTATE|X|BOOL|1", "KIVO|ENDFORCES"}));
    EXPECT_EQ(ask("KIVO|GET|X"), Lines{"KIVO|VAL|X|BOOL|1"});
    // WRITE changes the variable once; the force comes back with the next apply.
    EXPECT_EQ(ask("KIVO|WRITE|X|0"), Lines{"KIVO|WRITEACK|X|BOOL|0"});
    bridge.applyForces();
    EXPECT_TRUE(x);
    EXPECT_EQ(ask("KIVO|UNFORCE|X"), Lines{"KIVO|UNFORCEACK|X|BOOL|0"});
    x = true;
    bridge.applyForces();
    EXPECT_TRUE(x); // no force left
    EXPECT_EQ(ask("KIVO|FORCES"), Lines{"KIVO|ENDFORCES"});
}

TEST_F(BridgeTest, SecondForceKeepsTheFirstRestoreValue)
{
    d = 16777217; // not representable as a float: the restore must be exact
    r = 2.5f;
    EXPECT_EQ(ask("KIVO|FORCE|D|1"), Lines{"KIVO|FORCEACK|D|DINT|1"});
    EXPECT_EQ(ask("KIVO|FORCE|D|0"), Lines{"KIVO|FORCEACK|D|DINT|0"});
    EXPECT_EQ(ask("KIVO|FORCE|R|7.25"), Lines{"KIVO|FORCEACK|R|REAL|7.250000"});
    d = 99;
    r = 0;
    bridge.applyForces();
    EXPECT_EQ(d, 0);
    EXPECT_EQ(r, 7.25f);
    EXPECT_EQ(ask("KIVO|ENGALL")[5], "KIVO|ENG|D|DINT|RW|0|1|1");
    EXPECT_EQ(ask("KIVO|UNFORCE|D"), Lines{"KIVO|UNFORCEACK|D|DINT|16777217"});
    EXPECT_EQ(ask("KIVO|UNFORCEALL"), Lines{"KIVO|UNFORCEALLACK"});
    EXPECT_EQ(r, 2.5f);
    // Forcing the last forceable entry uses its own slot, not a neighbour's.
    EXPECT_EQ(ask("KIVO|FORCE|L|9.5"), Lines{"KIVO|FORCEACK|L|LREAL|9.50000000"});
    EXPECT_EQ(ask("KIVO|FORCE|RO|0"), Lines{"KIVO|FORCEACK|RO|BOOL|0"});
    lreal = 1;
    ro = true;
    bridge.applyForces();
    EXPECT_EQ(lreal, 9.5);
    EXPECT_FALSE(ro);
    bridge.clearAllForces();
    EXPECT_EQ(lreal, 0.5);
    EXPECT_TRUE(ro);
}

TEST_F(BridgeTest, RegistrationRules)
{
    EXPECT_EQ(bridge.count(), 10);
    bool other = true;
    EXPECT_FALSE(bridge.add("X", other));    // same name as a RAM name
    EXPECT_FALSE(bridge.add(F("X"), other)); // same name given in flash form
    EXPECT_FALSE(bridge.add("N", other));    // same as a flash name
    EXPECT_FALSE(bridge.add("", other));
    EXPECT_FALSE(bridge.add(static_cast<const char*>(nullptr), other));
    EXPECT_EQ(bridge.count(), 10);
    EXPECT_EQ(ask("KIVO|GET|X"), Lines{"KIVO|VAL|X|BOOL|0"}); // the first entry stays
    // The registry count is wider than 8 bits: entries past 255 are kept and found.
    std::vector<std::string> names;
    for (int i = 0; i < 291; ++i)
        names.push_back("@D" + std::to_string(i));
    static uint32_t values[291];
    for (int i = 0; i < 290; ++i) {
        values[i] = static_cast<uint32_t>(i);
        ASSERT_TRUE(bridge.add(names[i].c_str(), values[i], false, false, false)) << i;
    }
    EXPECT_EQ(bridge.count(), 300);
    EXPECT_FALSE(bridge.add(names[290].c_str(), values[290], false, false, false)); // full
    EXPECT_EQ(bridge.count(), 300);
    EXPECT_EQ(ask("KIVO|GET|@D280"), Lines{"KIVO|VAL|@D280|DWORD|280"});
    const Lines eng = ask("KIVO|ENGALL");
    ASSERT_EQ(eng.size(), 301u);
    EXPECT_EQ(eng[299], "KIVO|ENG|@D289|DWORD|NONE|289|0|0");
    EXPECT_EQ(eng[300], "KIVO|ENDENG");
}

// The integer type words of adapted sketches, int8_t (its own one-byte kind) and the plain
// types that register by their size; all are numbers in their own storage.
class PlainIntBridgeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        bridge.begin(stream, "P");
        ASSERT_TRUE(bridge.add(F("S8"), s8));
        ASSERT_TRUE(bridge.add("S8R", s8r, false, true, true));
        ASSERT_TRUE(bridge.add(F("SH"), sh));
        ASSERT_TRUE(bridge.add("I", i));
        ASSERT_TRUE(bridge.add(F("UI"), ui));
        ASSERT_TRUE(bridge.add("US", us));
    }

    std::vector<std::string> ask(const std::string& line)
    {
        stream.feed(line + "\n");
        settle(bridge, stream);
        std::vector<std::string> lines;
        const std::string out = stream.take();
        for (size_t start = 0; start < out.size();) {
            const size_t end = out.find("\r\n", start);
            if (end == std::string::npos)
                break;
            lines.push_back(out.substr(start, end - start));
            start = end + 2;
        }
        return lines;
    }

    using Lines = std::vector<std::string>;

    // The registered variables by name, as a wide number.
    long long value(const std::string& name) const
    {
        if (name == "S8")
            return s8;
        if (name == "SH")
            return sh;
        if (name == "I")
            return i;
        if (name == "UI")
            return ui;
        return us;
    }

    void set(const std::string& name, long long x)
    {
        if (name == "S8")
            s8 = static_cast<int8_t>(x);
        else if (name == "SH")
            sh = static_cast<short>(x);
        else if (name == "I")
            i = static_cast<int>(x);
        else if (name == "UI")
            ui = static_cast<unsigned int>(x);
        else
            us = static_cast<unsigned short>(x);
    }

    TestStream stream;
    KivoHmiBridge bridge;
    int8_t s8 = -2;
    int8_t s8r = 7;
    short sh = -3;
    int i = 0;
    unsigned int ui = 0;
    unsigned short us = 0;
};

TEST_F(PlainIntBridgeTest, CatalogTypeNames)
{
    const std::string int_name = sizeof(int) == 2 ? "INT" : "DINT";
    const std::string uint_name = sizeof(unsigned int) == 2 ? "WORD" : "DWORD";
    EXPECT_EQ(ask("KIVO|LIST"),
              (Lines{"KIVO|VAR|S8|INT|RW|-2", "KIVO|VAR|S8R|INT|RO|7", "KIVO|VAR|SH|INT|RW|-3",
                     "KIVO|VAR|I|" + int_name + "|RW|0", "KIVO|VAR|UI|" + uint_name + "|RW|0",
                     "KIVO|VAR|US|WORD|RW|0", "KIVO|END"}));
    EXPECT_EQ(ask("KIVO|GET|S8"), Lines{"KIVO|VAL|S8|INT|-2"});
    EXPECT_EQ(ask("KIVO|SET|S8R|1"), Lines{"KIVO|ERR|READ_ONLY"});
}

TEST_F(PlainIntBridgeTest, WritesAreExactAndRefusedOutsideTheStorageRange)
{
    const bool int16 = sizeof(int) == 2;
    struct Case
    {
        const char* name;
        const char* text;
        long long stored; // after the write
        bool accepted;
    };
    const Case cases[] = {
        {"S8", "127", 127, true},
        {"S8", "-128", -128, true},
        {"S8", "300", -128, false},
        {"S8", "-129", -128, false},
        {"S8", "-5.9", -128, false},
        {"S8", "nan", -128, false},
        {"SH", "32767", 32767, true},
        {"SH", "-32768", -32768, true},
        {"SH", "40000", -32768, false},
        {"I", "-32768", -32768, true},
        {"I", "40000", int16 ? -32768 : 40000, !int16},
        {"I", "-3000000000", int16 ? -32768 : 40000, false},
        {"UI", "65535", 65535, true},
        {"UI", "70000", int16 ? 65535 : 70000, !int16},
        {"UI", "5000000000", int16 ? 65535 : 70000, false},
        {"UI", "-1", int16 ? 65535 : 70000, false},
        {"US", "65536", 0, false},
        {"US", "-7", 0, false},
    };
    for (const Case& c : cases) {
        const std::string name = c.name;
        const Lines reply = ask("KIVO|WRITE|" + name + "|" + c.text);
        ASSERT_EQ(reply.size(), 1u) << name << " " << c.text;
        if (c.accepted) {
            const std::string prefix = "KIVO|WRITEACK|" + name + "|";
            EXPECT_EQ(reply[0].substr(0, prefix.size()), prefix) << c.text;
            EXPECT_EQ(reply[0].substr(reply[0].rfind('|') + 1), std::to_string(c.stored))
                << name << " " << c.text;
        } else {
            EXPECT_TRUE(reply[0] == "KIVO|ERR|OUT_OF_RANGE|" + name ||
                        reply[0] == "KIVO|ERR|BAD_VALUE|" + name)
                << reply[0];
        }
        EXPECT_EQ(value(name), c.stored) << name << " " << c.text;
    }
    // A one-byte write stays in its byte.
    EXPECT_EQ(s8r, 7);
}

TEST_F(PlainIntBridgeTest, ForceHoldsAgainstTheLogicAndUnforceRestores)
{
    struct Case
    {
        const char* name;
        long long before;
        const char* force;
        long long forced;
        const char* second;
        long long second_forced;
    };
    const Case cases[] = {
        {"S8", -2, "127", 127, "-128", -128},  {"SH", -3, "-32768", -32768, "12", 12},
        {"I", 1234, "-7", -7, "77", 77},       {"UI", 4321, "0", 0, "65535", 65535},
        {"US", 65535, "9", 9, "65535", 65535},
    };
    for (const Case& c : cases) {
        const std::string name = c.name;
        set(name, c.before);
        const Lines first = ask("KIVO|FORCE|" + name + "|" + c.force);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].substr(first[0].rfind('|') + 1), std::to_string(c.forced)) << name;
        set(name, 1); // the logic writes the variable
        bridge.applyForces();
        EXPECT_EQ(value(name), c.forced) << name;
        // A second force keeps the value from before the first.
        ask("KIVO|FORCE|" + name + "|" + c.second);
        set(name, 2);
        bridge.applyForces();
        EXPECT_EQ(value(name), c.second_forced) << name;
        const Lines forces = ask("KIVO|FORCES");
        ASSERT_EQ(forces.size(), 2u) << name;
        const std::string state = "KIVO|FORCESTATE|" + name + "|";
        EXPECT_EQ(forces[0].substr(0, state.size()), state) << forces[0];
        EXPECT_EQ(forces[0].substr(forces[0].rfind('|') + 1), std::to_string(c.second_forced));
        EXPECT_EQ(forces[1], "KIVO|ENDFORCES");
        const Lines unforced = ask("KIVO|UNFORCE|" + name);
        ASSERT_EQ(unforced.size(), 1u);
        EXPECT_EQ(unforced[0].substr(unforced[0].rfind('|') + 1), std::to_string(c.before)) << name;
        EXPECT_EQ(value(name), c.before) << name;
        set(name, 3);
        bridge.applyForces();
        EXPECT_EQ(value(name), 3) << name; // no force left
    }
    // Every entry forced at once, then all restored together.
    for (const Case& c : cases) {
        set(c.name, c.before);
        ask(std::string("KIVO|FORCE|") + c.name + "|" + c.force);
    }
    const Lines eng = ask("KIVO|ENGALL");
    ASSERT_EQ(eng.size(), 7u);
    EXPECT_EQ(eng[0], "KIVO|ENG|S8|INT|RW|127|1|1");
    EXPECT_EQ(eng[1], "KIVO|ENG|S8R|INT|RO|7|0|1");
    EXPECT_EQ(ask("KIVO|UNFORCEALL"), Lines{"KIVO|UNFORCEALLACK"});
    for (const Case& c : cases)
        EXPECT_EQ(value(c.name), c.before) << c.name;
    EXPECT_EQ(s8r, 7);
}

TEST_F(BridgeTest, OverlongLineAnswersFrameTooLong)
{
    std::string line(200, 'A');
    stream.feed(line);
    settle(bridge, stream);
    EXPECT_EQ(split(stream.take()), Lines{"KIVO|ERR|FRAME_TOO_LONG"});
    // The rest is collected as a line of its own and ignored (no prefix).
    stream.feed("\n");
    settle(bridge, stream);
    EXPECT_EQ(stream.take(), "");
    // 159 characters fit; the 160th overflows.
    std::string fits = "KIVO|GET|" + std::string(150, 'Z');
    ASSERT_EQ(fits.size(), 159u);
    EXPECT_EQ(ask(fits), Lines{"KIVO|ERR|UNKNOWN_VAR"});
    EXPECT_EQ(ask(fits + "Z"), Lines{"KIVO|ERR|FRAME_TOO_LONG"});
    // The character that overflows is dropped; collecting restarts after it.
    EXPECT_EQ(ask(std::string(159, 'x') + "yKIVO|HELLO"),
              (Lines{"KIVO|ERR|FRAME_TOO_LONG", "KIVO|HELLO|1|Planta \"1\""}));
    EXPECT_EQ(ask(std::string(159, 'x') + "KIVO|HELLO"), (Lines{"KIVO|ERR|FRAME_TOO_LONG"}));
    // Several requests in one read are answered in order.
    stream.feed("KIVO|GET|X\nKIVO|CAPS\n");
    settle(bridge, stream);
    EXPECT_EQ(split(stream.take()),
              (Lines{"KIVO|VAL|X|BOOL|0",
                     "KIVO|CAPS|ENGALL,WRITE,FORCE,UNFORCE,PROJECT_READ,FRAMES,SUBSCRIBE,RESTART"}));
}

// A reply line's value text is kept in the top of the receive buffer while the line goes out
// in pieces; a long request arriving meanwhile must neither overwrite it nor be cut.
TEST_F(BridgeTest, LongRequestDuringAStreamedReplyKeepsBothWhole)
{
    r = 1.25f;
    lreal = -3.5;
    stream.feed("KIVO|ENGALL\n");
    settle(bridge, stream);
    const std::string engall = stream.take();
    const std::string write = "KIVO|WRITE|R|" + std::string(140, ' ') + "2.5";
    ASSERT_LT(write.size(), 159u);
    // Most of the request at once, the rest a few characters per call from a later call on:
    // the buffer fills up while lines of the reply are open.
    for (const size_t capacity : {size_t(8), size_t(16), size_t(40)}) {
        for (size_t start = 100; start <= 130; start += 10) {
            SCOPED_TRACE(testing::Message() << capacity << " " << start);
            r = 1.25f;
            stream.tx_capacity = capacity;
            const std::string rest = write.substr(start) + "\n";
            stream.feed("KIVO|ENGALL\n" + write.substr(0, start));
            std::string out;
            for (size_t i = 0, fed = 0; i < 5000 && out.size() < engall.size() + 30; ++i) {
                if (i >= 8 && fed < rest.size()) {
                    stream.feed(rest.substr(fed, 3));
                    fed += 3;
                }
                bridge.poll();
                out += stream.take();
            }
            EXPECT_EQ(out, engall + "KIVO|WRITEACK|R|REAL|2.500000\r\n");
            EXPECT_EQ(r, 2.5f);
        }
    }
}

// A request's name is looked up a piece of the registry per call: entries found in any
// piece, a name found in none, and requests behind a search wait their turn.
TEST(BridgeLookUp, NamesAreFoundAcrossPiecesOfALargeRegistry)
{
    TestStream port;
    KivoHmiBridge board;
    board.begin(port, "L");
    std::vector<std::string> names;
    std::vector<int32_t> values(250);
    for (size_t i = 0; i < values.size(); ++i)
        names.push_back("V" + std::to_string(i));
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_TRUE(board.add(names[i].c_str(), values[i]));
    port.feed("KIVO|WRITE|V0|5\nKIVO|WRITE|V63|6\nKIVO|WRITE|V64|7\nKIVO|GET|V249\n"
              "KIVO|WRITE|V250|8\nKIVO|UNFORCE|V2499\nKIVO|FORCE|V130|9\nKIVO|WRITE|V|1\n");
    settle(board, port);
    EXPECT_EQ(port.take(), "KIVO|WRITEACK|V0|DINT|5\r\nKIVO|WRITEACK|V63|DINT|6\r\n"
                           "KIVO|WRITEACK|V64|DINT|7\r\nKIVO|VAL|V249|DINT|0\r\n"
                           "KIVO|ERR|UNKNOWN_VAR\r\nKIVO|ERR|UNKNOWN_VAR\r\n"
                           "KIVO|FORCEACK|V130|DINT|9\r\nKIVO|ERR|UNKNOWN_VAR\r\n");
    EXPECT_EQ(values[0], 5);
    EXPECT_EQ(values[63], 6);
    EXPECT_EQ(values[64], 7);
    EXPECT_EQ(values[130], 9);
}

TEST_F(BridgeTest, NoStreamNoDeviceName)
{
    KivoHmiBridge fresh;
    fresh.poll(); // no stream: nothing happens
    EXPECT_EQ(fresh.count(), 0);
    TestStream s;
    fresh.begin(s, nullptr);
    s.feed("KIVO|HELLO\n");
    settle(fresh, s);
    EXPECT_EQ(s.take(), "KIVO|HELLO|1|Arduino\r\n");
}

TEST_F(BridgeTest, ProjectReadRanges)
{
    std::vector<uint8_t> image(1000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7 + 3);
    auto hex = [&](size_t from, size_t n) {
        static const char digits[] = "0123456789ABCDEF";
        std::string s;
        for (size_t i = from; i < from + n; ++i) {
            s += digits[image[i] >> 4];
            s += digits[image[i] & 15];
        }
        return s;
    };
    bridge.setProjectImage(image.data(), 1000, 4000000000u);
    struct Case
    {
        const char* request;
        std::string reply;
    };
    const Case cases[] = {
        {"KIVO|PROJINFO", "KIVO|PROJINFO|1|1000|4000000000|Planta \"1\""},
        {"KIVO|PROJREAD|0", "KIVO|PROJDATA|0|" + hex(0, 40)},
        {"KIVO|PROJREAD|0|100", "KIVO|PROJDATA|0|" + hex(0, 40)},
        {"KIVO|PROJREAD|5|3", "KIVO|PROJDATA|5|" + hex(5, 3)},
        {"KIVO|PROJREAD| 5| +3", "KIVO|PROJDATA|5|" + hex(5, 3)},
        {"KIVO|PROJREAD|5|41", "KIVO|PROJDATA|5|" + hex(5, 40)},
        {"KIVO|PROJREAD|5|40", "KIVO|PROJDATA|5|" + hex(5, 40)},
        {"KIVO|PROJREAD|5|0", "KIVO|PROJDATA|5|" + hex(5, 40)},
        {"KIVO|PROJREAD|5|-3", "KIVO|PROJDATA|5|" + hex(5, 40)},
        {"KIVO|PROJREAD|5|x", "KIVO|PROJDATA|5|" + hex(5, 40)},
        {"KIVO|PROJREAD|990", "KIVO|PROJDATA|990|" + hex(990, 10)},
        {"KIVO|PROJREAD|999|40", "KIVO|PROJDATA|999|" + hex(999, 1)},
        {"KIVO|PROJREAD|abc", "KIVO|PROJDATA|0|" + hex(0, 40)},
        {"KIVO|PROJREAD|", "KIVO|PROJDATA|0|" + hex(0, 40)},
        {"KIVO|PROJREAD|1000", "KIVO|ERR|PROJECT_RANGE"},
        {"KIVO|PROJREAD|99999999999999", "KIVO|ERR|PROJECT_RANGE"},
        {"KIVO|PROJREAD|-1", "KIVO|PROJDATA|0|" + hex(0, 40)},
        {"KIVO|PROJREAD", "KIVO|ERR|PROJECT_RANGE"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(c.request), Lines{c.reply}) << c.request;
    bridge.setProjectImage(image.data(), 0, 0);
    EXPECT_EQ(ask("KIVO|PROJINFO"), Lines{"KIVO|ERR|NO_PROJECT_IMAGE"});
}

// A registry handed over as one constant table, the way generated sketches do on AVR, with
// more forceable entries than the force pool has slots.
int16_t table_ints[20];
float table_real = 1.5f;
bool table_bit = false;
const char* const TABLE_NAMES[] = {"I0",  "I1",  "I2",  "I3",  "I4",  "I5",  "I6",
                                   "I7",  "I8",  "I9",  "I10", "I11", "I12", "I13",
                                   "I14", "I15", "I16", "I17", "I18", "I19"};
const KivoHmiBridge::VarRef TABLE[] = {
#define ENTRY(i) KIVO_HMI_ENTRY(TABLE_NAMES[i], table_ints[i], KivoHmiBridge::FORCEABLE)
    ENTRY(0),
    ENTRY(1),
    ENTRY(2),
    ENTRY(3),
    ENTRY(4),
    ENTRY(5),
    ENTRY(6),
    ENTRY(7),
    ENTRY(8),
    ENTRY(9),
    ENTRY(10),
    ENTRY(11),
    ENTRY(12),
    ENTRY(13),
    ENTRY(14),
    ENTRY(15),
    ENTRY(16),
    ENTRY(17),
    ENTRY(18),
    ENTRY(19),
#undef ENTRY
    KIVO_HMI_ENTRY("R", table_real,
                   KivoHmiBridge::WRITABLE | KivoHmiBridge::VISIBLE | KivoHmiBridge::FORCEABLE),
    KIVO_HMI_ENTRY("@B", table_bit, 0),
};

class TableBridgeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        for (int i = 0; i < 20; ++i)
            table_ints[i] = static_cast<int16_t>(100 + i);
        table_real = 1.5f;
        bridge.begin(stream, "T");
        bridge.setRegistry(TABLE, sizeof TABLE / sizeof TABLE[0]);
    }

    std::string ask(const std::string& line)
    {
        stream.feed(line + "\n");
        settle(bridge, stream);
        std::string out = stream.take();
        if (out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0)
            out.resize(out.size() - 2);
        return out;
    }

    static std::string i(int n) { return "I" + std::to_string(n); }

    TestStream stream;
    KivoHmiBridge bridge;
};

TEST_F(TableBridgeTest, ForcePoolOfSixteenSlots)
{
    EXPECT_EQ(bridge.count(), 22);
    EXPECT_EQ(ask("KIVO|GET|I7"), "KIVO|VAL|I7|INT|107");
    EXPECT_EQ(ask("KIVO|LIST"), "KIVO|VAR|R|REAL|RW|1.500000\r\nKIVO|END");
    for (int n = 0; n < 16; ++n)
        ASSERT_EQ(ask("KIVO|FORCE|" + i(n) + "|" + std::to_string(-n)),
                  "KIVO|FORCEACK|" + i(n) + "|INT|" + std::to_string(-n));
    // A forced entry forced again keeps its slot; a seventeenth entry finds none and nothing
    // changes.
    EXPECT_EQ(ask("KIVO|FORCE|I3|33"), "KIVO|FORCEACK|I3|INT|33");
    EXPECT_EQ(ask("KIVO|FORCE|I16|5"), "KIVO|ERR|FORCE_LIMIT");
    EXPECT_EQ(ask("KIVO|FORCE|R|5"), "KIVO|ERR|FORCE_LIMIT");
    EXPECT_EQ(table_ints[16], 116);
    table_ints[16] = 7;
    bridge.applyForces();
    EXPECT_EQ(table_ints[16], 7);
    EXPECT_EQ(table_ints[3], 33);
    EXPECT_EQ(ask("KIVO|GET|I16"), "KIVO|VAL|I16|INT|7");
    // WRITE is no force: it needs no slot.
    EXPECT_EQ(ask("KIVO|WRITE|I17|9"), "KIVO|WRITEACK|I17|INT|9");
    // One UNFORCE frees one slot, with the value from before the first force back.
    EXPECT_EQ(ask("KIVO|UNFORCE|I3"), "KIVO|UNFORCEACK|I3|INT|103");
    EXPECT_EQ(ask("KIVO|FORCE|R|2.25"), "KIVO|FORCEACK|R|REAL|2.250000");
    EXPECT_EQ(ask("KIVO|FORCE|I16|5"), "KIVO|ERR|FORCE_LIMIT");
    EXPECT_EQ(ask("KIVO|FORCES").substr(0, 26), "KIVO|FORCESTATE|I0|INT|0\r\n");
    // UNFORCEALL frees every slot and restores every value.
    EXPECT_EQ(ask("KIVO|UNFORCEALL"), "KIVO|UNFORCEALLACK");
    EXPECT_EQ(ask("KIVO|FORCES"), "KIVO|ENDFORCES");
    for (int n = 0; n < 16; ++n)
        EXPECT_EQ(table_ints[n], n == 3 ? 103 : 100 + n) << n;
    EXPECT_EQ(table_real, 1.5f);
    for (int n = 4; n < 20; ++n)
        ASSERT_EQ(ask("KIVO|FORCE|" + i(n) + "|1"), "KIVO|FORCEACK|" + i(n) + "|INT|1");
    EXPECT_EQ(ask("KIVO|FORCE|I0|1"), "KIVO|ERR|FORCE_LIMIT");
    // Table entries keep their flags: the diagnostic one refuses WRITE and FORCE.
    EXPECT_EQ(ask("KIVO|WRITE|@B|1"), "KIVO|ERR|NOT_WRITABLE_ENGINEERING");
    EXPECT_EQ(ask("KIVO|GET|@B"), "KIVO|VAL|@B|BOOL|0");
    // add() after the table: duplicates of table names are refused.
    bool extra = true;
    EXPECT_FALSE(bridge.add("R", extra));
    EXPECT_TRUE(bridge.add("X", extra));
    EXPECT_EQ(ask("KIVO|GET|X"), "KIVO|VAL|X|BOOL|1");
    EXPECT_EQ(bridge.count(), 23);
}

// A bit entry reads, writes and forces its own bit of the byte and leaves the others alone.
TEST_F(TableBridgeTest, BitEntriesTouchOnlyTheirBit)
{
    struct Flags
    {
        bool a : 1;
        bool b : 1;
        bool c : 1;
        uint8_t rest : 5;
    };
    alignas(Flags) static unsigned char storage[sizeof(Flags)];
    storage[0] = 0xA1; // 1010 0001: bit 2 clear
    Flags& flags = *reinterpret_cast<Flags*>(storage);
    ASSERT_TRUE(bridge.addBit("K", flags, 2));
    EXPECT_FALSE(bridge.addBit("K7", flags, 7)); // only bits 0 to 6
    const struct
    {
        const char* request;
        const char* reply;
        uint8_t byte;
    } steps[] = {
        {"KIVO|GET|K", "KIVO|VAL|K|BOOL|0", 0xA1},
        {"KIVO|WRITE|K|1", "KIVO|WRITEACK|K|BOOL|1", 0xA5},
        {"KIVO|FORCE|K|0", "KIVO|FORCEACK|K|BOOL|0", 0xA1},
        {"KIVO|UNFORCE|K", "KIVO|UNFORCEACK|K|BOOL|1", 0xA5},
        {"KIVO|SET|K|false", "KIVO|ACK|K|BOOL|0", 0xA1},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(ask(step.request), step.reply) << step.request;
        EXPECT_EQ(storage[0], step.byte) << step.request;
    }
    EXPECT_EQ(ask("KIVO|FORCE|K|1"), "KIVO|FORCEACK|K|BOOL|1");
    storage[0] = 0x10; // the logic rewrites the byte
    bridge.applyForces();
    EXPECT_EQ(storage[0], 0x14);
}

// The reply text of a request when the transmit buffer takes everything at once.
std::string whole_reply(const std::string& request)
{
    for (int n = 0; n < 20; ++n)
        table_ints[n] = static_cast<int16_t>(100 + n);
    table_real = 1.5f;
    KivoHmiBridge b;
    TestStream s;
    b.begin(s, "T");
    b.setRegistry(TABLE, sizeof TABLE / sizeof TABLE[0]);
    s.feed(request);
    settle(b, s);
    return s.take();
}

TEST_F(TableBridgeTest, RepliesStreamInPiecesAndLaterRequestsWaitTheirTurn)
{
    const std::string requests = "KIVO|WRITE|I5|-77\nKIVO|GET|I5\nKIVO|FORCE|R|-0.5\n";
    const std::string expected = whole_reply("KIVO|ENGALL\n" + requests);
    ASSERT_NE(expected.find("KIVO|ENDENG\r\nKIVO|WRITEACK|I5|INT|-77\r\nKIVO|VAL|I5|INT|-77"
                            "\r\nKIVO|FORCEACK|R|REAL|-0.500000\r\n"),
              std::string::npos)
        << expected;
    const struct
    {
        size_t capacity; // the transmit buffer
        size_t feed_at;  // how many polls pass before the three requests arrive
    } cases[] = {{63, 1}, {16, 3}, {8, 10}, {9, 0}, {300, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        SetUp(); // the values whole_reply() saw
        KivoHmiBridge board;
        TestStream port;
        board.begin(port, "T");
        board.setRegistry(TABLE, sizeof TABLE / sizeof TABLE[0]);
        port.tx_capacity = c.capacity;
        port.feed("KIVO|ENGALL\n");
        std::string out;
        for (size_t poll = 0; poll < 2000 && out.size() < expected.size(); ++poll) {
            if (poll == c.feed_at)
                port.feed(requests);
            board.poll();
            // The bridge never wrote more than there was room for: it never waits.
            ASSERT_EQ(port.overruns, 0u);
            out += port.take();
            // The logic changes values between polls: a line already started keeps its value.
            table_ints[0] = static_cast<int16_t>(poll);
        }
        EXPECT_EQ(out, expected);
        EXPECT_EQ(table_ints[5], -77);
        EXPECT_EQ(table_real, -0.5f);
    }
}

} // namespace

TestStream Serial;

namespace {

// The generator's two registration forms, compiled against the real header: the constant
// table of AVR boards and the add() calls of other boards serve the same replies.
TEST(GeneratedRegistration, TableAndAddCallsServeTheSameEntries)
{
    auto engall = [](void (*register_form)()) {
        KIVO_HMI = KivoHmiBridge();
        register_form();
        Serial.take();
        Serial.feed("KIVO|ENGALL\n");
        settle(KIVO_HMI, Serial);
        return Serial.take();
    };
    ton.Q = true;
    ton.ET = 1234;
    counter.DN = true;
    counter.CV = -5;
    edge.Q = true;
    N = 42;
    __kivo_pinraw_Y = true;
    const std::string table = engall(kivo_register_avr_form);
    EXPECT_EQ(table, engall(kivo_register_other_form));
    std::vector<std::string> names;
    for (size_t at = 0; (at = table.find("KIVO|ENG|", at)) != std::string::npos; at += 9)
        names.push_back(table.substr(at + 9, table.find('|', at + 9) - at - 9));
    const std::vector<std::string> expected = {
        "X", "Y", "N", "R", "D", "A",
        // timers of every kind in one list, sorted by name
        "@tof.Q", "@tof.DN", "@tof.TT", "@tof.EN", "@tof.IN", "@tof.ET", "@tof.PT", "@ton.Q",
        "@ton.DN", "@ton.TT", "@ton.EN", "@ton.IN", "@ton.ET", "@ton.PT", "@tp.Q", "@tp.DN",
        "@tp.TT", "@tp.EN", "@tp.IN", "@tp.ET", "@tp.PT", "@counter.Q", "@counter.DN",
        "@counter.CV", "@counter.PV", "@edge.Q", "@IO.Y.PIN_HIGH"};
    EXPECT_EQ(names, expected);
    for (const char* line :
         {"KIVO|ENG|@ton.Q|BOOL|NONE|1|0|0\r\n", "KIVO|ENG|@ton.DN|BOOL|NONE|0|0|0\r\n",
          "KIVO|ENG|@ton.ET|DWORD|NONE|1234|0|0\r\n", "KIVO|ENG|@counter.DN|BOOL|NONE|1|0|0\r\n",
          "KIVO|ENG|@counter.Q|BOOL|NONE|0|0|0\r\n", "KIVO|ENG|@counter.CV|DINT|NONE|-5|0|0\r\n",
          "KIVO|ENG|@edge.Q|BOOL|NONE|1|0|0\r\n", "KIVO|ENG|@IO.Y.PIN_HIGH|BOOL|NONE|1|0|0\r\n",
          "KIVO|ENG|A|INT|RW|42|0|1\r\n", "KIVO|ENG|R|REAL|NONE|0.000000|0|1\r\n"})
        EXPECT_NE(table.find(line), std::string::npos) << line;
    // The alias is the tag it names: a write through either reaches both.
    kivo_register_avr_form();
    Serial.take();
    Serial.feed("KIVO|WRITE|A|-7\n");
    settle(KIVO_HMI, Serial);
    EXPECT_EQ(Serial.take(), "KIVO|WRITEACK|A|INT|-7\r\n");
    EXPECT_EQ(N, -7);
}

} // namespace
