#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tessaro {

// Word → phoneme tokens.
using PhonemeTable = std::unordered_map<std::string, std::vector<std::string>>;

struct EnglishLexicons {
    PhonemeTable word;           // lower-case words
    PhonemeTable caseSensitive;  // words whose capitalisation matters, letters A to Z among them
};

// The English pronunciation lexicon "us_lexicon_cache.json", read once and cut
// down to the tokens the caller's acoustic model knows. Operations run one at a time.
class LexiconAssetCache {
public:
    static constexpr const char* fileName = "us_lexicon_cache.json";

    // Throws TTSError processingFailed. Returns at once once loaded with a
    // non-empty case-sensitive table; otherwise reads the file again.
    void ensureLoaded(const std::filesystem::path& kokoroDirectory, const std::unordered_set<std::string>& allowedTokens);

    // Copies of both tables; empty until a load succeeds.
    EnglishLexicons lexicons() const;

    // The key a word is looked up under: its lower-cased letters, marks,
    // decimal digits and apostrophes.
    static std::string lookupKey(std::string_view word);

private:
    mutable std::mutex mutex_;
    EnglishLexicons tables_;
    bool isLoaded_ = false;
};

}  // namespace tessaro
