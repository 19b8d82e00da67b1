#include "engine/TTS/DudevaRer/DudevaRerError.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using tessaro::DudevaRerError;
using tessaro::DudevaRerVariant;

namespace {

TEST(DudevaRerErrorTest, Descriptions) {
    const DudevaRerError input(DudevaRerError::Case::inputProcessingFailed, "no phonemes");
    EXPECT_STREQ(input.what(), "DudevaRer input processing failed: no phonemes");
    EXPECT_EQ(input.payload(), "no phonemes");
    const DudevaRerError model(DudevaRerError::Case::modelNotLoaded, "MeCab char.bin is truncated");
    EXPECT_STREQ(model.what(), "DudevaRer model 'MeCab char.bin is truncated' not loaded. Call initialize() first.");
    EXPECT_EQ(model.errorCase(), DudevaRerError::Case::modelNotLoaded);
}

TEST(DudevaRerErrorTest, EveryCaseReadsAsWritten) {
    const std::filesystem::path file = "/models/kokoro/vocab.json";
    const auto underlying = std::make_exception_ptr(std::runtime_error("The prediction failed: bad shape"));
    struct Case {
        DudevaRerError error;
        DudevaRerError::Case errorCase;
        const char* text;
    };
    const std::vector<Case> cases{
        {DudevaRerError(DudevaRerError::Case::modelNotLoaded, "vocab.json"), DudevaRerError::Case::modelNotLoaded,
         "DudevaRer model 'vocab.json' not loaded. Call initialize() first."},
        {DudevaRerError(DudevaRerError::Case::downloadFailed, "HTTP 404"), DudevaRerError::Case::downloadFailed,
         "DudevaRer download failed: HTTP 404"},
        {DudevaRerError::vocabMissing(file), DudevaRerError::Case::vocabMissing,
         "DudevaRer vocab.json not found at /models/kokoro/vocab.json."},
        {DudevaRerError::vocabParseFailed(file, "expected top-level JSON object"),
         DudevaRerError::Case::vocabParseFailed,
         "DudevaRer vocab.json at /models/kokoro/vocab.json is malformed: expected top-level JSON object"},
        {DudevaRerError::voicePackMissing("/v/af_heart.bin"), DudevaRerError::Case::voicePackMissing,
         "DudevaRer voice pack not found at /v/af_heart.bin."},
        {DudevaRerError::voiceNotFound("xx", DudevaRerVariant::french, {"ff_siwis"}),
         DudevaRerError::Case::voiceNotFound,
         "DudevaRer voice 'xx' is not available for the french variant. Available: ff_siwis"},
        {DudevaRerError::voiceNotFound("xx", DudevaRerVariant::spanish, {"ef_dora", "em_alex"}),
         DudevaRerError::Case::voiceNotFound,
         "DudevaRer voice 'xx' is not available for the spanish variant. Available: ef_dora, em_alex"},
        {DudevaRerError::voiceNotFound("xx", DudevaRerVariant::mandarin, {}), DudevaRerError::Case::voiceNotFound,
         "DudevaRer voice 'xx' is not available for the mandarin variant. Available: "},
        {DudevaRerError(DudevaRerError::Case::invalidVoicePack, "too short"), DudevaRerError::Case::invalidVoicePack,
         "DudevaRer voice pack is invalid: too short"},
        {DudevaRerError::phonemeSequenceTooLong(511), DudevaRerError::Case::phonemeSequenceTooLong,
         "DudevaRer phoneme sequence has 511 characters (max 510)."},
        {DudevaRerError(DudevaRerError::Case::inputProcessingFailed, "empty"),
         DudevaRerError::Case::inputProcessingFailed, "DudevaRer input processing failed: empty"},
        {DudevaRerError::acousticFramesExceedCap(2105, 2000), DudevaRerError::Case::acousticFramesExceedCap,
         "DudevaRer PostAlbert produced T_a=2105 frames > MAX_FRAMES=2000. Chunk the input."},
        {DudevaRerError::predictionFailed("albert", underlying), DudevaRerError::Case::predictionFailed,
         "DudevaRer stage 'albert' failed: The prediction failed: bad shape"},
        {DudevaRerError::unexpectedOutputShape("tail", "MLMultiArray for 'audio'", "nil"),
         DudevaRerError::Case::unexpectedOutputShape,
         "DudevaRer stage 'tail' returned unexpected shape (expected MLMultiArray for 'audio', got nil)."},
        {DudevaRerError::nonFiniteModelOutput("postAlbert", "duration"), DudevaRerError::Case::nonFiniteModelOutput,
         "DudevaRer stage 'postAlbert' returned non-finite values in 'duration'. The CoreML runtime mis-executed "
         "the model on this OS (seen on iOS 27 betas)."},
        {DudevaRerError(DudevaRerError::Case::audioConversionFailed, "no samples"),
         DudevaRerError::Case::audioConversionFailed, "DudevaRer audio conversion failed: no samples"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.error.what(), c.text);
        EXPECT_EQ(c.error.errorCase(), c.errorCase) << c.text;
    }
}

TEST(DudevaRerErrorTest, PredictionFailedKeepsTheUnderlyingError) {
    const auto underlying = std::make_exception_ptr(std::invalid_argument("bad input"));
    const auto error = DudevaRerError::predictionFailed("noise", underlying);
    EXPECT_EQ(error.payload(), "noise");
    EXPECT_THROW(std::rethrow_exception(error.underlying()), std::invalid_argument);
}

}  // namespace
