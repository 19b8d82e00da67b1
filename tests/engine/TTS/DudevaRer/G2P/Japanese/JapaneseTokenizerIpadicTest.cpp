#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseTokenizer.hpp"

#include "tests/engine/TTS/DudevaRer/G2P/Japanese/IpadicSentences.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

}  // namespace
}  // namespace tessaro
