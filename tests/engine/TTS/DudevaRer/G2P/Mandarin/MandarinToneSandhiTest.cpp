/*
 * Checks Mandarin tone sandhi in two forms. The plain form rewrites tones over the whole run for
 * 不, 一 and runs of third tones. The POS form takes word ranges and tags and uses them to narrow
 * the same rules. On inconsistent ranges or tags it throws invalid_argument and leaves the
 * syllables as they were. Helpers convert between "bu4 hao3" text and syllables so each case is
 * one line.
 */
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinToneSandhi.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinToneSandhiPOS.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using tessaro::MandarinPinyinNormalizer::Syllable;
using tessaro::MandarinToneSandhiPOS::WordRange;

namespace {

// "bu4 bu4" ↔ syllables with those bases and tones.
std::vector<Syllable> syllables(const std::string& text) {
    // Each space-separated word's last character is its tone digit and the rest its base: "bu4"
    // gives {"bu", 4}.
    std::vector<Syllable> parsed;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        parsed.push_back({word.substr(0, word.size() - 1), word.back() - '0'});
        start = end + 1;
    }
    return parsed;
}

// Writes syllables back as "base+tone" separated by single spaces, the inverse of syllables.
std::string tones(const std::vector<Syllable>& list) {
    std::string text;
    for (const auto& syllable : list) {
        if (!text.empty()) text += ' ';
        text += syllable.base + std::to_string(syllable.tone);
    }
    return text;
}

// Runs the plain rules on a copy and returns the result as text.
std::string plain(const std::string& text) {
    auto list = syllables(text);
    tessaro::MandarinToneSandhi::apply(list);
    return tones(list);
}

// Runs the POS rules with words as half-open syllable ranges and one tag per range.
std::string withWords(const std::string& text, const std::vector<WordRange>& words,
                      const std::vector<std::string>& tags) {
    auto list = syllables(text);
    tessaro::MandarinToneSandhiPOS::apply(list, words, tags);
    return tones(list);
}

}  // namespace

// bu4 before a tone-4 syllable becomes bu2. yi1 becomes yi2 before tone 4 and yi4 before tones 1,
// 2 and 3, but stays after shi2 and before neutral ge5. Third tones: "ni3 hao3 ma3" gives 2 2 3,
// and a neutral a5 splits "ni3 hao3 a5 wo3 hao3" into two separate pairs.
TEST(MandarinToneSandhiTest, BuYiAndThirdToneOverAPlainRun) {
    const std::pair<std::string, std::string> cases[] = {
        {"bu4 bu4", "bu2 bu4"},       {"bu4 shuo1", "bu4 shuo1"},     {"bu4 lai2", "bu4 lai2"},
        {"bu4 hao3", "bu4 hao3"},     {"bu4 le5", "bu4 le5"},         {"yi1 ge4", "yi2 ge4"},
        {"yi1 tian1", "yi4 tian1"},   {"yi1 yang4", "yi2 yang4"},     {"yi1 nian2", "yi4 nian2"},
        {"yi1 qi3", "yi4 qi3"},       {"shi2 yi1", "shi2 yi1"},       {"yi1 ge5", "yi1 ge5"},
        {"ni3 hao3", "ni2 hao3"},     {"ni3 hao3 ma3", "ni2 hao2 ma3"}, {"hao3", "hao3"},
        {"yi1 sheng1", "yi4 sheng1"}, {"bu4 bu4 bu4", "bu2 bu2 bu4"}, {"yi1 bu4 bu4", "yi2 bu2 bu4"},
        {"ni3 hao3 a5 wo3 hao3", "ni2 hao3 a5 wo2 hao3"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(plain(input), expected) << input;
}

// One syllable, or none, has no neighbour to condition a change, so the list comes back unchanged.
TEST(MandarinToneSandhiTest, NothingHappensBelowTwoSyllables) {
    EXPECT_EQ(plain("yi1"), "yi1");
    EXPECT_EQ(plain("bu4"), "bu4");
    std::vector<Syllable> none;
    tessaro::MandarinToneSandhi::apply(none);
    EXPECT_TRUE(none.empty());
}

// bu4 as its own "d" word between two verbs keeps tone 4. Inside one word it becomes bu2. yi1
// split from its measure word or noun stays yi1, yet tagged "d" it still becomes yi4.
TEST(MandarinToneSandhiPOSTest, WordBoundariesAndTagsRefineTheRules) {
    EXPECT_EQ(withWords("shi4 bu4 shi4", {{0, 1}, {1, 2}, {2, 3}}, {"v", "d", "v"}), "shi4 bu4 shi4");
    EXPECT_EQ(withWords("bu4 shi4", {{0, 2}}, {"v"}), "bu2 shi4");
    EXPECT_EQ(withWords("yi1 ge4", {{0, 1}, {1, 2}}, {"m", "q"}), "yi1 ge4");
    EXPECT_EQ(withWords("yi1 tian1", {{0, 1}, {1, 2}}, {"m", "n"}), "yi1 tian1");
    EXPECT_EQ(withWords("yi1 ge4", {{0, 2}}, {"m"}), "yi2 ge4");
    EXPECT_EQ(withWords("yi1 tian1", {{0, 1}, {1, 2}}, {"d", "n"}), "yi4 tian1");
    EXPECT_EQ(withWords("ni3 hao3", {{0, 1}, {1, 2}}, {"r", "a"}), "ni2 hao3");
    EXPECT_EQ(withWords("zhan3 lan3 guan3", {{0, 2}, {2, 3}}, {"n", "n"}), "zhan2 lan2 guan3");
    // An empty range {2, 2} is accepted and changes nothing.
    EXPECT_EQ(withWords("mai3 hao3 jiu3", {{0, 2}, {2, 2}, {2, 3}}, {"v", "x", "n"}), "mai2 hao3 jiu3");
    // Syllable 2 belongs to no word: its run stays, and the next word starts elsewhere.
    EXPECT_EQ(withWords("ni3 hao3 wo3", {{0, 2}}, {"l"}), "ni2 hao3 wo3");
    // Overlapping words: the later one owns syllable 0, a one-syllable numeral.
    EXPECT_EQ(withWords("yi1 ge4", {{0, 2}, {0, 1}}, {"n", "m"}), "yi1 ge4");
    // A single syllable with no word ranges returns unchanged instead of hitting the
    // at-least-one-range error below.
    EXPECT_EQ(withWords("hao3", {}, {}), "hao3");
}

// Each case breaks one input rule and must throw invalid_argument whose message contains the
// quoted phrase. A reversed range {2, 1} and one past the end {0, 3} both count as outside.
TEST(MandarinToneSandhiPOSTest, BrokenObligationsThrowAndChangeNothing) {
    const struct {
        std::vector<WordRange> words;
        std::vector<std::string> tags;
        std::string obligation;
    } cases[] = {
        {{{0, 2}}, {}, "one tag per word range"},
        {{}, {}, "at least one word range"},
        {{{0, 3}}, {"n"}, "outside"},
        {{{2, 1}}, {"n"}, "outside"},
    };
    for (const auto& [words, tags, obligation] : cases) {
        auto list = syllables("ni3 hao3");
        try {
            tessaro::MandarinToneSandhiPOS::apply(list, words, tags);
            // ADD_FAILURE rather than FAIL, so the loop goes on and still checks that the list is
            // untouched.
            ADD_FAILURE() << obligation;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(obligation), std::string::npos) << error.what();
        }
        // Even when apply throws, the syllables must stay as given.
        EXPECT_EQ(tones(list), "ni3 hao3");
    }
}
