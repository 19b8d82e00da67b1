/*
 * Builds one small G2P pipeline the first time it is needed, then passes each fuzz input to
 * phonemize. A DudevaRerError counts as a normal result; any other exception or a crash is
 * reported by the fuzzer. Log output is discarded once per process so that error paths do not
 * flood the run.
 */
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinG2P.hpp"
#include "platform/log/StandardError.hpp"
#include "platform/log/SystemLog.hpp"

#include <cstdint>
#include <limits>
#include <string_view>

namespace {

// Small tables: a few characters, polyphones and phrases, a word splitter and a custom lexicon.
const tessaro::MandarinG2P& pipeline() {
    // A function-local static is built once, on first call, and the lambda moves the dictionary
    // and segmenter into the G2P object.
    static const tessaro::MandarinG2P g2p = [] {
        using namespace tessaro;
        // Negative infinity is a log probability of zero, ruling those starts and transitions out.
        const double infinity = std::numeric_limits<double>::infinity();
        // Phrases come first, then single characters. 空 has an empty reading list, 嗯 a syllabic
        // nasal and 好 and 行 two readings, each an edge case for the lookup.
        MandarinPinyinDict dict({{"你好", {"nǐ", "hǎo"}}, {"女儿", {"nǚ", "ér"}}, {"银行", {"yín", "háng"}}},
                                {{U'你', {"nǐ"}}, {U'好', {"hǎo", "hào"}}, {U'儿', {"ér"}}, {U'行', {"xíng", "háng"}},
                                 {U'一', {"yī"}}, {U'不', {"bù"}}, {U'嗯', {"ńg"}}, {U'空', {}}, {U'二', {"èr"}}});
        // The tables are start scores for four states, a 4×4 transition table and per-character
        // emission scores.
        MandarinJiebaHmm jieba(MandarinJiebaHmmTables({-0.3, -infinity, -infinity, -1.4},
                                                      {{{-infinity, -0.9, -0.5, -infinity},
                                                        {-infinity, -1.3, -0.3, -infinity},
                                                        {-0.6, -infinity, -infinity, -0.8},
                                                        {-0.7, -infinity, -infinity, -0.7}}},
                                                      {{"你", {-1.0, -9.0, -9.0, -2.0}}, {"好", {-9.0, -9.0, -1.0, -2.0}}}));
        MandarinG2P made(std::move(dict), std::move(jieba));
        // Lexicon lines are a word followed by its reading tokens, and the two lines use both
        // token forms.
        made.setCustomLexicon(MandarinCustomLexicon::parse("重庆 chong2 qing4\n符号 @ㄅㄚ3 zi4\n"));
        return made;
    }();
    return g2p;
}

}  // namespace

// Any text gives phonemes or an input-processing error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so both captures are installed once, before the first input; the empty lambdas drop
    // every entry.
    static const bool quiet = [] {
        platform::log::SystemLog::setCapture([](const platform::log::LogEntry&) {});
        platform::log::StandardError::setCapture([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    try {
        pipeline().phonemize(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const tessaro::DudevaRerError&) {
    }
    return 0;
}
