#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tessaro {

// Hashing that lets the tables be asked with a string_view.
struct LuxTtsStringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

template <typename Value>
using LuxTtsStringMap = std::unordered_map<std::string, Value, LuxTtsStringHash, std::equal_to<>>;
using LuxTtsStringSet = std::unordered_set<std::string, LuxTtsStringHash, std::equal_to<>>;

// The LuxTTS G2P's two resources as read: the lexicon and the auxiliary tables.
struct LuxTtsG2pData {
    // An optional phoneme string held in one pointer. Few rows have variants,
    // and the size of a row decides how fast 100,000 of them load: six
    // std::optional strings made a row four times the size of its key and mid.
    class Variant {
    public:
        Variant() = default;
        Variant(std::nullopt_t) {}
        Variant(std::string text) : text_(std::make_unique<std::string>(std::move(text))) {}
        Variant(const Variant& other) : text_(other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr) {}
        Variant(Variant&&) noexcept = default;
        Variant& operator=(const Variant& other) { return *this = Variant(other); }
        Variant& operator=(Variant&&) noexcept = default;

        bool has_value() const { return text_ != nullptr; }
        explicit operator bool() const { return has_value(); }
        const std::string& operator*() const { return *text_; }
        std::string value_or(const std::string& fallback) const { return text_ ? *text_ : fallback; }

        friend bool operator==(const Variant& variant, std::nullopt_t) { return !variant.text_; }
        friend bool operator==(const Variant& variant, std::string_view text) {
            return variant.text_ && *variant.text_ == text;
        }

    private:
        std::unique_ptr<std::string> text_;
    };

    // One lexicon row; every field is a phoneme string.
    struct Row {
        std::string mid;
        Variant final;
        Variant unstr;
        Variant vowel;
        Variant pause;
        Variant start;
        Variant rvar;
    };

    // One phrase pronunciation.
    struct PhraseEntry {
        std::optional<std::string> mid;
        std::optional<std::string> midcap;
        std::optional<std::string> final;
        std::optional<std::string> vowel;
        std::optional<std::string> start;
        std::optional<std::string> startcap;
        std::optional<std::string> rvar;
        bool atEndOnly = false;
        std::vector<std::string> flagWords;
    };

    LuxTtsStringMap<Row> entries;
    LuxTtsStringMap<PhraseEntry> phrases;
    std::size_t maxPhraseLength = 1;
    LuxTtsStringMap<LuxTtsStringMap<std::string>> homographs;
    LuxTtsStringSet verbf;
    LuxTtsStringSet verbsf;
    LuxTtsStringSet nounf;
    LuxTtsStringSet pastf;
    LuxTtsStringSet verbextend;
    LuxTtsStringSet pauseWords;
    LuxTtsStringSet allcapsWords;
    LuxTtsStringMap<std::string> letters;

    // The rows of a raw DEFLATE lexicon. Throws LuxTtsError tokenizerFailed
    // when it does not decompress or is not UTF-8.
    static LuxTtsStringMap<Row> readLexicon(std::string_view compressed);

    // Everything but the lexicon, from the auxiliary JSON text. Throws the JSON
    // parser's error, or LuxTtsError tokenizerFailed for a wrong shape.
    static LuxTtsG2pData readAux(std::string_view json);
};

}  // namespace tessaro
