#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessaro {

// Byte-pair encoding with the merge table of a model's "tokenizer.json".
// Immutable after loading; safe to share between threads.
class BpeTokenizer final {
public:
    class Error : public std::runtime_error {
    public:
        enum class Case { fileNotFound, invalidJSON, missingField, unsupportedTokenizerType };

        static Error fileNotFound(const std::filesystem::path& file);
        static Error invalidJSON(const std::string& text);
        static Error missingField(const std::string& fieldPath);
        static Error unsupportedTokenizerType(const std::string& type);

        Case errorCase() const { return case_; }

    private:
        Error(Case errorCase, const std::string& description);
        Case case_;
    };

    using Merge = std::pair<std::string, std::string>;
    using TokenIds = std::unordered_map<std::string, int>;

    static constexpr std::string_view wordBoundary = "\u2581";
    static constexpr std::string_view unknownToken = "<unk>";

    // Reads folder + "tokenizer.json". A missing file is Error::fileNotFound;
    // read and JSON errors pass unchanged; a wrong shape is an Error.
    static BpeTokenizer load(const std::filesystem::path& folder);
    // The tokenizer of a "tokenizer.json" text, with the same errors.
    static BpeTokenizer parse(std::string_view json);

    // Lower-cased, NFKC, spaces as the word boundary, then merged per
    // user-perceived character. Never fails.
    std::vector<int> encode(std::string_view text, bool prependWordBoundary) const;

    const TokenIds& vocab() const { return vocab_; }
    // In file order; the index is the merge's rank.
    const std::vector<Merge>& merges() const { return merges_; }
    const TokenIds& addedTokens() const { return addedTokens_; }

private:
    BpeTokenizer(TokenIds vocab, std::vector<Merge> merges, TokenIds addedTokens);

    std::vector<std::string> mergedSymbols(std::vector<std::string> symbols) const;
    int idOf(const std::string& symbol) const;

    TokenIds vocab_;
    std::vector<Merge> merges_;
    TokenIds addedTokens_;
    // Keyed by canonical (NFC) text: look-ups treat canonically equivalent texts as equal.
    TokenIds canonicalVocab_;
    TokenIds canonicalAddedTokens_;
    std::unordered_map<std::string, std::size_t> ranks_;
};

}  // namespace tessaro
