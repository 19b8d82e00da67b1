/*
 * Checks the polyphone catalog built from lines of one hanzi, a separator and a bopomofo reading.
 * The distinct readings are sorted into a label list. Each character maps to label numbers in the
 * order its lines appear, and characters get indices in first-seen order. Malformed lines throw
 * LoadError with the malformed case, and load rejects files that are not UTF-8.
 */
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"

#include "platform/foundation/FileError.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tessaro::MandarinPolyphoneCatalog;
using Numbers = std::vector<std::int64_t>;

namespace {

// Copies the found candidates into a vector and gives an empty one when the character is absent,
// so the assertions compare plain vectors.
Numbers candidates(const MandarinPolyphoneCatalog& catalog, const std::string& character) {
    const auto found = catalog.candidates(character);
    return found ? Numbers(found->begin(), found->end()) : Numbers{};
}

// Returns the error detail after checking its case and that what() adds the file-name prefix. If
// construction succeeds it returns an empty string, so an expected "" means no error was thrown.
std::string parseFailure(const std::string& text) {
    try {
        MandarinPolyphoneCatalog catalog(text);
    } catch (const MandarinPolyphoneCatalog::LoadError& error) {
        EXPECT_EQ(error.errorCase(), MandarinPolyphoneCatalog::LoadError::Case::malformed);
        EXPECT_EQ(std::string(error.what()), "POLYPHONIC_CHARS.txt parse error: " + error.detail());
        return error.detail();
    }
    return {};
}

}  // namespace

TEST(MandarinPolyphoneCatalogTest, LabelsAreSortedAndCandidatesFollowLineOrder) {
    const MandarinPolyphoneCatalog catalog("# 行 has two readings\n行 ㄒㄧㄥˊ\n行 ㄏㄤˊ\n");
    EXPECT_EQ(catalog.labels(), (std::vector<std::string>{"ㄏㄤˊ", "ㄒㄧㄥˊ"}));
    // The sorted labels make ㄏㄤˊ number 0 and ㄒㄧㄥˊ number 1. Line order lists ㄒㄧㄥˊ first, hence
    // {1, 0}.
    EXPECT_EQ(candidates(catalog, "行"), (Numbers{1, 0}));
    EXPECT_EQ(catalog.chars(), (std::vector<std::string>{"行"}));
    EXPECT_EQ(catalog.charIndex().at("行"), 0);
    EXPECT_FALSE(catalog.candidates("银"));
}

TEST(MandarinPolyphoneCatalogTest, LinesAreTrimmedSplitAndMerged) {
    // CR, CR LF and blank lines; two tabs; a reading with an inner space; a repeated line;
    // an ideographic space trimmed; a label shared by two characters.
    const MandarinPolyphoneCatalog catalog(
        "\r\n  长\t\tㄔㄤˊ \r长 ㄓㄤˇ\n\n长 ㄔㄤˊ\r\n\t\xE3\x80\x80了 ㄌㄜ˙\n了 ㄌㄧㄠ ˇ\n  # comment\n乐 ㄌㄜ˙\n");
    EXPECT_EQ(catalog.chars(), (std::vector<std::string>{"长", "了", "乐"}));
    EXPECT_EQ(catalog.labels(), (std::vector<std::string>{"ㄌㄜ˙", "ㄌㄧㄠ ˇ", "ㄓㄤˇ", "ㄔㄤˊ"}));
    // The labels sorted are ㄌㄜ˙=0, ㄌㄧㄠ ˇ=1, ㄓㄤˇ=2, ㄔㄤˊ=3. 长 reads ㄔㄤˊ then ㄓㄤˇ, giving {3, 2}, and
    // the repeated ㄔㄤˊ line adds nothing.
    EXPECT_EQ(candidates(catalog, "长"), (Numbers{3, 2}));
    EXPECT_EQ(candidates(catalog, "了"), (Numbers{0, 1}));
    // 乐 shares label 0 with 了: one label list serves all characters.
    EXPECT_EQ(candidates(catalog, "乐"), (Numbers{0}));
    EXPECT_EQ(catalog.charIndex().at("乐"), 2);
}

TEST(MandarinPolyphoneCatalogTest, MalformedLinesEndParsing) {
    EXPECT_EQ(parseFailure("行 ㄒㄧㄥˊ\n行\n"), "expected '<hanzi><sep><bopomofo>', got '行'");
    EXPECT_EQ(parseFailure("行走 ㄒㄧㄥˊ\n"), "expected single hanzi in column 1, got '行走'");
    // Text with only blank and comment lines parses without error, so the helper returns "".
    EXPECT_EQ(parseFailure("\n# only comments\n\n"), "");
    // Empty text gives a catalog with no labels rather than an error.
    EXPECT_TRUE(MandarinPolyphoneCatalog("").labels().empty());
    // Any single character is accepted, also one of several scalars.
    EXPECT_EQ(candidates(MandarinPolyphoneCatalog("e\xCC\x81 ㄝˊ"), "\xC3\xA9"), (Numbers{0}));
}

// ˊ, ˇ, ˋ and ˙ become 2, 3, 4 and 5, and a reading with no mark gains 1. Only a trailing mark
// counts, so "ˊㄇㄚ" keeps its leading mark and gains 1, while empty text stays empty.
TEST(MandarinPolyphoneCatalogTest, ToneMarksBecomeDigits) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {{"ㄒㄧㄥˊ", "ㄒㄧㄥ2"}, {"ㄇㄚ", "ㄇㄚ1"}, {"ㄋㄧˇ", "ㄋㄧ3"}, {"ㄏㄠˋ", "ㄏㄠ4"},
                {"ㄉㄜ˙", "ㄉㄜ5"},   {"", ""},          {"ˊㄇㄚ", "ˊㄇㄚ1"}};
    for (const auto& row : rows) EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm(row.in), row.out) << row.in;
}

// Label numbers run from 0 to labels().size()-1; -1 and 2 fall outside the two labels and give
// nullopt.
TEST(MandarinPolyphoneCatalogTest, LabelsByNumberOnlyInsideTheRange) {
    const MandarinPolyphoneCatalog catalog("行 ㄒㄧㄥˊ\n行 ㄏㄤˊ\n");
    EXPECT_EQ(catalog.bopomofo(0), "ㄏㄤˊ");
    EXPECT_EQ(catalog.bopomofoDigitForm(1), "ㄒㄧㄥ2");
    EXPECT_EQ(catalog.bopomofo(-1), std::nullopt);
    EXPECT_EQ(catalog.bopomofo(2), std::nullopt);
    EXPECT_EQ(catalog.bopomofoDigitForm(2), std::nullopt);
}

// The written file loads like text. A lone byte above 0x7F is not valid UTF-8, so load throws
// FileError carrying that file's path.
TEST(MandarinPolyphoneCatalogTest, LoadsUtf8FilesOnly) {
    testsupport::TemporaryFolder folder;
    const auto catalog = MandarinPolyphoneCatalog::load(folder.write("POLYPHONIC_CHARS.txt", "行 ㄒㄧㄥˊ\n"));
    EXPECT_EQ(catalog.labels().size(), 1u);
    const auto latin1 = folder.write("latin1.txt", "\xE9 ㄝˊ\n");
    try {
        MandarinPolyphoneCatalog::load(latin1);
        FAIL() << "a Latin-1 file loaded";
    } catch (const platform::foundation::FileError& error) {
        EXPECT_EQ(error.path(), latin1);
    }
}
