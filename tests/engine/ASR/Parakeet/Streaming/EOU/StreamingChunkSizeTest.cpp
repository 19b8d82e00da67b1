/*
 * Checks, table by table, that each streaming chunk size maps to its expected sample counts, mel
 * frames, duration, output length, shift, pre-cache size, model subfolder, repository, local
 * folder, remote path and token frame length. It also checks that allStreamingChunkSizes lists the
 * sizes in the table's order.
 */
#include "engine/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.hpp"

#include <gtest/gtest.h>

using tessaro::StreamingChunkSize;

namespace {

TEST(StreamingChunkSizeTest, GeometryOfEachSize) {
    struct Case {
        StreamingChunkSize size;
        std::int64_t chunk, mel, ms, valid, shift, preCache;
        std::string folder;
        tessaro::Repo repo;
        std::string localFolder;
        std::int64_t tokenFrameMs;
    };
    const std::vector<Case> cases{
        {StreamingChunkSize::ms160, 2560, 17, 160, 2, 1280, 16, "160ms", tessaro::Repo::parakeetEou160,
         "parakeet-eou-streaming/160ms", 40},
        {StreamingChunkSize::ms320, 10080, 64, 630, 4, 5120, 9, "320ms", tessaro::Repo::parakeetEou320,
         "parakeet-eou-streaming/320ms", 80},
        {StreamingChunkSize::ms1280, 20480, 129, 1280, 16, 20480, 16, "1280ms", tessaro::Repo::parakeetEou1280,
         "parakeet-eou-streaming/1280ms", 80}};
    // This is an assertion rather than an expectation, so the loop below never indexes past the
    // end of either list when the counts differ.
    ASSERT_EQ(tessaro::allStreamingChunkSizes().size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(tessaro::allStreamingChunkSizes()[i], c.size);
        EXPECT_EQ(tessaro::chunkSamples(c.size), c.chunk);
        EXPECT_EQ(tessaro::melFrames(c.size), c.mel);
        EXPECT_EQ(tessaro::durationMs(c.size), c.ms);
        EXPECT_EQ(tessaro::validOutputLen(c.size), c.valid);
        EXPECT_EQ(tessaro::shiftSamples(c.size), c.shift);
        EXPECT_EQ(tessaro::preCacheSize(c.size), c.preCache);
        EXPECT_EQ(tessaro::modelSubdirectory(c.size), c.folder);
        EXPECT_EQ(tessaro::repo(c.size), c.repo);
        EXPECT_EQ(tessaro::folderName(c.repo), c.localFolder);
        // All three repositories report the same remote path; they are told apart by their local
        // folder and model subfolder.
        EXPECT_EQ(tessaro::remotePath(c.repo), "Norvale/parakeet-realtime-eou-120m-coreml");
        EXPECT_EQ(tessaro::tokenFrameMs(c.size), c.tokenFrameMs);
    }
}

}  // namespace
