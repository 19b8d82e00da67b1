#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessaro {

// Phoneme strings to the identifiers of the LuxTTS text encoder, from the
// repository's "tokens.txt" (token, TAB, decimal identifier per line). An
// immutable value, usable from any thread.
class LuxTtsTokenizer {
public:
    using TokenMap = std::unordered_map<std::string, std::int64_t>;

    // Throws LuxTtsError tokenizerFailed for an unreadable, non-UTF-8,
    // malformed or duplicated vocabulary, or one without "_".
    explicit LuxTtsTokenizer(const std::filesystem::path& tokensFile);
    // The same rules over the file's bytes; `path` only names it in messages.
    static LuxTtsTokenizer fromBytes(std::string_view bytes, const std::filesystem::path& path);

    // One identifier per Unicode scalar found in the vocabulary; the scalars
    // that are not are skipped and named in one warning per call.
    std::vector<std::int64_t> tokenIds(std::string_view phonemes) const;
    // Tokens missing from the vocabulary are dropped silently.
    std::vector<std::int64_t> tokenIds(const std::vector<std::string>& tokens) const;

    const TokenMap& tokenToId() const { return tokenToId_; }
    std::int64_t padId() const { return padId_; }
    std::size_t vocabSize() const { return tokenToId_.size(); }

private:
    LuxTtsTokenizer(TokenMap tokenToId, std::int64_t padId);

    TokenMap tokenToId_;
    std::int64_t padId_;
};

}  // namespace tessaro
