#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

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
struct ARPALanguageModel {
    struct Entry {
        float logProb = 0;
        float backoff = 0;
        bool operator==(const Entry&) const = default;
    };

    // Lets lookups take a string_view without building a string.
    struct WordHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view word) const { return std::hash<std::string_view>{}(word); }
    };
    template <class Value>
    using WordMap = std::unordered_map<std::string, Value, WordHash, std::equal_to<>>;

    static constexpr float log10ToNat = 2.3025851f;
    static constexpr float unkLogProb = -23.026f;

    WordMap<Entry> unigrams;
    WordMap<WordMap<Entry>> bigrams;

    // Throws ARPAError when the path is not a readable regular file.
    static ARPALanguageModel load(const std::filesystem::path& path);

    float score(std::string_view word, std::optional<std::string_view> prev) const;
};

}  // namespace tessaro
