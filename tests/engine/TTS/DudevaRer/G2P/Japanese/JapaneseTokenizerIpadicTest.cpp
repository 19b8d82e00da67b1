#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseTokenizer.hpp"

#include "tests/engine/TTS/DudevaRer/G2P/Japanese/IpadicSentences.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

namespace tessaro {
namespace {

namespace fs = std::filesystem;

const fs::path stockDictionary = "/var/lib/mecab/dic/ipadic-utf8";

struct OracleSentence {
    std::vector<std::string> surfaces;
    std::int64_t cost = 0;
};

// mecab's segmentation and total path cost of each line.
std::vector<OracleSentence> mecab(const std::vector<std::string>& sentences, int best = 1) {
    const testsupport::TemporaryFolder folder;
    {
        std::ofstream input(folder / "sentences.txt", std::ios::binary);
        for (const auto& sentence : sentences) input << sentence << '\n';
    }
    testsupport::ChildProcess process({"mecab", "-d", stockDictionary.string(), "-F", "%m\\t%pc\\n", "-E",
                                       "EOS\\t%pc\\n", "-N", std::to_string(best),
                                       (folder / "sentences.txt").string()});
    EXPECT_EQ(process.waitForExit(std::chrono::seconds(120)), 0);
    std::vector<OracleSentence> result(1);
    std::istringstream output(process.output());
    for (std::string line; std::getline(output, line);) {
        const auto tab = line.find('\t');
        const auto field = line.substr(0, tab);
        if (field == "EOS") {
            result.back().cost = std::stoll(line.substr(tab + 1));
            result.emplace_back();
        } else {
            result.back().surfaces.push_back(field);
        }
    }
    result.pop_back();
    return result;
}

// Whether mecab finds our segmentation among its paths of the best cost: a tie.
bool equalCostAlternative(const std::string& sentence, std::int64_t cost, const std::vector<std::string>& ours) {
    for (const auto& path : mecab({sentence}, 10)) {
        if (path.cost == cost && path.surfaces == ours) return true;
    }
    return false;
}

TEST(JapaneseTokenizerIpadic, MatchesMecabOnGeneratedSentences) {
    const auto sentences = testsupport::ipadicSentences(2000);
    const auto oracle = mecab(sentences);
    ASSERT_EQ(oracle.size(), sentences.size());
    const JapaneseTokenizer tokenizer(std::make_shared<const JapaneseMecabDictionary>(stockDictionary));
    std::size_t differences = 0;
    for (std::size_t n = 0; n < sentences.size(); ++n) {
        std::vector<std::string> ours;
        for (const auto& word : tokenizer.tokenize(sentences[n])) ours.push_back(word.surface);
        if (ours != oracle[n].surfaces && !equalCostAlternative(sentences[n], oracle[n].cost, ours)) {
            ++differences;
            ADD_FAILURE() << sentences[n];
        }
    }
    EXPECT_EQ(differences, 0u);
}

// The lattice drops the nodes no later node can reach and takes the words of
// the settled path as it goes: the words must be those of one lattice over
// the whole text, kept whole. Dropping after a single node does it at almost
// every offset. The katakana run keeps an unknown word reaching to the end
// of the run open all along.
TEST(JapaneseTokenizerIpadic, DroppingUnreachableNodesKeepsTheWords) {
    std::string prose;
    std::string lines;
    for (const auto& sentence : testsupport::ipadicSentences(600)) {
        prose += sentence;
        lines += sentence + (lines.size() % 3 == 0 ? "\n" : " \t ");
    }
    std::string katakana;
    for (int index = 0; index < 10'000; ++index) katakana += index % 7 == 0 ? "ー" : index % 3 == 0 ? "カ" : "ア";
    const auto dictionary = std::make_shared<const JapaneseMecabDictionary>(stockDictionary);
    const JapaneseTokenizer whole(dictionary, std::numeric_limits<std::size_t>::max());
    const JapaneseTokenizer dropping(dictionary, 1);
    for (const std::string& text : {prose, lines, katakana + prose.substr(0, 10'000) + "  ", "  " + katakana}) {
        const auto expected = whole.tokenize(text);
        EXPECT_GT(expected.size(), 0u);
        EXPECT_EQ(dropping.tokenize(text), expected) << text.substr(0, 60);
        EXPECT_EQ(JapaneseTokenizer(dictionary).tokenize(text), expected) << text.substr(0, 60);
    }
}

}  // namespace
}  // namespace tessaro
