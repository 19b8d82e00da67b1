/*
 * Checks where the Spanish word phonemizer puts primary stress against espeak-ng, word by word,
 * from a tab-separated word list. A word whose second column holds a rules result must phonemize
 * to exactly that string. Every other word goes to one espeak-ng child process in a single batch.
 * For those words, both readings must put their last primary mark the same number of vowel runs
 * from the word's end. Only the position of the stressed syllable is compared, so differing
 * phoneme symbols do not fail the test.
 */
#include "engine/TTS/DudevaRer/G2P/Spanish/SpanishWordPhonemizer.hpp"

#include "platform/text/UnicodeText.hpp"
#include "tests/support/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tessaro::SpanishG2P {
namespace {

using platform::text::UnicodeText;

// One line of the list: the word, then an optional tab and the expected phonemes. A line without a
// tab leaves rulesResult empty, which sends the word to the espeak-ng comparison.
struct Entry {
    std::string word;
    std::string rulesResult;  // set where the rules knowingly differ from espeak-ng
};

std::vector<Entry> readEntries() {
    std::ifstream file(QUENLY_SPANISH_STRESS_WORDS);
    std::vector<Entry> entries;
    for (std::string line; std::getline(file, line);) {
        // Blank lines and lines opening with # are skipped. If the file cannot be opened, no line
        // is read and the vector stays empty, which the size check in the test catches.
        if (line.empty() || line.starts_with('#')) continue;
        std::istringstream fields(line);
        Entry entry;
        std::getline(fields, entry.word, '\t');
        std::getline(fields, entry.rulesResult, '\t');
        entries.push_back(entry);
    }
    return entries;
}

// The stressed syllable counted from the word's end: the runs of vowel symbols
// after the last primary mark.
int syllablesFromStress(std::string_view phonemes) {
    // Includes the single symbols I, A, W and O that the phonemizer writes for diphthongs, so each
    // of them counts as one vowel.
    static const std::u32string vowels = U"aeiouɛɪʊIAWO";
    const auto scalars = UnicodeText::scalars(phonemes);
    const auto mark = scalars.rfind(U'ˈ');
    // A reading without a primary mark gives -1, so two readings that both lack one still compare
    // equal.
    if (mark == std::u32string::npos) return -1;
    int runs = 0;
    bool inRun = false;
    // Adjacent vowel symbols count as one run. For kˈomo the text after the mark is omo, giving
    // two runs, so 2. For ˈoɪ there is one run, so 1. For rˈapidamˈente, rfind picks the second
    // mark, leaving ente, so 2.
    for (std::size_t index = mark + 1; index < scalars.size(); ++index) {
        const bool isVowel = vowels.find(scalars[index]) != std::u32string::npos;
        if (isVowel && !inRun) ++runs;
        inRun = isVowel;
    }
    return runs;
}

// espeak-ng's reading of each word, one word a paragraph so each is a line of its own.
std::vector<std::string> espeakReadings(const std::vector<std::string>& words) {
    std::string input;
    // The blank line between words makes each word its own paragraph, which espeak-ng prints on
    // its own line.
    for (const auto& word : words) input += word + "\n\n";
    testsupport::ChildProcess espeak({"espeak-ng", "-q", "--ipa", "-v", "es", "--stdin"}, input);
    // This check is non-fatal, so the line-count assertion below still reports what came back.
    EXPECT_EQ(espeak.waitForExit(std::chrono::milliseconds(60000)), 0);
    std::vector<std::string> readings;
    std::istringstream lines(espeak.output());
    for (std::string line; std::getline(lines, line);) {
        const auto trimmed = UnicodeText::trimWhitespaceAndNewlines(line);
        if (!trimmed.empty()) readings.emplace_back(trimmed);
    }
    return readings;
}

TEST(SpanishWordPhonemizerStressTest, StressFallsOnTheSyllableEspeakNgStresses) {
    const auto entries = readEntries();
    // A floor on the word count, so a missing or truncated list cannot pass by comparing nothing.
    ASSERT_GE(entries.size(), 250u);
    std::vector<std::string> compared;
    for (const auto& entry : entries) {
        if (entry.rulesResult.empty()) {
            compared.push_back(entry.word);
        } else {
            EXPECT_EQ(phonemizeWord(entry.word, Stress::primary), entry.rulesResult) << entry.word;
        }
    }
    const auto readings = espeakReadings(compared);
    // Readings are matched to words by position, so the counts must agree before any pair is
    // compared.
    ASSERT_EQ(readings.size(), compared.size()) << "espeak-ng gave one line per word";
    for (std::size_t index = 0; index < compared.size(); ++index) {
        const auto ours = phonemizeWord(compared[index], Stress::primary);
        EXPECT_EQ(syllablesFromStress(ours), syllablesFromStress(readings[index]))
            << compared[index] << ": " << ours << " against espeak-ng's " << readings[index];
    }
}

}  // namespace
}  // namespace tessaro::SpanishG2P
