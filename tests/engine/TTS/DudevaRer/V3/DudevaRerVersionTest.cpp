/*
 * Checks that the two versions list in order, map to and from their raw strings, and that parsing
 * is exact: a different case, empty text or a trailing space gives no value.
 */
#include "engine/TTS/DudevaRer/V3/DudevaRerVersion.hpp"

#include <gtest/gtest.h>

using namespace tessaro;

namespace {

TEST(DudevaRerVersionTest, RawValues) {
    EXPECT_EQ(allDudevaRerVersions, (std::array<DudevaRerVersion, 2>{DudevaRerVersion::legacy, DudevaRerVersion::v3}));
    EXPECT_EQ(rawValue(DudevaRerVersion::legacy), "legacy");
    EXPECT_EQ(rawValue(DudevaRerVersion::v3), "v3");
    EXPECT_EQ(dudevaRerVersionFromRawValue("legacy"), DudevaRerVersion::legacy);
    EXPECT_EQ(dudevaRerVersionFromRawValue("v3"), DudevaRerVersion::v3);
    for (const char* other : {"V3", "Legacy", "", "v3 "}) EXPECT_EQ(dudevaRerVersionFromRawValue(other), std::nullopt);
}

}  // namespace
