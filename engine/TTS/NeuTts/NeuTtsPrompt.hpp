#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

class NeuTtsBpeTokenizer;

// The NeuTTS prompt: the reference transcript, an optional emotion tag, the
// text and the reference codes as speech tokens; and the codes the model drew.
class NeuTtsPrompt {
public:
    NeuTtsPrompt() = delete;

    // what() is the user-facing sentence.
    class PromptError : public std::exception {
    public:
        enum class Case { unknownSpeaker, unknownEmotion, missingSpecialToken, promptTooLong };

        static PromptError unknownSpeaker(std::string name);
        static PromptError unknownEmotion(std::string name);
        static PromptError missingSpecialToken(std::string token);
        static PromptError promptTooLong(std::int64_t length, std::int64_t limit);

        Case errorCase() const { return case_; }
        // The speaker, emotion or token name; empty for promptTooLong.
        const std::string& name() const { return name_; }
        std::int64_t length() const { return length_; }
        std::int64_t limit() const { return limit_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        PromptError(Case errorCase, std::string name, std::string description);

        Case case_;
        std::string name_;
        std::int64_t length_ = 0;
        std::int64_t limit_ = 0;
        std::string description_;
    };

    // A reference file that is no JSON object with integer "codes" and a string "text".
    class ReferenceDecodingError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // The content of "samples/<speaker>.json". Other keys are ignored.
    struct SpeakerReference {
        std::vector<std::int64_t> codes;  // meant to lie in 0 … 65535
        std::string text;

        // `source` names the file in errors. Throws ReferenceDecodingError.
        static SpeakerReference decode(std::string_view json, const std::string& source);
        std::string encode() const;
    };

    // At most 768 ids; throws PromptError (nothing truncated), or
    // ReferenceDecodingError for a code whose id does not fit 32 bits.
    static std::vector<std::int64_t> buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                                              const SpeakerReference& reference, std::string_view emotion);

    // The speech codes among the ids, in order; every other id is dropped.
    static std::vector<std::int32_t> extractCodes(const NeuTtsBpeTokenizer& tokenizer,
                                                  const std::vector<std::int64_t>& ids);

    // Curly quotes as straight ones, then NFKC; nothing else changes.
    static std::string prepareText(std::string_view text);
};

}  // namespace tessaro
