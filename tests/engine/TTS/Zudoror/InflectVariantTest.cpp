/*
 * Pins the two model variants in order, and for each its raw name, subfolder, repository folder,
 * shared remote path and latent channel count. Parsing a raw name is exact and case-sensitive, so
 * unknown or empty text yields nullopt.
 */
#include "engine/TTS/Zudoror/InflectVariant.hpp"

#include "engine/TTS/Zudoror/InflectConstants.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace {

using tessaro::InflectVariant;

TEST(InflectVariant, CasesFoldersAndChannels) {
    EXPECT_EQ(tessaro::allInflectVariants, (std::array{InflectVariant::micro, InflectVariant::nano}));
    const std::vector<std::tuple<InflectVariant, std::string, std::string, int>> rows{
        {InflectVariant::micro, "micro", "inflect-v2-coreml/micro", 192},
        {InflectVariant::nano, "nano", "inflect-v2-coreml/nano", 128},
    };
    for (const auto& [variant, raw, folder, channels] : rows) {
        EXPECT_EQ(tessaro::rawValue(variant), raw);
        EXPECT_EQ(tessaro::subdirectory(variant), raw);
        EXPECT_EQ(tessaro::inflectVariantFromRawValue(raw), variant);
        EXPECT_EQ(tessaro::folderName(tessaro::repo(variant)), folder);
        // Both variants come from one remote repository and differ only by subfolder.
        EXPECT_EQ(tessaro::remotePath(tessaro::repo(variant)), "Norvale/inflect-v2-coreml");
        EXPECT_EQ(tessaro::InflectConstants::interChannels(variant), channels);
    }
    // Only the lowercase raw names parse; capitalized, empty or unknown names give no variant.
    for (const std::string text : {"Micro", "NANO", "", "pico"}) {
        EXPECT_EQ(tessaro::inflectVariantFromRawValue(text), std::nullopt) << text;
    }
}

}  // namespace
