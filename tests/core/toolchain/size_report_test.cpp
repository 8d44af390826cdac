// The size report of a compile: the figures, the SRAM warning threshold and the console line.

#include "core/toolchain/size_report.h"

#include <gtest/gtest.h>

using namespace kivo;

namespace {

struct ReportCase
{
    const char* what;
    const char* output;
    std::optional<MemoryUse> use;
    bool tight;
};

const char* const UNO = "Sketch uses 12126 bytes (37%) of program storage space. Maximum is "
                        "32256 bytes.\nGlobal variables use %1 bytes (%2%) of dynamic memory, "
                        "leaving %3 bytes for local variables. Maximum is 2048 bytes.\n";

std::string uno(int sram)
{
    return QString::fromLatin1(UNO).arg(sram).arg(sram * 100 / 2048).arg(2048 - sram).toStdString();
}

const std::string AT_LIMIT = uno(1536); // exactly 75 %
const std::string ABOVE = uno(1537);    // 75.05 %, printed as 75 % by the tool
const std::string RECOMPILED = "Sketch uses 100 bytes (0%) of program storage space. Maximum is "
                               "32256 bytes.\nGlobal variables use 1900 bytes (92%) of dynamic "
                               "memory, leaving 148 bytes for local variables. Maximum is 2048 "
                               "bytes.\n" +
                               uno(565);

const ReportCase CASES[] = {
    {"no report", "Compiling sketch...\nexit status 1\n", std::nullopt, false},
    {"at the limit is not tight", AT_LIMIT.c_str(), MemoryUse{12126, 32256, 1536, 2048}, false},
    {"one byte above the limit is tight", ABOVE.c_str(), MemoryUse{12126, 32256, 1537, 2048}, true},
    {"the last report counts", RECOMPILED.c_str(), MemoryUse{12126, 32256, 565, 2048}, false},
    {"a core that states no maximum",
     "Sketch uses 260 bytes of program storage space.\r\nGlobal variables use 9 bytes of dynamic "
     "memory.\r\n",
     MemoryUse{260, -1, 9, -1}, false},
    {"flash only", "Sketch uses 1024 bytes (3%) of program storage space. Maximum is 32256 bytes.",
     MemoryUse{1024, 32256, -1, -1}, false},
};

TEST(SizeReport, FiguresAndTheSramWarning)
{
    for (const ReportCase& c : CASES) {
        SCOPED_TRACE(c.what);
        const std::optional<MemoryUse> use = parse_size_report(QString::fromUtf8(c.output));
        ASSERT_EQ(use.has_value(), c.use.has_value());
        if (!use)
            continue;
        EXPECT_EQ(*use, *c.use);
        EXPECT_EQ(use->sram_tight(), c.tight);
    }
}

TEST(SizeReport, SummaryLine)
{
    const MemoryUse uno{12126, 32256, 1537, 2048};
    EXPECT_EQ(uno.flash_percent(), 37);
    EXPECT_EQ(uno.sram_percent(), 75);
    EXPECT_EQ(uno.summary_line(),
              QStringLiteral("[INFO] Memoria: flash 12126 de 32256 bytes (37%) · SRAM 1537 de "
                             "2048 bytes (75%)"));
    EXPECT_EQ((MemoryUse{260, -1, -1, -1}).summary_line(),
              QStringLiteral("[INFO] Memoria: flash 260 bytes · SRAM ?"));
}

} // namespace
