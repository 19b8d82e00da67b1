/*
 * Pins the description each error case builds around its payload, and that payload returns the
 * text passed in unchanged.
 */
#include "engine/TTS/Shared/TTSError.hpp"

#include <gtest/gtest.h>

using tessaro::TTSError;

TEST(TTSErrorTest, Descriptions) {
    EXPECT_STREQ(TTSError(TTSError::Case::downloadFailed, "timed out").what(), "Download failed: timed out");
    // corruptedModel and modelNotFound put the payload inside the sentence rather than after a
    // colon.
    EXPECT_STREQ(TTSError(TTSError::Case::corruptedModel, "kokoro").what(), "Model kokoro is corrupted");
    EXPECT_STREQ(TTSError(TTSError::Case::modelNotFound, "kokoro").what(), "Model kokoro not found");
    EXPECT_STREQ(TTSError(TTSError::Case::processingFailed, "empty").what(), "Processing failed: empty");
    EXPECT_EQ(TTSError(TTSError::Case::modelNotFound, "x").payload(), "x");
}
