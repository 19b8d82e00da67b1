/*
 * Checks how SenseVoiceTranscription::fromRawText separates tags written as <|...|> from decoded
 * text. Well-formed tags are taken out in order into tags, and language is chosen from among them.
 * Tag-like runs that are malformed stay in the text.
 */
#include "engine/ASR/SenseVoice/SenseVoiceTranscription.hpp"

#include <gtest/gtest.h>

using tessaro::SenseVoiceTranscription;

TEST(SenseVoiceTranscriptionTest, SplitsTagsFromTheText) {
    struct Case {
        const char* raw;
        SenseVoiceTranscription expected;
    };
    // Each case is raw text, then expected text, language and tags. An empty <||> still gives an
    // empty tag and an empty language, and in <|<|ko|> only the inner run is a tag.
    const std::vector<Case> cases{
        {" hello\tworld ", {"hello\tworld", std::nullopt, {}}},
        {"<|NEUTRAL|><|en|><|Speech|><|withitn|>Hello.", {"Hello.", "en", {"NEUTRAL", "en", "Speech", "withitn"}}},
        {"<|zh|><|en|>你好", {"你好", "zh", {"zh", "en"}}},
        {"<|HAPPY|><|Speech|> hi", {"hi", "HAPPY", {"HAPPY", "Speech"}}},
        {"a<||>b", {"ab", "", {""}}},
        {"<|nospeech|><|Event_UNK|>", {"", "nospeech", {"nospeech", "Event_UNK"}}},
        // No tag: a "|" inside, an unclosed one, a lone "|>".
        {"<|a|b|> x <|open", {"<|a|b|> x <|open", std::nullopt, {}}},
        {"x |> <|<|ko|>y", {"x |> <|y", "ko", {"ko"}}},
        {"line\n<|ja|>", {"line\n", "ja", {"ja"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(SenseVoiceTranscription::fromRawText(c.raw), c.expected) << c.raw;
}

TEST(SenseVoiceTranscriptionTest, LongTextsAreScannedWithoutRecursion) {
    std::string raw;
    // 200000 unclosed <|x openings make 600000 bytes of text before one real tag; all of them must
    // stay as text and the scan must finish.
    for (int i = 0; i < 200000; ++i) raw += "<|x";
    raw += "<|en|>";
    const auto transcription = SenseVoiceTranscription::fromRawText(raw);
    EXPECT_EQ(transcription.tags, (std::vector<std::string>{"en"}));
    EXPECT_EQ(transcription.text.size(), 600000u);
}
