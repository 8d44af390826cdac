// The bridge's own decimal reader (the one AVR boards use instead of strtod), compiled for the
// host: every real text it takes must give the float strtod gives, and what strtod would not
// read whole must be refused.

#define KIVO_HMI_OWN_DECIMAL 1
#define KIVO_HMI_STREAM_REPLIES 0
#include "KIVO_HMI_Arduino.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class BridgeDecimalTest : public testing::Test
{
protected:
    void SetUp() override
    {
        bridge.begin(stream, "D");
        ASSERT_TRUE(bridge.add("R", r));
    }

    std::string ask(const std::string& line)
    {
        stream.feed(line + "\n");
        for (int i = 0; i < 20; ++i)
            bridge.poll();
        return stream.take();
    }

    TestStream stream;
    KivoHmiBridge bridge;
    float r = 0;
};

TEST_F(BridgeDecimalTest, ReadsWhatStrtodReads)
{
    const char* const texts[] = {
        "0",        "12.9",      "-0.5",        "+7",         "1e3",        "1E-3",
        ".25",      "5.",        "-.75",        "3.14159265", "0.000123456", "123456789",
        "98765.4321", "1.5e+10", "2.5e-7",      "  42  ",     "0007.50",    "1234567890123",
        "0.1",      "1e38",      "-3.4e38",     "1e-50",      "0e999",      "16777217",
    };
    for (const char* text : texts) {
        r = -99.0f;
        const std::string reply = ask(std::string("KIVO|WRITE|R|") + text);
        ASSERT_EQ(reply.rfind("KIVO|WRITEACK|R|REAL|", 0), 0u) << text << ": " << reply;
        EXPECT_EQ(r, static_cast<float>(std::strtod(text, nullptr))) << text;
    }
}

TEST_F(BridgeDecimalTest, RefusesWhatIsNotOneNumber)
{
    const char* const bad[] = {".", "-", "e5", "1e", "1e+", "1.2.3", "0x10", "inf",
                               "nan", "1.5x", "--1", "1 2", "+-1"};
    for (const char* text : bad) {
        r = 2.5f;
        EXPECT_EQ(ask(std::string("KIVO|WRITE|R|") + text), "KIVO|ERR|BAD_VALUE|R\r\n") << text;
        EXPECT_EQ(r, 2.5f) << text;
    }
    EXPECT_EQ(ask("KIVO|WRITE|R|1e39"), "KIVO|ERR|OUT_OF_RANGE|R\r\n");
    EXPECT_EQ(ask("KIVO|WRITE|R|-4e38"), "KIVO|ERR|OUT_OF_RANGE|R\r\n");
}

} // namespace
