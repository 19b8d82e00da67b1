#pragma once

#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaro {

class MandarinG2pwModel;

// Turns Mandarin text into the Mandarin voices' phoneme string: every syllable
// as bopomofo-based symbols and a tone digit, the text's punctuation (and what
// it cannot read) kept in place. Numbers are read first, then punctuation is
// normalised, the text is segmented (custom lexicon, phrases, word split,
// single characters), polyphones decided by the g2pW model when there is one,
// r-colouring merged and tone sandhi applied per stretch between punctuation.
// An immutable value apart from `customLexicon`; copies share the g2pW model.
class MandarinG2P {
public:
    // Readings of a dictionary phrase or of one character, tone-marked.
    struct Pinyin {
        std::vector<std::string> readings;
        std::string word;
        bool operator==(const Pinyin&) const = default;
    };
    // A custom-lexicon word's pinyin tokens.
    struct Syllables {
        std::vector<MandarinPinyinNormalizer::Syllable> syllables;
        bool operator==(const Syllables&) const = default;
    };
    // One character the voice takes as it is.
    struct Punctuation {
        std::string text;
        bool operator==(const Punctuation&) const = default;
    };
    // ASCII runs, characters without a reading, raw symbols from the custom lexicon.
    struct Literal {
        std::string text;
        bool operator==(const Literal&) const = default;
    };
    // A reading chosen for a polyphone, already in the voice's symbols.
    struct BopomofoOverride {
        std::string text;
        bool operator==(const BopomofoOverride&) const = default;
    };
    using Segment = std::variant<Pinyin, Syllables, Punctuation, Literal, BopomofoOverride>;

    // A character with several readings that no phrase claimed.
    struct PolyphoneTarget {
        std::int64_t segmentIdx = 0;  // its own Pinyin segment
        std::int64_t charPos = 0;     // its index in the characters segmented
        bool operator==(const PolyphoneTarget&) const = default;
    };
    struct SegmentResult {
        std::vector<Segment> segments;
        std::vector<PolyphoneTarget> targets;
    };

    // Without `g2pw` every polyphone takes its dictionary's first reading.
    MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm,
                std::shared_ptr<MandarinG2pwModel> g2pw = nullptr);
    MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon);

    // Throws DudevaRerError inputProcessingFailed for input that normalises to
    // nothing and for input that gives no phonemes.
    std::string phonemize(std::string_view text) const;

    // Full-width and CJK punctuation to the voice's forms, white space runs to one space, trimmed.
    static std::string normalizeText(std::string_view text);
    // Characters (extended grapheme clusters, composed) to segments in text order.
    SegmentResult segment(const std::vector<std::string>& chars) const;
    // Whether any scalar is a CJK ideograph (or 〇).
    static bool looksLikeHanzi(std::string_view text);

    const MandarinPinyinDict& dict() const { return dict_; }
    const std::optional<MandarinJiebaHmm>& jiebaHmm() const { return jiebaHmm_; }
    const std::shared_ptr<MandarinG2pwModel>& g2pw() const { return g2pw_; }
    const MandarinCustomLexicon& customLexicon() const { return customLexicon_; }
    // Later calls use the new lexicon.
    void setCustomLexicon(MandarinCustomLexicon lexicon) { customLexicon_ = std::move(lexicon); }

private:
    class Segmenter;
    class Assembler;

    void choosePolyphoneReadings(const std::vector<std::string>& chars, SegmentResult& segmented) const;

    MandarinPinyinDict dict_;
    std::optional<MandarinJiebaHmm> jiebaHmm_;
    std::shared_ptr<MandarinG2pwModel> g2pw_;
    MandarinCustomLexicon customLexicon_;
};

}  // namespace tessaro
