/*
 * Checks every InflectError factory against its case and its exact what() sentence, from a table
 * of rows. It then reads back the structured fields that two factories keep besides the text: the
 * model name and reason of corruptedModel, and the frame counts of durationOverflow.
 */
#include "engine/TTS/Zudoror/InflectError.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace {

using tessaro::InflectError;
using Case = InflectError::Case;

TEST(InflectError, DescriptionsAndPayloads) {
    // Each row holds the built error, the case it must report and the full message; the
    // durationOverflow and notInitialized messages do not start with "Zudoror model" like most of
    // the others.
    const std::vector<std::tuple<InflectError, Case, std::string>> rows{
        {InflectError::downloadFailed("offline"), Case::downloadFailed, "Zudoror model download failed: offline"},
        {InflectError::modelFileNotFound("encoder.mlmodelc"), Case::modelFileNotFound,
         "Zudoror model file not found: encoder.mlmodelc"},
        {InflectError::corruptedModel("encoder.mlmodelc", "x"), Case::corruptedModel,
         "Zudoror model encoder.mlmodelc failed to load: x"},
        {InflectError::phonemizationFailed("no lexicon"), Case::phonemizationFailed,
         "Zudoror phonemization failed: no lexicon"},
        {InflectError::inputProcessingFailed("predicted zero total duration"), Case::inputProcessingFailed,
         "Zudoror input processing failed: predicted zero total duration"},
        {InflectError::durationOverflow(2100, 2048), Case::durationOverflow,
         "Predicted duration 2100 frames exceeds the largest bucket (2048); shorten the input chunk."},
        {InflectError::predictionFailed("missing output 'audio'"), Case::predictionFailed,
         "Zudoror CoreML prediction failed: missing output 'audio'"},
        {InflectError::notInitialized(), Case::notInitialized,
         "Zudoror backend is not initialized; call initialize() first."},
    };
    // The message is streamed into the case check, so a failure shows which row it came from.
    for (const auto& [error, errorCase, text] : rows) {
        EXPECT_EQ(error.errorCase(), errorCase) << text;
        EXPECT_EQ(error.what(), text);
    }
    // corruptedModel keeps both of its arguments separately, not only inside the sentence.
    const auto corrupted = InflectError::corruptedModel("synthesizer_f256.mlmodelc", "bad header");
    EXPECT_EQ(corrupted.payload(), "synthesizer_f256.mlmodelc");
    EXPECT_EQ(corrupted.underlying(), "bad header");
    // durationOverflow keeps the predicted and the largest frame counts as numbers: 2100 and 2048
    // here.
    const auto overflow = InflectError::durationOverflow(2100, 2048);
    EXPECT_EQ(overflow.frames(), 2100);
    EXPECT_EQ(overflow.maxFrames(), 2048);
}

}  // namespace
