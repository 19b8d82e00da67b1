#pragma once

#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseTokenizer.hpp"

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tessaro {

// The Japanese front end of the Kokoro synthesiser, built from its asset
// folder (the MeCab dictionary and ja_words.txt). Calls run one at a time.
class JapaneseG2P {
public:
    // Dictionary failures pass unchanged; a missing or non-UTF-8 ja_words.txt
    // fails with the platform's read error.
    explicit JapaneseG2P(const std::filesystem::path& directory);

    // Throws DudevaRerError (inputProcessingFailed) for empty text or no phonemes.
    std::string phonemize(std::string_view text);
    std::vector<JapaneseTokenizer::Word> tokens(std::string_view text);

    const std::unordered_set<std::string>& dictionaryWords() const { return dictionaryWords_; }

private:
    std::mutex mutex_;
    JapaneseTokenizer tokenizer_;
    std::unordered_set<std::string> dictionaryWords_;
};

}  // namespace tessaro
