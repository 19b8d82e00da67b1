#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// Normalises a chunk of text, wraps it in its language tags and turns it into a
// fixed-length row of model ids with its mask, through the Unicode indexer
// (position = scalar value, entry = the model's id). Invalid UTF-8 reads as U+FFFD.
class Supertonic3UnicodeProcessor {
public:
    struct Encoded {
        // One row of 128 ids per text.
        std::vector<std::vector<std::int64_t>> ids;
        // One entry per text, holding one row of 128 values of 1 or 0.
        std::vector<std::vector<std::vector<float>>> mask;
    };

    explicit Supertonic3UnicodeProcessor(std::vector<std::int64_t> indexer) : indexer_(std::move(indexer)) {}

    // Throws unsupportedLanguage for a code outside the available ones (before
    // any normalisation) and emptyText when normalisation leaves nothing;
    // std::invalid_argument when the two arrays differ in length. A processed
    // text beyond 128 scalars is cut there; a scalar beyond the indexer gets -1.
    Encoded encode(const std::vector<std::string>& texts, const std::vector<std::string>& languages) const;

    // "<lang>" + the normalised text + "</lang>".
    static std::string preprocess(std::string_view text, std::string_view lang);

    // For each length, a row of `maxLen` values: 1 for the first min(length, maxLen)
    // positions, 0 after. Throws std::invalid_argument for a negative length or maxLen.
    static std::vector<std::vector<std::vector<float>>> mask(const std::vector<std::int64_t>& lengths,
                                                             std::int64_t maxLen);

    const std::vector<std::int64_t>& indexer() const { return indexer_; }

private:
    static std::string normalized(std::string_view text);
    static std::string tagged(std::string_view normalizedText, std::string_view lang);

    std::vector<std::int64_t> indexer_;
};

}  // namespace tessaro
