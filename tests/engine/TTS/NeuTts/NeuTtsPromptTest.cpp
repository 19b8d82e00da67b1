/*
 * Checks how NeuTtsPrompt turns a text, a speaker reference and an emotion into model input ids.
 * The ids run: the start marker, one or two tokenizer encodings of the transcript and text (with
 * an emotion tag id between them when tagged), the end and speech-generation markers, then each
 * reference code offset from the speech_0 id. The tests also pin each error case with its message,
 * the normalisation of curly quotes and full-width letters, the extraction of speech codes from
 * drawn ids, and JSON decoding of speaker references. Expected ids come from the same standard
 * tokenizer, so they never hard-code its vocabulary beyond the tag ids.
 */
#include "engine/TTS/NeuTts/NeuTtsPrompt.hpp"

#include "tests/engine/TTS/NeuTts/NeuTtsFixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessaro {
namespace {

using namespace neutts_test;
using Ids = std::vector<std::int64_t>;
using PromptError = NeuTtsPrompt::PromptError;

// Widens the tokenizer's ids into the 64-bit vector that buildIds returns, so expected and actual
// prompts compare directly.
Ids encoded(const std::string& text) {
    const auto ids = standardTokenizer()->encode(text);
    return {ids.begin(), ids.end()};
}

// Concatenates the parts in order, so an expected prompt can be spelled out piece by piece.
Ids joined(std::initializer_list<Ids> parts) {
    Ids all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Ids build(const std::string& text, const NeuTtsPrompt::SpeakerReference& speaker, const std::string& emotion) {
    return NeuTtsPrompt::buildIds(*standardTokenizer(), text, speaker, emotion);
}

TEST(NeuTtsPromptTest, RefusesAnEmotionOutsideTheListWithTheList) {
    try {
        // 'Happy' fails although 'happy' is listed, so emotion names are matched exactly, case
        // included.
        build("Hello", reference({1}), "Happy");
        FAIL() << "no error";
    } catch (const PromptError& error) {
        EXPECT_EQ(error.errorCase(), PromptError::Case::unknownEmotion);
        EXPECT_STREQ(error.what(),
                     "Unknown emotion 'Happy'. Available: angry, disgusted, fearful, happy, neutral, sad, surprised");
    }
    // Before the tokenizer is asked anything: this one has no special token at all.
    const auto bare = tokenizerWith({{"<|TEXT_PROMPT_START|>", "<|speech_0|>"}, 0, {}});
    // Only the emotion message comes back from a tokenizer lacking special tokens, which shows the
    // emotion is checked before any special-token look-up.
    EXPECT_EQ(message([&] { NeuTtsPrompt::buildIds(*bare, "x", reference({}), "joyful"); }),
              "Unknown emotion 'joyful'. Available: angry, disgusted, fearful, happy, neutral, sad, surprised");
}

TEST(NeuTtsPromptTest, NeutralBodyIsOneEncodingOfTranscriptSpaceAndText) {
    // Neutral adds no tag, so transcript and text are joined by one space and encoded once; codes
    // 0, 7 and 65535 become speechZero, speechZero + 7 and speechZero + 65535.
    const auto ids = build("the bell", reference({0, 7, 65535}, "I tell"), "neutral");
    EXPECT_EQ(ids, joined({{textPromptStart}, encoded("I tell the bell"), {textPromptEnd, speechGenerationStart},
                           {speechZero, speechZero + 7, speechZero + 65535}}));
}

TEST(NeuTtsPromptTest, TaggedBodyPutsTheTagBetweenTheTwoEncodings) {
    // With a tag the two parts are encoded separately, so no joining space appears, and the tag id
    // sits between the two encodings.
    const auto ids = build("the bell", reference({3}, "I tell"), "sad");
    EXPECT_EQ(ids, joined({{textPromptStart}, encoded("I tell"), {314}, encoded("the bell"),
                           {textPromptEnd, speechGenerationStart, speechZero + 3}}));
    // With an empty transcript the tag lands at index 1, right after the start marker.
    EXPECT_EQ(build("x", reference({}, ""), "angry")[1], 310);
    EXPECT_EQ(build("x", reference({}, ""), "surprised")[1], 315);
}

TEST(NeuTtsPromptTest, CurlyQuotesAndFullWidthLettersEncodeAsAscii) {
    // Transcript and text go through the same normalisation before encoding, so both prompts must
    // be identical.
    const auto speaker = reference({1}, "\u2018Tis \u201Cthe\u201D");
    EXPECT_EQ(build("it\u2019s \uFF34\uFF48\uFF45 end", speaker, "neutral"),
              build("it's The end", reference({1}, "'Tis \"the\""), "neutral"));
    EXPECT_EQ(NeuTtsPrompt::prepareText("\u2018a\u2019 \u201Cb\u201D \uFF21"), "'a' \"b\" A");
    // Spacing, case and digits pass through untouched.
    EXPECT_EQ(NeuTtsPrompt::prepareText(" Keep  CASE 12 "), " Keep  CASE 12 ");
}

TEST(NeuTtsPromptTest, AcceptsTheEmptyText) {
    // The joining space is still appended to the transcript, so the body encodes "Hi. " even with
    // no text.
    EXPECT_EQ(build("", reference({5}, "Hi."), "neutral"),
              joined({{textPromptStart}, encoded("Hi. "), {textPromptEnd, speechGenerationStart, speechZero + 5}}));
}

TEST(NeuTtsPromptTest, AcceptsSevenHundredSixtyEightIdsAndRefusesOneMore) {
    // Three marker ids plus the encoded "Hi. " are fixed; the reference codes fill the rest of the
    // 768-id window.
    const auto fixed = static_cast<std::int64_t>(3 + encoded("Hi. ").size());
    const std::vector<std::int64_t> fitting(static_cast<std::size_t>(768 - fixed), 9);
    // Exactly 768 ids is accepted, so the limit is inclusive.
    EXPECT_EQ(build("", reference(fitting), "neutral").size(), 768U);

    auto longer = fitting;
    longer.push_back(9);
    try {
        build("", reference(longer), "neutral");
        FAIL() << "no error";
    } catch (const PromptError& error) {
        EXPECT_EQ(error.errorCase(), PromptError::Case::promptTooLong);
        EXPECT_EQ(error.length(), 769);
        EXPECT_EQ(error.limit(), 768);
        EXPECT_STREQ(error.what(), "Prompt is 769 tokens; prefill window is 768. Use shorter text.");
    }
}

TEST(NeuTtsPromptTest, KeepsCodesOutsideTheCodebookAndRefusesIdsBeyondThirtyTwoBits) {
    // Codes outside 0..65535 are kept: -1 and 65536 become speechZero - 1 and speechZero + 65536.
    EXPECT_EQ(build("", reference({-1, 65536}), "neutral").back(), speechZero + 65536);
    EXPECT_EQ(build("", reference({-1, 65536}), "neutral").end()[-2], speechZero - 1);
    // The refusal depends on the resulting id, and the message gives the code's index and value.
    EXPECT_EQ(message([] { build("", reference({1, 2147483647}), "neutral"); }),
              "code 1 (2147483647) gives an id outside 32 bits");
    EXPECT_EQ(message([] { build("", reference({INT64_MIN}), "neutral"); }),
              "code 0 (-9223372036854775808) gives an id outside 32 bits");
}

TEST(NeuTtsPromptTest, ReportsTheFirstMissingSpecialTokenInLookUpOrder) {
    // Each row removes the tokens from one point of the look-up order to its end, so the first
    // removed must be reported: emotion tag, speech_0, prompt start, prompt end, speech-generation
    // start.
    const std::vector<std::pair<std::set<std::string>, std::string>> rows = {
        {{"<|SAD|>", "<|speech_0|>", "<|TEXT_PROMPT_START|>", "<|TEXT_PROMPT_END|>", "<|SPEECH_GENERATION_START|>"},
         "<|SAD|>"},
        {{"<|speech_0|>", "<|TEXT_PROMPT_START|>", "<|TEXT_PROMPT_END|>", "<|SPEECH_GENERATION_START|>"},
         "<|speech_0|>"},
        {{"<|TEXT_PROMPT_START|>", "<|TEXT_PROMPT_END|>", "<|SPEECH_GENERATION_START|>"}, "<|TEXT_PROMPT_START|>"},
        {{"<|TEXT_PROMPT_END|>", "<|SPEECH_GENERATION_START|>"}, "<|TEXT_PROMPT_END|>"},
        {{"<|SPEECH_GENERATION_START|>"}, "<|SPEECH_GENERATION_START|>"},
    };
    for (const auto& [without, reported] : rows) {
        const auto tokenizer = tokenizerWith({without, 2, {}});
        try {
            NeuTtsPrompt::buildIds(*tokenizer, "x", reference({1}), "sad");
            // ADD_FAILURE rather than FAIL, so the loop goes on to the later rows.
            ADD_FAILURE() << reported << ": no error";
        } catch (const PromptError& error) {
            EXPECT_EQ(error.errorCase(), PromptError::Case::missingSpecialToken);
            EXPECT_EQ(error.name(), reported);
            EXPECT_EQ(error.what(), "Special token " + reported + " missing from tokenizer vocabulary");
        }
    }
}

TEST(NeuTtsPromptTest, FindsSpecialTokensInTheVocabularyToo) {
    // The two markers are supplied through the third, vocabulary field of tokenizerWith, yet
    // resolve to the same ids as with the standard tokenizer.
    const auto tokenizer = tokenizerWith({{}, 1, {"<|TEXT_PROMPT_START|>", "<|speech_0|>"}});
    const auto ids = NeuTtsPrompt::buildIds(*tokenizer, "", reference({4}), "neutral");
    EXPECT_EQ(ids.front(), textPromptStart);
    EXPECT_EQ(ids.back(), speechZero + 4);
}

TEST(NeuTtsPromptTest, ExtractsOnlyIdsOfTheSpeechRange) {
    // The speech range is speechZero to speechZero + 65535 inclusive; the ids just outside it, the
    // text id 65 and endOfSpeech are all dropped.
    const Ids drawn = {speechZero - 1, speechZero, 65, speechZero + 65535, speechZero + 65536, endOfSpeech};
    EXPECT_EQ(NeuTtsPrompt::extractCodes(*standardTokenizer(), drawn), (std::vector<std::int32_t>{0, 65535}));
    // extractCodes also needs speech_0 and fails with the same message as buildIds.
    const auto without = tokenizerWith({{"<|speech_0|>"}, 1, {}});
    EXPECT_EQ(message([&] { NeuTtsPrompt::extractCodes(*without, drawn); }),
              "Special token <|speech_0|> missing from tokenizer vocabulary");
}

TEST(NeuTtsPromptTest, DecodesReferencesWithRequiredKeysOnly) {
    // Extra keys are ignored, and -1 decodes as a code because decoding checks no range.
    const auto decoded = NeuTtsPrompt::SpeakerReference::decode(
        R"({"codes": [0, 65535, -1], "text": "Hello", "speaker": "emily", "rate": 24000})", "emily.json");
    EXPECT_EQ(decoded.codes, (std::vector<std::int64_t>{0, 65535, -1}));
    EXPECT_EQ(decoded.text, "Hello");
    const auto again = NeuTtsPrompt::SpeakerReference::decode(decoded.encode(), "again");
    EXPECT_EQ(again.codes, decoded.codes);
    EXPECT_EQ(again.text, decoded.text);

    // Codes are indexed from 0 in messages; a number beyond the signed 64-bit range counts as not
    // a 64-bit integer.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {R"({"text": "Hi"})", "no \"codes\""},
        {R"({"codes": [1]})", "no \"text\""},
        {R"({"codes": "1", "text": "Hi"})", "\"codes\" is not an array"},
        {R"({"codes": [1.5], "text": "Hi"})", "code 0 is not a 64-bit integer"},
        {R"({"codes": [1, "2"], "text": "Hi"})", "code 1 is not a 64-bit integer"},
        {R"({"codes": [18446744073709551615], "text": "Hi"})", "code 0 is not a 64-bit integer"},
        {R"({"codes": [1], "text": 5})", "\"text\" is not a string"},
        {R"({"codes": [1], "text": null})", "\"text\" is not a string"},
        {R"([1, 2])", "not a JSON object"},
        {R"({"codes": [1], )", "not JSON"},
    };
    for (const auto& [json, detail] : rows) {
        try {
            NeuTtsPrompt::SpeakerReference::decode(json, "samples/paul.json");
            ADD_FAILURE() << json << ": no error";
        } catch (const NeuTtsPrompt::ReferenceDecodingError& error) {
            // The source name given to decode prefixes every message, so errors point at the file.
            EXPECT_EQ(std::string(error.what()), "Speaker reference samples/paul.json: " + detail) << json;
        }
    }
}

}  // namespace
}  // namespace tessaro
