/*
 * Compares SentencePieceTokenizer with the SentencePiece command-line tools. The suite trains two
 * unigram models with spm_train once, loads each into a tokenizer, and checks the vocabulary
 * against spm_export_vocab and the ids against spm_encode. Where ids differ, segmentationScore
 * rescores both segmentations with the tokenizer's own scores, so an equal-scoring tie passes and
 * a worse segmentation fails. Models of other types are trained in their own test to check that
 * they are refused. Every test depends on SetUpTestSuite producing both models, which SetUp
 * asserts.
 */
#include "engine/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"

#include "platform/foundation/FileSystem.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

// Our tokenizer against Debian's SentencePiece tools on unigram models trained
// at test time from a small text in the packs' six languages.
namespace tessaro {
namespace {

using platform::foundation::FileSystem;
using testsupport::ChildProcess;
using Ids = std::vector<int>;

// A path from a macro, holding the training and reference texts.
const std::filesystem::path data = POCKET_TTS_TEST_DATA;

// The standard output of a tool run by argument vector; fails the test on a
// missing tool or a non-zero exit.
std::string run(const std::vector<std::string>& arguments, bool withStandardError = false) {
    // The tool is given up to two minutes; a non-zero status adds a non-fatal failure, and the
    // output is still returned so the caller can go on.
    ChildProcess tool(arguments, std::nullopt, withStandardError);
    const auto status = tool.waitForExit(std::chrono::minutes(2));
    if (status != 0) {
        ADD_FAILURE() << arguments[0] << " failed: " << tool.output();
    }
    return tool.output();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    // getline drops each newline, and a final line without one is still kept.
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

Ids idsOf(const std::string& line) {
    Ids ids;
    std::istringstream stream(line);
    // Reads integers until the first non-number, so an empty line gives no ids.
    for (int id = 0; stream >> id;) ids.push_back(id);
    return ids;
}

struct TrainedModel {
    std::filesystem::path file;
    std::unique_ptr<SentencePieceTokenizer> tokenizer;
};

// Trains the two models once per run: with byte fallback, and without.
class SentencePieceTokenizerReferenceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The folder is static and heap-allocated so the model files outlive each test;
        // TearDownTestSuite deletes it.
        folder_ = new testsupport::TemporaryFolder;
        // Identity normalisation and kept whitespace make both sides see the raw text, and
        // hard_vocab_limit=false lets training finish below 600 pieces on a small text.
        for (const bool byteFallback : {true, false}) {
            const auto prefix = folder_->path() / (byteFallback ? "bytes" : "plain");
            run({"spm_train", "--input=" + (data / "training-text.txt").string(), "--model_prefix=" + prefix.string(),
                 "--model_type=unigram", "--vocab_size=600", "--normalization_rule_name=identity",
                 "--remove_extra_whitespaces=false", std::string("--byte_fallback=") + (byteFallback ? "true" : "false"),
                 "--character_coverage=1.0", "--hard_vocab_limit=false", "--num_threads=1"},
                true);
            auto& model = byteFallback ? bytes_ : plain_;
            model.file = prefix.string() + ".model";
            // A failed training run leaves no .model file; the tokenizer then stays null and SetUp
            // reports it in every test instead of this setup crashing.
            if (std::filesystem::exists(model.file)) {
                model.tokenizer = std::make_unique<SentencePieceTokenizer>(FileSystem::readFile(model.file));
            }
        }
    }
    static void TearDownTestSuite() {
        // The models are released before the folder holding their files is deleted.
        bytes_ = {};
        plain_ = {};
        delete folder_;
        folder_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(bytes_.tokenizer, nullptr) << "spm_train made no model";
        ASSERT_NE(plain_.tokenizer, nullptr) << "spm_train made no model";
    }

    // The reference's ids for every line of the file.
    static std::vector<Ids> referenceIds(const TrainedModel& model, const std::filesystem::path& texts) {
        std::vector<Ids> result;
        // spm_encode writes one line of space-separated ids per input line, in input order.
        const auto output = run({"spm_encode", "--model=" + model.file.string(), "--output_format=id",
                                 "--input=" + texts.string()});
        for (const auto& line : lines(output)) result.push_back(idsOf(line));
        return result;
    }

    static testsupport::TemporaryFolder* folder_;
    static TrainedModel bytes_;
    static TrainedModel plain_;
};

testsupport::TemporaryFolder* SentencePieceTokenizerReferenceTest::folder_ = nullptr;
TrainedModel SentencePieceTokenizerReferenceTest::bytes_;
TrainedModel SentencePieceTokenizerReferenceTest::plain_;

// The score of a segmentation as the search sums it: the bytes of one scalar
// are one unknown step.
float segmentationScore(const SentencePieceTokenizer& tokenizer, const Ids& ids) {
    // Inverts byteToId so that an id can be recognised as a byte piece and mapped back to its
    // byte.
    std::map<int, int> byteOf;
    for (int byte = 0; byte < 256; ++byte) {
        if (tokenizer.byteToId()[byte]) byteOf[*tokenizer.byteToId()[byte]] = byte;
    }
    float score = 0;
    // Ordinary pieces add their own score, but a run of byte pieces is measured from its UTF-8
    // lead byte and added as one unknownScore, so a three-byte scalar spelled as three byte pieces
    // costs one unknown step, not three.
    for (std::size_t index = 0; index < ids.size();) {
        const auto byte = byteOf.find(ids[index]);
        if (byte == byteOf.end()) {
            score += tokenizer.pieces()[static_cast<std::size_t>(ids[index])].score;
            ++index;
            continue;
        }
        const int lead = byte->second;
        // Lead bytes from 0xF0 start four-byte sequences, from 0xE0 three and from 0xC0 two;
        // anything lower counts as a single byte.
        index += lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        score += tokenizer.unknownScore();
    }
    return score;
}

std::string joined(const Ids& ids) {
    std::string text;
    for (const int id : ids) text += std::to_string(id) + " ";
    return text;
}

TEST_F(SentencePieceTokenizerReferenceTest, PiecesAndScoresEqualTheExportedVocabulary) {
    for (const TrainedModel* model : {&bytes_, &plain_}) {
        // spm_export_vocab prints one piece per line as the text, a tab and the score, in id
        // order; our score streamed with default ostream formatting must match that text exactly.
        const auto exported = lines(run({"spm_export_vocab", "--model=" + model->file.string()}));
        const auto& pieces = model->tokenizer->pieces();
        ASSERT_EQ(pieces.size(), exported.size());
        for (std::size_t index = 0; index < pieces.size(); ++index) {
            std::ostringstream ours;
            ours << pieces[index].piece << "\t" << pieces[index].score;
            EXPECT_EQ(ours.str(), exported[index]) << "piece " << index;
        }
    }
    // The byte-fallback model must hold more than 550 pieces and an id for each of the 256 bytes.
    EXPECT_GT(bytes_.tokenizer->pieces().size(), 550U);
    EXPECT_EQ(std::count_if(bytes_.tokenizer->byteToId().begin(), bytes_.tokenizer->byteToId().end(),
                            [](const auto& id) { return id.has_value(); }),
              256);
}

TEST_F(SentencePieceTokenizerReferenceTest, IdsEqualTheReferenceOrTieInScore) {
    const auto textsFile = data / "reference-texts.txt";
    const auto texts = lines(FileSystem::readFile(textsFile));
    const auto expected = referenceIds(bytes_, textsFile);
    ASSERT_EQ(texts.size(), expected.size());
    ASSERT_GE(texts.size(), 200U);
    int ties = 0;
    for (std::size_t line = 0; line < texts.size(); ++line) {
        const Ids ours = bytes_.tokenizer->encode(texts[line]);
        if (ours == expected[line]) continue;
        const float ourScore = segmentationScore(*bytes_.tokenizer, ours);
        const float theirScore = segmentationScore(*bytes_.tokenizer, expected[line]);
        // The tolerance is relative: a reference score of -250 allows 0.025, while below 1 in size
        // it stays 1e-4.
        EXPECT_NEAR(ourScore, theirScore, 1e-4F * std::max(1.0F, std::fabs(theirScore)))
            << "line " << line + 1 << ": " << texts[line] << "\n ours " << joined(ours) << "\n spm  "
            << joined(expected[line]);
        ++ties;
        std::cout << "[ tie ] line " << line + 1 << " segments differently at an equal score\n";
    }
    // Ties are reported and allowed, but there must be fewer than ten across the 200 or more
    // lines.
    EXPECT_LT(ties, 10);
}

TEST_F(SentencePieceTokenizerReferenceTest, WithoutBytePiecesUnknownScalarsAreDropped) {
    const auto textsFile = data / "reference-texts.txt";
    const auto texts = lines(FileSystem::readFile(textsFile));
    const auto expected = referenceIds(plain_, textsFile);
    ASSERT_EQ(texts.size(), expected.size());
    // Without byte pieces the reference emits <unk> for scalars it cannot cover while this
    // tokenizer emits nothing, so each reference line is compared with its unknown ids removed.
    const int unknown = plain_.tokenizer->pieceToId().at("<unk>");
    int withUnknown = 0;
    for (std::size_t line = 0; line < texts.size(); ++line) {
        Ids reference;
        for (const int id : expected[line]) {
            if (id != unknown) reference.push_back(id);
        }
        // Counts lines that lost at least one <unk>, so the check below shows the unknown case was
        // actually exercised.
        withUnknown += reference.size() != expected[line].size() ? 1 : 0;
        EXPECT_EQ(plain_.tokenizer->encode(texts[line]), reference) << "line " << line + 1 << ": " << texts[line];
    }
    EXPECT_GT(withUnknown, 10);  // the emoji, CJK and unseen letters
}

TEST_F(SentencePieceTokenizerReferenceTest, TextHoldingAPieceNameEncodesAsThatPiece) {
    const auto& tokenizer = *bytes_.tokenizer;
    // Text that spells a piece name must encode as the word-boundary piece followed by that
    // piece's id, not as its characters.
    const int boundary = tokenizer.pieceToId().at("\u2581");
    for (const std::string name : {"<s>", "</s>", "<unk>", "<0x41>", "<0xE2>"}) {
        EXPECT_EQ(tokenizer.encode(name), (Ids{boundary, tokenizer.pieceToId().at(name)})) << name;
    }
}

// Models of the other types hold pieces that the unigram search would
// tokenise wrongly without a word of warning.
TEST_F(SentencePieceTokenizerReferenceTest, ModelsOfOtherTypesAreRefusedNamingTheType) {
    const std::pair<const char*, const char*> types[] = {{"bpe", "BPE"}, {"word", "WORD"}, {"char", "CHAR"}};
    for (const auto& [type, name] : types) {
        const auto prefix = folder_->path() / type;
        // The other model types share the suite folder and use a smaller vocabulary; the model
        // file's bytes go straight to the constructor, which must throw.
        run({"spm_train", "--input=" + (data / "training-text.txt").string(), "--model_prefix=" + prefix.string(),
             std::string("--model_type=") + type, "--vocab_size=300", "--normalization_rule_name=identity",
             "--character_coverage=1.0", "--hard_vocab_limit=false", "--num_threads=1"},
            true);
        const std::string model = FileSystem::readFile(prefix.string() + ".model");
        try {
            SentencePieceTokenizer tokenizer(model);
            // Reached only when construction succeeded, which counts as a failure.
            ADD_FAILURE() << type << " model read";
        } catch (const SentencePieceProto::ParseError& error) {
            EXPECT_EQ(error.errorCase(), SentencePieceProto::ParseError::Case::unsupportedModelType);
            EXPECT_EQ(error.what(), "The SentencePiece model is of type " + std::string(name) +
                                        "; only unigram models can be read.");
        }
    }
}

}  // namespace
}  // namespace tessaro
