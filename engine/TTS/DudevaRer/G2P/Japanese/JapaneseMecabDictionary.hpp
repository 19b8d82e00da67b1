#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::foundation {
class MappedFile;
}

namespace tessaro {

// A compiled MeCab dictionary (binary format version 102) read from one folder:
// sys.dic, unk.dic, char.bin and matrix.bin. The files are mapped and read in
// place; every look-up is bounds-checked, so malformed content never reads
// outside a file. Immutable after construction; safe to read from any thread.
class JapaneseMecabDictionary {
public:
    struct Entry {
        std::int64_t byteLength = 0;
        std::int64_t leftID = 0;
        std::int64_t rightID = 0;
        std::int64_t cost = 0;
        std::int64_t featureOffset = 0;
        bool operator==(const Entry&) const = default;
    };

    // The first three comma-separated fields of a feature text; "*" reads as empty.
    struct Feature {
        std::string first;
        std::string second;
        std::string third;
        bool operator==(const Feature&) const = default;
    };

    struct CharInfo {
        std::int64_t type = 0;
        std::int64_t defaultType = 0;
        std::int64_t length = 0;
        bool group = false;
        bool invoke = false;
        bool operator==(const CharInfo&) const = default;
    };

    struct Token {
        std::int64_t leftID = 0;
        std::int64_t rightID = 0;
        std::int64_t cost = 0;
        std::int64_t featureOffset = 0;
    };

    // One lexicon file: a double-array trie, token records and feature texts.
    class Lexicon {
    public:
        // Throws DudevaRerError (modelNotLoaded) or the platform's read error.
        explicit Lexicon(const std::filesystem::path& url);

        // (base, check); outside the array a check that matches no state.
        std::pair<std::int32_t, std::uint32_t> unit(std::int64_t index) const;
        // (value, byte length) of every key that is a prefix of bytes[from...], shortest first.
        std::vector<std::pair<std::int64_t, std::int64_t>> commonPrefixSearch(std::string_view bytes,
                                                                               std::int64_t from) const;
        // All zero outside the table.
        Token token(std::int64_t index) const;
        std::vector<Entry> entries(std::string_view bytes, std::int64_t from) const;
        std::vector<Entry> entries(std::string_view exactKey) const;
        Feature feature(std::int64_t offset) const;

        std::int64_t dartsUnits() const { return dartsUnits_; }
        std::int64_t tokenCount() const { return tokenCount_; }
        std::int64_t leftSize() const { return leftSize_; }
        std::int64_t rightSize() const { return rightSize_; }

    private:
        template <typename Visit>
        void walkPrefixes(std::string_view bytes, std::int64_t from, Visit&& visit) const;

        std::shared_ptr<const platform::foundation::MappedFile> file_;
        std::string_view data_;
        std::int64_t dartsOffset_ = 72;
        std::int64_t dartsUnits_ = 0;
        std::int64_t tokensOffset_ = 0;
        std::int64_t tokenCount_ = 0;
        std::int64_t featuresOffset_ = 0;
        std::int64_t featuresLength_ = 0;
        std::int64_t leftSize_ = 0;
        std::int64_t rightSize_ = 0;
    };

    // Opens sys.dic, unk.dic, char.bin and matrix.bin in that order; the first
    // failure ends the construction.
    explicit JapaneseMecabDictionary(const std::filesystem::path& directory);

    CharInfo charInfo(char32_t scalar) const;
    // The connection cost between a right and a following left context id; 0 outside the matrix.
    std::int64_t connectionCost(std::int64_t rightID, std::int64_t leftID) const;

    const Lexicon& system() const { return system_; }
    const Lexicon& unknown() const { return unknown_; }
    const std::vector<std::string>& categoryNames() const { return categoryNames_; }
    std::int64_t leftSize() const { return leftSize_; }
    std::int64_t rightSize() const { return rightSize_; }

    // Checks one downloaded file of the Japanese asset folder by its name.
    static void validateAsset(std::string_view name, const std::filesystem::path& url);
    static void validateLexicon(std::string_view bytes, std::string_view name);
    static void validateCharCategories(std::string_view bytes);
    static void validateConnectionMatrix(std::string_view bytes);

private:
    Lexicon system_;
    Lexicon unknown_;
    std::shared_ptr<const platform::foundation::MappedFile> charFile_;
    std::string_view charData_;
    std::vector<std::string> categoryNames_;
    std::int64_t charMapOffset_ = 0;
    std::shared_ptr<const platform::foundation::MappedFile> matrixFile_;
    std::string_view matrix_;
    std::int64_t leftSize_ = 0;
    std::int64_t rightSize_ = 0;
};

}  // namespace tessaro
