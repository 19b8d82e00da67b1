/*
 * Checks the Mandarin grapheme-to-phoneme pipeline from end to end. It covers text normalization
 * and segmentation of characters into pinyin, literal and punctuation segments with polyphone
 * targets. It also covers the optional word splitter and custom lexicon, tone sandhi, erhua and
 * the final symbol string. The fixtures build a small dictionary of single-character readings and
 * phrases, a hand-written HMM splitter, and a scripted polyphone model whose labels or failure are
 * set per test. segment returns segments and targets. phonemize runs the whole path, throws
 * DudevaRerError when nothing is produced, and logs dropped syllables and model failures.
 */
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinG2P.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinG2pwModel.hpp"

#include "engine/Shared/AppLogger.hpp"
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/UnicodeText.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/G2pwScriptedModels.hpp"
#include "tests/support/MandarinDictionaryFiles.hpp"
#include "tests/support/TemporaryFolder.hpp"
#include "tests/support/UnihanReadings.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <limits>
#include <string>
#include <variant>
#include <vector>

using tessaro::DudevaRerError;
using tessaro::MandarinCustomLexicon;
using tessaro::MandarinG2P;
using tessaro::MandarinJiebaHmm;
using tessaro::MandarinJiebaHmmTables;
using tessaro::MandarinPinyinDict;
using tessaro::MandarinPinyinNormalizer::Syllable;
using Segments = std::vector<MandarinG2P::Segment>;
using Targets = std::vector<MandarinG2P::PolyphoneTarget>;

namespace {

std::uint32_t scalarOf(const char* character) { return tessaro::TextCharacters::firstScalar(character); }

// Maps each character's first scalar to its readings, with the first reading serving as the
// dictionary's default pick. 空 has an empty list, so it has no reading at all.
MandarinPinyinDict::Singles singles() {
    const std::pair<const char*, std::vector<std::string>> table[] = {
        {"你", {"nǐ"}},  {"好", {"hǎo", "hào"}}, {"重", {"zhòng", "chóng"}}, {"庆", {"qìng"}}, {"行", {"xíng", "háng"}},
        {"长", {"cháng", "zhǎng"}}, {"市", {"shì"}}, {"银", {"yín"}}, {"世", {"shì"}}, {"界", {"jiè"}},
        {"小", {"xiǎo"}}, {"院", {"yuàn"}}, {"儿", {"ér"}}, {"女", {"nǚ"}}, {"我", {"wǒ"}}, {"们", {"men"}},
        {"人", {"rén"}}, {"用", {"yòng"}}, {"打", {"dǎ"}}, {"嗯", {"ńg"}}, {"二", {"èr"}}, {"零", {"líng"}},
        {"四", {"sì"}}, {"年", {"nián"}}, {"去", {"qù"}}, {"空", {}},
    };
    MandarinPinyinDict::Singles map;
    for (const auto& [character, readings] : table) map.emplace(scalarOf(character), readings);
    return map;
}

// Passing false leaves only single readings, which lets the splitter tests run without any phrase
// claiming 重庆.
MandarinPinyinDict dictionary(bool withPhrases = true) {
    MandarinPinyinDict::Phrases phrases;
    if (withPhrases) {
        phrases = {{"你好", {"nǐ", "hǎo"}}, {"银行", {"yín", "háng"}}, {"女儿", {"nǚ", "ér"}},
                   {"小院儿", {"xiǎo", "yuàn", "ér"}}, {"行长", {"háng", "zhǎng"}},
                   {"银行行长", {"yín", "háng", "háng", "zhǎng"}}};
    }
    return MandarinPinyinDict(std::move(phrases), singles());
}

// Splits text into grapheme clusters, the unit that segment and the lexicon both work on.
std::vector<std::string> characters(const std::string& text) { return platform::text::UnicodeText::graphemeClusters(text); }

MandarinG2P::Pinyin pinyin(std::vector<std::string> readings, std::string word) { return {std::move(readings), std::move(word)}; }

MandarinCustomLexicon lexicon(const std::string& text) { return MandarinCustomLexicon::parse(text); }

// Runs phonemize, expects a DudevaRerError of the input-processing case, and returns its payload.
// If nothing is thrown, it records a failure and returns an empty string.
std::string failure(const MandarinG2P& g2p, const std::string& text) {
    try {
        g2p.phonemize(text);
    } catch (const DudevaRerError& error) {
        EXPECT_EQ(error.errorCase(), DudevaRerError::Case::inputProcessingFailed);
        return error.payload();
    }
    ADD_FAILURE() << "no DudevaRerError for " << text;
    return {};
}

// A word splitter that keeps 重庆人 together as 重庆 and 人.
MandarinJiebaHmm jieba() {
    const double infinity = std::numeric_limits<double>::infinity();
    return MandarinJiebaHmm(MandarinJiebaHmmTables({-0.3, -infinity, -infinity, -1.4},
                                                   {{{-infinity, -0.9, -0.5, -infinity},
                                                     {-infinity, -1.3, -0.3, -infinity},
                                                     {-0.6, -infinity, -infinity, -0.8},
                                                     {-0.7, -infinity, -infinity, -0.7}}},
                                                   {{"重", {-1.0, -20.0, -20.0, -9.0}},
                                                    {"庆", {-20.0, -20.0, -1.0, -9.0}},
                                                    {"人", {-9.0, -20.0, -9.0, -1.0}}}));
}

// 好 may be hǎo (label 0) or hào (1), 行 xíng (3) or háng (2); 长 is not in the catalog.
std::shared_ptr<tessaro::MandarinG2pwModel> g2pwModel(const testsupport::TemporaryFolder& folder,
                                                      const testsupport::G2pwScriptedOptions& options) {
    // The scripted bundle is written under the caller's folder and loaded from there. The inline
    // vocab and catalog list only the characters these tests use.
    const auto bundle = folder / "g2pw.mlmodelc";
    testsupport::writeG2pwScriptedBundle(bundle, options);
    return std::make_shared<tessaro::MandarinG2pwModel>(
        platform::ml::MLModel::load(bundle),
        tessaro::MandarinBertTokenizer(tessaro::MandarinBertTokenizer::parseVocab("[PAD]\n[UNK]\n[CLS]\n[SEP]\n我\n好\n行\n长\n")),
        tessaro::MandarinPolyphoneCatalog("好 ㄏㄠˇ\n好 ㄏㄠˋ\n行 ㄒㄧㄥˊ\n行 ㄏㄤˊ\n"));
}

// The same pipeline without and with the word splitter: segmentation gives the same segments.
std::vector<MandarinG2P> withAndWithoutSplitter() {
    return {MandarinG2P(dictionary(), std::nullopt), MandarinG2P(dictionary(), jieba())};
}

}  // namespace

// Fullwidth punctuation becomes ASCII, and corner brackets become curly quotes. Runs of any white
// space, U+3000 included, collapse to one space, and the ends are trimmed. An invalid byte becomes
// U+FFFD.
TEST(MandarinG2PTest, NormalizeTextFoldsPunctuationAndWhiteSpace) {
    const std::pair<std::string, std::string> cases[] = {
        {"你好，世界！", "你好,世界!"},
        {"   ", ""},
        {"你好\t\n世界", "你好 世界"},
        {"  你好  ", "你好"},
        {"\u3000你好\u3000\u3000世界\n", "你好 世界"},
        {"『引』「号」", "\u201C引\u201D\u201C号\u201D"},
        {"甲、乙。丙？丁；戊：己（庚）辛／壬", "甲,乙.丙?丁;戊:己(庚)辛/壬"},
        {"a\xFF", "a\uFFFD"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(MandarinG2P::normalizeText(input), expected) << input;
}

TEST(MandarinG2PTest, SegmentsAsciiPunctuationPhrasesAndSingles) {
    for (const auto& g2p : withAndWithoutSplitter()) {
        // ASCII letters and a hyphen group into one literal, and a space between ASCII runs stays
        // as punctuation. 你好 is taken as a phrase, and a polyphone inside a phrase is not a
        // target, so there are no targets here.
        auto result = g2p.segment(characters("我用iPhone打a-b c你好"));
        EXPECT_EQ(result.segments, (Segments{pinyin({"wǒ"}, "我"), pinyin({"yòng"}, "用"), MandarinG2P::Literal{"iPhone"},
                                             pinyin({"dǎ"}, "打"), MandarinG2P::Literal{"a-b"}, MandarinG2P::Punctuation{" "},
                                             MandarinG2P::Literal{"c"}, pinyin({"nǐ", "hǎo"}, "你好")}));
        EXPECT_TRUE(result.targets.empty());

        // The longest phrase wins; a character without readings is copied as it is.
        result = g2p.segment(characters("银行行长龘空"));
        EXPECT_EQ(result.segments, (Segments{pinyin({"yín", "háng", "háng", "zhǎng"}, "银行行长"), MandarinG2P::Literal{"龘"},
                                             MandarinG2P::Literal{"空"}}));

        // An empty character list gives neither segments nor targets.
        EXPECT_TRUE(g2p.segment({}).segments.empty());
        EXPECT_TRUE(g2p.segment({}).targets.empty());
    }
}

TEST(MandarinG2PTest, PolyphonesOutsidePhrasesBecomeTargetsAtTheirOwnSegment) {
    for (const auto& g2p : withAndWithoutSplitter()) {
        // 行 inside 银行 is claimed by the phrase; 行 and 长 alone are targets.
        const auto result = g2p.segment(characters("a,行 银行!长"));
        EXPECT_EQ(result.segments, (Segments{MandarinG2P::Literal{"a"}, MandarinG2P::Punctuation{","}, pinyin({"xíng"}, "行"),
                                             MandarinG2P::Punctuation{" "}, pinyin({"yín", "háng"}, "银行"),
                                             MandarinG2P::Punctuation{"!"}, pinyin({"cháng"}, "长")}));
        // Each target lists the segment index, then the character index. 行 is segment 2 and
        // character 2, while 长 is segment 6 but character 7, since 银行 is one segment spanning two
        // characters.
        EXPECT_EQ(result.targets, (Targets{{2, 2}, {6, 7}}));
    }
}

TEST(MandarinG2PTest, CustomLexiconWinsAndKeepsTextOrder) {
    for (auto g2p : withAndWithoutSplitter()) {
        // The lexicon is consulted before dictionary phrases, so 银行 reads xing2 here. Lexicon
        // pinyin becomes Syllables segments rather than Pinyin ones, which carry no word text.
        g2p.setCustomLexicon(
            lexicon("重庆 chong2 qing4\n银行 yin2 xing2\n符号 zi4 zi4 @ㄅㄚ3 @ㄇ1 zi3\n空号 @ㄅㄚ3 @ㄇ1\n"));
        auto result = g2p.segment(characters("我们重庆人银行"));
        EXPECT_EQ(result.segments,
                  (Segments{pinyin({"wǒ"}, "我"), pinyin({"men"}, "们"), MandarinG2P::Syllables{{{"chong", 2}, {"qing", 4}}},
                            pinyin({"rén"}, "人"), MandarinG2P::Syllables{{{"yin", 2}, {"xing", 2}}}}));
        // Adjacent raw @ tokens join into one literal, and pinyin tokens on either side become
        // separate Syllables segments.
        result = g2p.segment(characters("符号,空号"));
        EXPECT_EQ(result.segments, (Segments{MandarinG2P::Syllables{{{"zi", 4}, {"zi", 4}}}, MandarinG2P::Literal{"ㄅㄚ3ㄇ1"},
                                             MandarinG2P::Syllables{{{"zi", 3}}}, MandarinG2P::Punctuation{","},
                                             MandarinG2P::Literal{"ㄅㄚ3ㄇ1"}}));
        // A lexicon word that begins with an ASCII letter is never looked up.
        g2p.setCustomLexicon(lexicon("a重 a1\n"));
        EXPECT_EQ(g2p.segment(characters("a重")).segments.front(), MandarinG2P::Segment{MandarinG2P::Literal{"a"}});
    }
}

TEST(MandarinG2PTest, WordSplitterGroupsUnclaimedRuns) {
    const MandarinG2P plain(dictionary(false), std::nullopt);
    const MandarinG2P split(dictionary(false), jieba());
    for (const auto* g2p : {&plain, &split}) {
        // With only single readings, both pipelines must give one segment per character and the
        // same targets, so 重 is a target each time it appears.
        const auto result = g2p->segment(characters("重庆人,重"));
        EXPECT_EQ(result.segments, (Segments{pinyin({"zhòng"}, "重"), pinyin({"qìng"}, "庆"), pinyin({"rén"}, "人"),
                                             MandarinG2P::Punctuation{","}, pinyin({"zhòng"}, "重")}));
        EXPECT_EQ(result.targets, (Targets{{0, 0}, {4, 4}}));
    }
}

TEST(MandarinG2PTest, PhonemizesWithSandhiErhuaAndPunctuation) {
    const MandarinG2P g2p(dictionary(), std::nullopt);
    // 你好 reads ni2 by sandhi before a third tone, and a run of them chains to ni2 hao2 ni2 hao3.
    // 小院儿 merges 儿 into 院, 女儿 keeps ㄦ as its own syllable, and a space leaves 儿 alone at tone 2.
    // 2024 is read digit by digit, and a character without readings is copied. Punctuation breaks
    // the stretch, so 你 keeps tone 3.
    const std::pair<std::string, std::string> cases[] = {
        {"你好！", "ㄋㄧ2ㄏㄠ3!"},
        {"小院儿", "ㄒ要3元ㄦ4"},
        {"女儿", "ㄋㄩ3ㄦ2"},
        {"小院", "ㄒ要3元4"},
        {"小院 儿", "ㄒ要3元4 ㄦ2"},
        {"！", "!"},
        {"我用iPhone打", "我3用4iPhoneㄉㄚ3"},
        {"2024年", "ㄦ4ㄌ应2ㄦ4ㄙㄭ4ㄋ言2"},
        {"龘，你", "龘,ㄋㄧ3"},
        {"行长", "ㄏㄤ2ㄓㄤ3"},
        {"你好你好", "ㄋㄧ2ㄏㄠ2ㄋㄧ2ㄏㄠ3"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(g2p.phonemize(input), expected) << input;
}

TEST(MandarinG2PTest, CustomLexiconTokensJoinOrSplitTheSandhiStretch) {
    // A raw-symbol entry for 好 hides its tone from sandhi, so 你 keeps tone 3. A pinyin entry still
    // takes part, so 你 becomes tone 2.
    MandarinG2P g2p(dictionary(false), MandarinCustomLexicon::empty());
    EXPECT_EQ(g2p.phonemize("你好"), "ㄋㄧ2ㄏㄠ3");
    const MandarinG2P before = g2p;
    g2p.setCustomLexicon(lexicon("好 @ㄏㄠ3\n"));
    EXPECT_EQ(g2p.phonemize("你好"), "ㄋㄧ3ㄏㄠ3");
    g2p.setCustomLexicon(lexicon("好 hao3\n"));
    EXPECT_EQ(g2p.phonemize("你好"), "ㄋㄧ2ㄏㄠ3");
    // The copy made before keeps the lexicon it had.
    EXPECT_EQ(before.phonemize("你好"), "ㄋㄧ2ㄏㄠ3");
    EXPECT_TRUE(before.customLexicon().isEmpty());
}

TEST(MandarinG2PTest, FailuresAndDroppedSyllables) {
    const MandarinG2P g2p(dictionary(), std::nullopt);
    // Input that normalizes to nothing fails with a fixed payload.
    EXPECT_EQ(failure(g2p, "   "), "(empty input)");
    EXPECT_EQ(failure(g2p, "\t\n"), "(empty input)");
    const testsupport::CapturedLog log("MandarinG2P");
    std::vector<std::string> consoleLines;
    // Console output is captured as well as the logger, so each warning is checked in both places.
    platform::log::StandardError::setCapture([&](std::string_view line) { consoleLines.emplace_back(line); });
    // 嗯 has only the reading ńg, which normalizes to ng2 and does not encode, so each 嗯 is dropped
    // with a warning. When everything is dropped, phonemize throws. With 你 left over, it returns
    // ni3 with no sandhi partner.
    EXPECT_EQ(failure(g2p, " 嗯嗯\t"), "Mandarin G2P produced no phonemes for input ' 嗯嗯\t'");
    EXPECT_EQ(g2p.phonemize("你嗯"), "ㄋㄧ3");
    const auto entries = log.entries();
    // Three warnings in all: two from the input that fails and one from 你嗯.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].message, "Mandarin G2P dropped untranslatable syllable 'ng2'");
    EXPECT_EQ(entries[0].subsystem, tessaro::AppLogger::defaultSubsystem());
    ASSERT_EQ(consoleLines.size(), 3u);
    EXPECT_TRUE(consoleLines[0].ends_with(
        "] [WARN] [Tessaro.MandarinG2P] Mandarin G2P dropped untranslatable syllable 'ng2'\n"))
        << consoleLines[0];
}

TEST(MandarinG2PTest, LooksLikeHanzi) {
    // The cases probe the Han blocks at U+3400, U+4E00, U+F900, U+20000 and U+30000 at both ends,
    // plus the first value past three of those ends, and 〇. Kana, Latin, empty text and an invalid
    // byte are not hanzi, while a mixed string counts if it holds one Han character.
    const std::pair<std::string, bool> cases[] = {
        {"〇", true},          {"かな", false},      {"Latin text", false}, {"", false},
        {"\U00030000", true}, {"\U0003134F", true}, {"\U00031350", false}, {"\u4E00", true},
        {"\u9FFF", true},     {"\uA000", false},    {"\u3400", true},      {"\u4DBF", true},
        {"\uF900", true},     {"\uFAFF", true},     {"\U00020000", true},  {"\U0002FA1F", true},
        {"\U0002FA20", false}, {"abc中", true},       {"\xFF", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(MandarinG2P::looksLikeHanzi(text), expected) << text;
}

// Every character's Unihan readings, kMandarin first, so real polyphones become targets.
TEST(MandarinG2PTest, EverydayTextWithUnihanReadingsIsFullyEncoded) {
    // Needs the full Unihan reading set. The records are written as the binary singles file next
    // to an empty phrases file, so every polyphone becomes a target.
    const auto readings = testsupport::unihanMandarinReadings();
    ASSERT_GT(readings.size(), 30000u) << "install Debian's unicode-data";
    std::vector<std::pair<std::uint32_t, std::vector<std::string>>> records(readings.begin(), readings.end());
    const testsupport::TemporaryFolder folder;
    const auto dict = MandarinPinyinDict::load(folder.write("pinyin_single.bin", testsupport::pinyinSinglesFile(records)),
                                               folder.write("pinyin_phrases.bin", ""));
    const MandarinG2P g2p(dict, std::nullopt);
    const std::string paragraph =
        "我们今天下午去银行办事，银行行长说还要再等一会儿。重庆的夏天很热，长江也很长。"
        "他一边走一边唱歌，不知不觉就到了家门口。";

    const auto chars = characters(MandarinG2P::normalizeText(paragraph));
    const auto result = g2p.segment(chars);
    for (const auto& segment : result.segments) {
        // Every character in the paragraph has a reading, so no Literal segment may appear.
        EXPECT_FALSE(std::holds_alternative<MandarinG2P::Literal>(segment));
    }
    std::set<std::string> polyphones;
    // charPos indexes the normalized character list, so it yields the polyphone character itself.
    for (const auto& target : result.targets) polyphones.insert(chars[static_cast<std::size_t>(target.charPos)]);
    for (const char* expected : {"行", "重", "长", "还"}) EXPECT_TRUE(polyphones.contains(expected)) << expected;

    const testsupport::CapturedLog log("MandarinG2P");
    const std::string phonemes = g2p.phonemize(paragraph);
    // No syllable is dropped, so no warning is logged.
    EXPECT_TRUE(log.messages().empty());
    // 银 is not among the output symbols, so its absence shows it was encoded rather than copied
    // through.
    EXPECT_EQ(phonemes.find("银"), std::string::npos);
    EXPECT_TRUE(phonemes.starts_with("我3ㄇㄣ5ㄐ阴1ㄊ言1")) << phonemes;
    // 一会儿: 一 before tone 4 reads yi2, and 儿 merges into 会.
    EXPECT_NE(phonemes.find("ㄧ2ㄏ为ㄦ4."), std::string::npos) << phonemes;
}

TEST(MandarinG2PTest, PolyphoneLabelsAreCopiedAndEndTheSandhiStretch) {
    const testsupport::TemporaryFolder folder;
    const MandarinG2P plain(dictionary(), std::nullopt);
    // 好 at token 2 scores hǎo highest; 行 at token 4 gets no row, so its first candidate xíng.
    const MandarinG2P g2p(dictionary(), std::nullopt, g2pwModel(folder, {.logitsByTarget = {{2, {5, 1, 0, 0}}}}));
    // Without the model 我好 is one stretch and 我 takes sandhi; the label stands alone.
    EXPECT_EQ(plain.phonemize("我好"), "我2ㄏㄠ3");
    EXPECT_EQ(g2p.phonemize("我好"), "我3ㄏㄠ3");
    // 长 has no label and keeps the dictionary's first reading.
    EXPECT_EQ(g2p.phonemize("我好长"), "我3ㄏㄠ3" + plain.phonemize("长"));
    EXPECT_EQ(g2p.phonemize("我好行"), "我3ㄏㄠ3ㄒㄧㄥ2");
    // A phrase claims its characters: no targets, no model runs.
    testsupport::clearG2pwScriptedRuns();
    EXPECT_EQ(g2p.phonemize("行长"), plain.phonemize("行长"));
    // The scripted model records each run, so an empty record shows it was never called.
    EXPECT_TRUE(testsupport::g2pwScriptedRuns().empty());
}

TEST(MandarinG2PTest, AFailingPolyphoneModelFallsBackToTheDictionary) {
    const testsupport::TemporaryFolder folder;
    const MandarinG2P plain(dictionary(), std::nullopt);
    // With the splitter present and the model failing, the output must match the model-free
    // pipeline exactly.
    const MandarinG2P g2p(dictionary(), jieba(), g2pwModel(folder, {.fails = true}));
    const testsupport::CapturedLog log("MandarinG2P");
    EXPECT_EQ(g2p.phonemize("我好，行"), plain.phonemize("我好，行"));
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    // A single error entry carries the model's own message, and the dictionary picks are used for
    // every target.
    EXPECT_EQ(entries[0].message, "g2pW disambiguation failed (The scripted g2pW model fails.) — falling back to dict pick");
    EXPECT_EQ(entries[0].type, platform::log::LogType::error);
}
