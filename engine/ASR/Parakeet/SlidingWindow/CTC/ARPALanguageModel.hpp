#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

class ARPAError : public std::runtime_error {
public:
    enum class Case { cannotOpen, readFailed };

    ARPAError(Case errorCase, std::string path);

    Case errorCase() const { return case_; }
    const std::string& path() const { return path_; }

private:
    Case case_;
    std::string path_;
};

// A word bigram model read from an ARPA back-off file; every value is a natural log.
// Words are interned once; bigrams live in one open-addressing table keyed by the
// pair of word ids, so a score costs two word lookups and one probe.
class ARPALanguageModel {
public:
    struct Entry {
        float logProb = 0;
        float backoff = 0;
        bool operator==(const Entry&) const = default;
    };

    static constexpr float log10ToNat = 2.3025851f;
    static constexpr float unkLogProb = -23.026f;

    // Throws ARPAError when the path is not a readable regular file.
    static ARPALanguageModel load(const std::filesystem::path& path);

    // Add or replace an entry.
    void setUnigram(std::string_view word, Entry entry);
    void setBigram(std::string_view first, std::string_view second, Entry entry);

    std::optional<Entry> unigram(std::string_view word) const;
    std::optional<Entry> bigram(std::string_view first, std::string_view second) const;
    std::size_t unigramCount() const { return unigramCount_; }
    std::size_t bigramCount() const { return bigramCount_; }
    // In bytes, over every word with an entry of either kind.
    std::size_t longestWordLength() const { return longestWord_; }
    // Every entry, in no particular order.
    void forEachUnigram(const std::function<void(std::string_view, Entry)>& visit) const;
    void forEachBigram(const std::function<void(std::string_view, std::string_view, Entry)>& visit) const;

    float score(std::string_view word, std::optional<std::string_view> prev) const;

private:
    using WordId = std::uint32_t;
    struct BigramSlot {
        std::uint64_t key;  // first id in the high half; emptyKey when free
        Entry entry;
    };
    static constexpr std::uint64_t emptyKey = ~std::uint64_t{0};

    std::optional<WordId> findWord(std::string_view word) const;
    WordId intern(std::string_view word);
    std::string_view spelling(WordId id) const;
    void growWordSlots();
    const BigramSlot* findBigram(WordId first, WordId second) const;
    void growBigramSlots(std::size_t capacity);
    // Sizes the bigram table for about `count` entries ahead of loading them.
    void reserveBigrams(std::size_t count);
    bool hasUnigram(WordId id) const;

    std::string letters_;                  // every word's bytes, back to back
    std::vector<std::size_t> wordEnds_;    // by id: end of its bytes in letters_
    std::vector<std::size_t> wordHashes_;  // by id
    std::vector<WordId> wordSlots_;        // id + 1, or 0 when free
    std::vector<Entry> unigrams_;          // by id; a NaN logProb marks a word without one
    std::vector<BigramSlot> bigramSlots_;
    std::size_t unigramCount_ = 0;
    std::size_t bigramCount_ = 0;
    std::size_t longestWord_ = 0;
};

}  // namespace tessaro
