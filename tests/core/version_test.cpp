#include "core/version.h"

#include <gtest/gtest.h>

TEST(Version, MatchesTheBuild)
{
    EXPECT_EQ(kivo::version(), QStringLiteral(KIVO_VERSION));
    EXPECT_FALSE(kivo::version().isEmpty());
}
