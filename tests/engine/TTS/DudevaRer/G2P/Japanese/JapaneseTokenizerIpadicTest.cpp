#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseTokenizer.hpp"

#include "platform/text/UnicodeText.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <iconv.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace tessaro {
namespace {

namespace fs = std::filesystem;

const fs::path stockDictionary = "/var/lib/mecab/dic/ipadic-utf8";
const fs::path ipadicSources = "/usr/share/mecab/dic/ipadic";

std::string fromEucJp(const std::string& bytes) {
    iconv_t converter = ::iconv_open("UTF-8", "EUC-JP");
    std::string out(bytes.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* next = out.data();
    std::size_t outLeft = out.size();
    ::iconv(converter, &in, &inLeft, &next, &outLeft);
    ::iconv_close(converter);
    out.resize(out.size() - outLeft);
    return out;
}

// Kanji numerals are left out: their unknown-word runs follow their main
// category only, where mecab runs on while any category of the first
// character matches, so mecab is no oracle for them.
bool kanjiOrHiragana(const std::string& surface) {
    static const std::u32string numerals = U"一二三四五六七八九十百千万億兆";
    const auto scalars = platform::text::UnicodeText::scalars(surface);
    if (scalars.empty()) return false;
    for (const char32_t c : scalars) {
        if (!((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3041 && c <= 0x309F))) return false;
        if (numerals.find(c) != std::u32string::npos) return false;
    }
    return true;
}

std::vector<std::string> sourceSurfaces() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(ipadicSources)) {
        if (entry.path().extension() == ".csv") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> surfaces;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::istringstream text(fromEucJp({std::istreambuf_iterator<char>(in), {}}));
        for (std::string line; std::getline(text, line);) {
            auto surface = line.substr(0, line.find(','));
            if (kanjiOrHiragana(surface)) surfaces.push_back(std::move(surface));
        }
    }
    return surfaces;
}

std::vector<std::string> generatedSentences(std::size_t count) {
    const auto surfaces = sourceSurfaces();
    std::mt19937 random(20261213);
    std::uniform_int_distribution<std::size_t> pick(0, surfaces.size() - 1);
    std::uniform_int_distribution<int> words(2, 7);
    std::uniform_int_distribution<int> comma(0, 5);
    std::vector<std::string> sentences;
    for (std::size_t n = 0; n < count; ++n) {
        std::string sentence;
        for (int w = words(random); w > 0; --w) {
            sentence += surfaces[pick(random)];
            if (w > 1 && comma(random) == 0) sentence += "、";
        }
        sentences.push_back(sentence + "。");
    }
    return sentences;
}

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
    const auto sentences = generatedSentences(2000);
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
