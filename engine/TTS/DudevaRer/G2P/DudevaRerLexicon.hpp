#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tessaro {

// The word-to-phoneme lexicon of the French and Spanish Kokoro voices, read
// from a lexicon cache file. Immutable once built, so any thread may read it.
// Keys are kept in canonical composed form (NFC) and looked up in it, so two
// canonically equivalent spellings are one word.
class DudevaRerLexicon {
public:
    using Table = std::unordered_map<std::string, std::string>;
    using WordSet = std::unordered_set<std::string>;

    DudevaRerLexicon() = default;
    DudevaRerLexicon(Table lower, Table caseSensitive, WordSet hAspireWords);

    // Reads a lexicon cache file: an object with "lower" (required),
    // "caseSensitive" and "hAspire". Throws DudevaRerError inputProcessingFailed
    // naming the file and the read or decode failure; never a partial lexicon.
    static DudevaRerLexicon contentsOf(const std::filesystem::path& file);
    // Decodes the bytes of a lexicon cache file read from `file` (named in errors).
    static DudevaRerLexicon parse(std::string json, const std::filesystem::path& file);
    static const DudevaRerLexicon& empty();

    // The case-sensitive entry for the word as given, else the lower-case entry
    // for its full lower-case form. The view lives as long as the lexicon.
    std::optional<std::string_view> lookup(std::string_view word) const;

    const Table& lower() const { return lower_; }
    const Table& caseSensitive() const { return caseSensitive_; }
    const WordSet& hAspireWords() const { return hAspireWords_; }

private:
    Table lower_;
    Table caseSensitive_;
    WordSet hAspireWords_;
};

}  // namespace tessaro
