/*
 * Tests LSEENDMetadata decoding, encoding, validation and derived sizes, plus how LSEENDError
 * reports itself. decode must accept either snake_case keys, as configJson writes them, or the
 * camelCase field names that encode emits. Every failure must surface as an initializationFailed
 * error whose message names the camelCase field. configJson from the test support builds documents
 * that drop one key or replace one value's raw JSON text, and these drive the missing-key and
 * bad-value tables.
 */
#include "engine/Diarizer/LS-EEND/LSEENDError.hpp"
#include "engine/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "tests/support/LSEENDScriptedModel.hpp"

#include <gtest/gtest.h>

namespace {

using tessaro::LSEENDError;
using tessaro::LSEENDMetadata;

// Returns the error message when decode throws, after checking that the case is
// initializationFailed. It returns "decoded" otherwise, so an accepted document fails the string
// comparison.
std::string initializationFailure(const std::string& json) {
    try {
        LSEENDMetadata::decode(json);
    } catch (const LSEENDError& error) {
        EXPECT_EQ(error.errorCase(), LSEENDError::Case::initializationFailed);
        return error.message();
    }
    return "decoded";
}

// Both the snake_case document and encode's own output must decode to the small metadata.
TEST(LSEENDMetadataTest, SnakeCaseAndFieldNameKeysDecodeAlike) {
    const LSEENDMetadata expected = lseendtest::smallMetadata();
    EXPECT_EQ(LSEENDMetadata::decode(lseendtest::configJson(expected)), expected);
    EXPECT_EQ(LSEENDMetadata::decode(expected.encode()), expected);
}

// The frame duration 0.04 appears as 0.03999999910593033, which is 0.04 in single precision
// printed at double precision.
TEST(LSEENDMetadataTest, EncodesTheFieldNamesInDeclarationOrder) {
    EXPECT_EQ(lseendtest::smallMetadata().encode(),
              "{\"chunkSize\":10,\"frameDurationSeconds\":0.03999999910593033,\"maxSpeakers\":4,"
              "\"sampleRate\":16000,\"maxNspks\":4,\"hopLength\":160,\"winLength\":400,\"nMels\":23,"
              "\"contextSize\":7,\"subsampling\":4,\"convDelay\":2,\"nUnits\":8,\"nHeads\":2,\"encNLayers\":1,"
              "\"decNLayers\":1,\"convKernelSize\":3}");
}

// Each snake_case key is dropped in turn, and the refusal must use the camelCase name, not the key
// that was dropped.
TEST(LSEENDMetadataTest, EveryKeyIsRequired) {
    const std::pair<const char*, const char*> keys[] = {
        {"chunk_size", "chunkSize"},     {"frame_duration_seconds", "frameDurationSeconds"},
        {"max_speakers", "maxSpeakers"}, {"sample_rate", "sampleRate"},
        {"max_nspks", "maxNspks"},       {"hop_length", "hopLength"},
        {"win_length", "winLength"},     {"n_mels", "nMels"},
        {"context_size", "contextSize"}, {"subsampling", "subsampling"},
        {"conv_delay", "convDelay"},     {"n_units", "nUnits"},
        {"n_heads", "nHeads"},           {"enc_n_layers", "encNLayers"},
        {"dec_n_layers", "decNLayers"},  {"conv_kernel_size", "convKernelSize"}};
    for (const auto& [key, field] : keys) {
        EXPECT_EQ(initializationFailure(lseendtest::configJson(lseendtest::smallMetadata(), key)),
                  std::string("Invalid LS-EEND metadata: ") + field + " is missing");
    }
}

// Each row replaces one key's raw JSON text. Counts must be at least 1, while maxSpeakers and
// contextSize may be 0, and nHeads must divide nUnits (3 does not divide 8). Integers are checked
// for 32-bit range and for type, and frame durations of 0, -0.1 and 1e300 all get the
// finite-and-positive message. The last rows pass the per-field checks but exceed a 1 GiB budget
// for the state tensors or the front end's buffers, and the message reports the computed byte
// count.
TEST(LSEENDMetadataTest, RefusesValuesNoModelCanHaveNamingTheField) {
    const struct {
        const char* key;
        const char* value;
        const char* message;
    } cases[] = {
        {"n_heads", "0", "nHeads must be at least 1"},
        {"n_heads", "3", "nHeads must divide nUnits"},
        {"n_units", "-8", "nUnits must be at least 1"},
        {"chunk_size", "0", "chunkSize must be at least 1"},
        {"subsampling", "0", "subsampling must be at least 1"},
        {"hop_length", "-1", "hopLength must be at least 1"},
        {"win_length", "0", "winLength must be at least 1"},
        {"n_mels", "0", "nMels must be at least 1"},
        {"sample_rate", "0", "sampleRate must be at least 1"},
        {"enc_n_layers", "0", "encNLayers must be at least 1"},
        {"dec_n_layers", "0", "decNLayers must be at least 1"},
        {"max_nspks", "0", "maxNspks must be at least 1"},
        {"conv_kernel_size", "0", "convKernelSize must be at least 1"},
        {"conv_delay", "0", "convDelay must be at least 1"},
        {"max_speakers", "-1", "maxSpeakers must be at least 0"},
        {"context_size", "-1", "contextSize must be at least 0"},
        {"frame_duration_seconds", "0", "frameDurationSeconds must be finite and positive"},
        {"frame_duration_seconds", "-0.1", "frameDurationSeconds must be finite and positive"},
        {"frame_duration_seconds", "1e300", "frameDurationSeconds must be finite and positive"},
        {"chunk_size", "4294967296", "chunkSize must be at most 2147483647"},
        {"chunk_size", "18446744073709551615", "chunkSize is beyond 64 bits"},
        {"chunk_size", "10.5", "chunkSize is not an integer"},
        {"chunk_size", "\"10\"", "chunkSize is not an integer"},
        {"frame_duration_seconds", "\"0.04\"", "frameDurationSeconds is not a number"},
        {"win_length", "2000000000", "winLength must be at most 2^30"},
        {"max_nspks", "2000000000", "the state tensors need 1024000001344 bytes, more than 1 GiB"},
        {"n_mels", "2000000", "the front end's buffers need 3376065536 bytes, more than 1 GiB"},
        {"dec_n_layers", "2147483647", "the state tensors need 4535485463744 bytes, more than 1 GiB"},
    };
    for (const auto& row : cases) {
        const auto json = lseendtest::configJson(lseendtest::smallMetadata(), {}, row.key, row.value);
        EXPECT_EQ(initializationFailure(json), std::string("Invalid LS-EEND metadata: ") + row.message)
            << row.key << " = " << row.value;
    }
    // Text that is not a JSON object, whether an array or truncated, gets its own message without
    // the field prefix.
    EXPECT_EQ(initializationFailure("[1, 2]"), "LS-EEND metadata is not a JSON object");
    EXPECT_EQ(initializationFailure("{"), "LS-EEND metadata is not a JSON object");
}

// nFFT is the next power of two at or above winLength (400 → 512, 513 → 1024, 1 → 1), and 0 for
// zero or negative windows. melFrames depends on chunkSize and subsampling: chunk 4 with
// subsampling 10 gives 45 frames, against 51 for the small metadata. headDim 4 is nUnits 8 divided
// by nHeads 2.
TEST(LSEENDMetadataTest, DerivedSizes) {
    LSEENDMetadata metadata = lseendtest::smallMetadata();
    for (const auto& [window, fft] : {std::pair{400, 512}, {512, 512}, {513, 1024}, {1, 1}, {0, 0}, {-3, 0}}) {
        metadata.winLength = window;
        EXPECT_EQ(metadata.nFFT(), fft) << window;
    }
    metadata.chunkSize = 4;
    metadata.subsampling = 10;
    metadata.contextSize = 7;
    EXPECT_EQ(metadata.melFrames(), 45);
    EXPECT_EQ(lseendtest::smallMetadata().melFrames(), 51);
    EXPECT_EQ(lseendtest::smallMetadata().headDim(), 4);
}

// what() gives the case name with the message in parentheses, or the bare name when the message is
// empty, and message() gives the text alone. inputSizeMismatch reports the invalidInputSize case
// and builds its text from the new and expected sizes.
TEST(LSEENDErrorTest, CarriesItsTextOnlyInThePayload) {
    const struct {
        LSEENDError error;
        const char* what;
        const char* message;
    } cases[] = {
        {LSEENDError::initializationFailed("No `config` found in model metadata"),
         "initializationFailed(No `config` found in model metadata)", "No `config` found in model metadata"},
        {LSEENDError::inferenceFailed("bad"), "inferenceFailed(bad)", "bad"},
        {LSEENDError::inputSizeMismatch(9, 10), "invalidInputSize(Input size mismatch: new=9 expected=10)",
         "Input size mismatch: new=9 expected=10"},
        {LSEENDError::notInitialized(), "notInitialized", ""},
    };
    for (const auto& row : cases) {
        EXPECT_STREQ(row.error.what(), row.what);
        EXPECT_EQ(row.error.message(), row.message);
    }
}

}  // namespace
