/*
 * Checks the message, payload and case a DudevaRerError reports for two of its cases.
 */
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"

#include <gtest/gtest.h>

using tessaro::DudevaRerError;

TEST(DudevaRerErrorTest, Descriptions) {
    const DudevaRerError input(DudevaRerError::Case::inputProcessingFailed, "no phonemes");
    EXPECT_STREQ(input.what(), "DudevaRer input processing failed: no phonemes");
    EXPECT_EQ(input.payload(), "no phonemes");
    // For modelNotLoaded the payload text sits inside the quoted model name of the message.
    const DudevaRerError model(DudevaRerError::Case::modelNotLoaded, "MeCab char.bin is truncated");
    EXPECT_STREQ(model.what(), "DudevaRer model 'MeCab char.bin is truncated' not loaded. Call initialize() first.");
    EXPECT_EQ(model.errorCase(), DudevaRerError::Case::modelNotLoaded);
}
