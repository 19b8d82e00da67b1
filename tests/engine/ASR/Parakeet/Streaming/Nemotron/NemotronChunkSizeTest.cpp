/*
 * Checks each streaming chunk size for its raw millisecond value, the reverse lookup, its hub
 * repository and its model folder. It also checks that allNemotronChunkSizes lists exactly these
 * three, from largest to smallest.
 */
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"

#include <gtest/gtest.h>

using tessaro::NemotronChunkSize;

namespace {

TEST(NemotronChunkSizeTest, RawValuesRepositoriesAndFolders) {
    struct Case {
        NemotronChunkSize size;
        int raw;
        tessaro::Repo repo;
        std::string folder;
    };
    const std::vector<Case> cases{
        {NemotronChunkSize::ms2240, 2240, tessaro::Repo::nemotronStreaming2240, "nemotron_coreml_2240ms"},
        {NemotronChunkSize::ms1120, 1120, tessaro::Repo::nemotronStreaming1120, "nemotron_coreml_1120ms"},
        {NemotronChunkSize::ms560, 560, tessaro::Repo::nemotronStreaming560, "nemotron_coreml_560ms"}};
    ASSERT_EQ(tessaro::allNemotronChunkSizes().size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(tessaro::allNemotronChunkSizes()[i], cases[i].size);
        EXPECT_EQ(tessaro::rawValue(cases[i].size), cases[i].raw);
        EXPECT_EQ(tessaro::nemotronChunkSizeFromRawValue(cases[i].raw), cases[i].size);
        EXPECT_EQ(tessaro::repo(cases[i].size), cases[i].repo);
        EXPECT_EQ(tessaro::subdirectory(cases[i].size), cases[i].folder);
    }
    // Values that match no size, including zero, a negative and one past 2240, give nullopt.
    for (int other : {1000, 0, -560, 2241}) EXPECT_EQ(tessaro::nemotronChunkSizeFromRawValue(other), std::nullopt);
}

}  // namespace
