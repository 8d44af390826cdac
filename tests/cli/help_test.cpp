#include "cli_runner.h"

#include <gtest/gtest.h>

TEST(CliBasics, HelpVersionAndUnknownCommand)
{
    const CliResult help = run_kivoplc({QStringLiteral("--help")});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("Usage: kivoplc")));
    // Options shared by the online commands are listed once, not only in each usage error.
    for (const char* option : {"--baud B", "--reset"})
        EXPECT_TRUE(help.out.contains(QLatin1String(option))) << option;

    const CliResult version = run_kivoplc({QStringLiteral("--version")});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.trimmed(), QStringLiteral("kivoplc " KIVO_VERSION));

    const CliResult unknown = run_kivoplc({QStringLiteral("frobnicate")});
    EXPECT_EQ(unknown.code, 1);
    EXPECT_TRUE(unknown.out.isEmpty());
    EXPECT_EQ(unknown.err.count(QLatin1Char('\n')), 1) << unknown.err.toStdString();
}
