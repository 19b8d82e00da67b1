/*
 * Tests the app's domain value types: the JSON form of TranscriptEntry and how decoding fills in
 * or rejects count fields, the whitespace-based legacy token estimate, pause handling in
 * RecordingDurationAccumulator, the texts and equality of ModelPreparationStage and
 * DictationPhase, the raw string values of the settings enums, and OverlayPlacement coding. Most
 * checks compare exact strings or values, so any change to key order, wording or defaults shows up
 * here.
 */
#include "app/Domain.hpp"
#include "platform/foundation/Environment.hpp"
#include "tests/app/RecordsTestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using namespace quenly;
using namespace quenly::testing;
using platform::foundation::ScopedEnvironment;

namespace {

// Uppercase form of the id; the encoder emits this form even when the Uuid was parsed from
// lowercase.
const std::string idText = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// Builds an entry holding only the five required keys. extra is spliced in before the closing
// brace, so it must start with a comma. The text has three words, which is why recounted or
// estimated counts come out as 3.
std::string object(const std::string& extra) {
    return R"({"id":")" + idText + R"(","createdAt":786000000.5,"text":"hello there world","audioDuration":2.5,)"
           R"("transcriptionDuration":0.25)" + extra + "}";
}

}  // namespace

TEST(TranscriptEntryTest, EncodesAllEightKeysInOrderCompactly) {
    const TranscriptEntry value{*Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), Date{786000000.5}, "Hi \"you\"",
                                2.5, 0.25, 2, 0, TranscriptTokenCountSource::estimated};
    // Keys come in a fixed order with no spaces, quotes in the text are escaped, and the value
    // round-trips both singly and in a list.
    EXPECT_EQ(value.encoded(),
              R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","createdAt":786000000.5,"text":"Hi \"you\"",)"
              R"("audioDuration":2.5,"transcriptionDuration":0.25,"wordCount":2,"tokenCount":0,"tokenCountSource":"estimated"})");
    EXPECT_EQ(TranscriptEntry::decoded(value.encoded()), value);
    EXPECT_EQ(TranscriptEntry::decodeList(TranscriptEntry::encodeList({value, value})),
              (std::vector<TranscriptEntry>{value, value}));
    EXPECT_EQ(TranscriptEntry::encodeList({}), "[]");
}

// JSON has no NaN or infinity, so such numbers are written as 0, and the output still parses and
// decodes.
TEST(TranscriptEntryTest, NumbersThatAreNotFiniteAreWrittenAsZero) {
    TranscriptEntry value = entry(1, Date{std::nan("")});
    value.audioDuration = std::numeric_limits<double>::infinity();
    value.transcriptionDuration = -std::numeric_limits<double>::infinity();
    const auto json = nlohmann::json::parse(value.encoded());
    EXPECT_EQ(json["createdAt"], 0.0);
    EXPECT_EQ(json["audioDuration"], 0.0);
    EXPECT_EQ(json["transcriptionDuration"], 0.0);
    EXPECT_NO_THROW(TranscriptEntry::decoded(value.encoded()));
}

TEST(TranscriptEntryTest, InvalidUtf8TextStillEncodes) {
    const TranscriptEntry value = entry(1, Date{0}, 1, "bad \xFF byte");
    // The invalid 0xFF byte comes back as U+FFFD, the replacement character, encoded as EF BF BD.
    EXPECT_EQ(TranscriptEntry::decoded(value.encoded()).text, "bad \xEF\xBF\xBD byte");
}

// Each case shows a migration rule. Missing, null or negative word counts are recounted from the
// text. Without a token count, the tokens are estimated and the source is forced to estimated. A
// token count with no source, or a null one, is taken as parakeet. A negative token count becomes
// 0.
TEST(TranscriptEntryTest, DecodingMigratesOlderEntries) {
    struct Case {
        const char* name;
        std::string extra;
        std::int64_t words;
        std::int64_t tokens;
        TranscriptTokenCountSource source;
    };
    const auto estimated = TranscriptTokenCountSource::estimated;
    const auto parakeet = TranscriptTokenCountSource::parakeet;
    const Case cases[] = {
        {"no counts at all", "", 3, 3, estimated},
        {"null counts", R"(,"wordCount":null,"tokenCount":null,"tokenCountSource":null)", 3, 3, estimated},
        {"source without token count", R"(,"wordCount":7,"tokenCountSource":"parakeet")", 7, 3, estimated},
        {"unknown source without token count", R"(,"tokenCountSource":"whisper")", 3, 3, estimated},
        {"token count without source", R"(,"wordCount":7,"tokenCount":9)", 7, 9, parakeet},
        {"null source", R"(,"tokenCount":9,"tokenCountSource":null)", 3, 9, parakeet},
        {"estimated source", R"(,"tokenCount":9,"tokenCountSource":"estimated")", 3, 9, estimated},
        {"negative word count is recounted", R"(,"wordCount":-4,"tokenCount":9)", 3, 9, parakeet},
        {"negative token count becomes zero", R"(,"wordCount":0,"tokenCount":-9)", 0, 0, parakeet},
        {"unknown keys are ignored", R"(,"wordCount":1,"tokenCount":1,"extra":[1,2])", 1, 1, parakeet},
    };
    // Besides the counts, each case confirms that the required id and date decode unchanged.
    for (const auto& c : cases) {
        const auto decoded = TranscriptEntry::decoded(object(c.extra));
        EXPECT_EQ(decoded.wordCount, c.words) << c.name;
        EXPECT_EQ(decoded.tokenCount, c.tokens) << c.name;
        EXPECT_EQ(decoded.tokenCountSource, c.source) << c.name;
        EXPECT_EQ(decoded.id.string(), idText) << c.name;
        EXPECT_EQ(decoded.createdAt, Date{786000000.5}) << c.name;
    }
}

TEST(TranscriptEntryTest, BadInputIsADecodingError) {
    const std::string full = R"(,"wordCount":1,"tokenCount":1,"tokenCountSource":"parakeet")";
    // Rejected in turn: each required key missing, a bad or non-string id, a string date, text or
    // a duration of the wrong type, word counts that are strings, fractions or beyond int64, a
    // string token count, an unknown or differently cased source or a numeric source when a token
    // count is present, and top-level values that are not a complete object.
    const std::string cases[] = {
        R"({"createdAt":1,"text":"a","audioDuration":1,"transcriptionDuration":1})",
        R"({"id":")" + idText + R"(","text":"a","audioDuration":1,"transcriptionDuration":1})",
        R"({"id":")" + idText + R"(","createdAt":1,"audioDuration":1,"transcriptionDuration":1})",
        R"({"id":")" + idText + R"(","createdAt":1,"text":"a","transcriptionDuration":1})",
        R"({"id":")" + idText + R"(","createdAt":1,"text":"a","audioDuration":1})",
        R"({"id":"not-a-uuid","createdAt":1,"text":"a","audioDuration":1,"transcriptionDuration":1})",
        R"({"id":42,"createdAt":1,"text":"a","audioDuration":1,"transcriptionDuration":1})",
        R"({"id":")" + idText + R"(","createdAt":"2024-01-01","text":"a","audioDuration":1,"transcriptionDuration":1})",
        R"({"id":")" + idText + R"(","createdAt":1,"text":5,"audioDuration":1,"transcriptionDuration":1})",
        R"({"id":")" + idText + R"(","createdAt":1,"text":"a","audioDuration":true,"transcriptionDuration":1})",
        object(R"(,"wordCount":"3")"),
        object(R"(,"wordCount":3.5)"),
        object(R"(,"wordCount":18446744073709551615)"),
        object(R"(,"tokenCount":"9")"),
        object(R"(,"tokenCount":9,"tokenCountSource":"whisper")"),
        object(R"(,"tokenCount":9,"tokenCountSource":"Parakeet")"),
        object(R"(,"tokenCount":9,"tokenCountSource":1)"),
        "[]",
        "null",
        "{",
        "",
    };
    for (const auto& json : cases) EXPECT_THROW(TranscriptEntry::decoded(json), DecodingError) << json;
    EXPECT_NO_THROW(TranscriptEntry::decoded(object(full)));
    // A list must be a JSON array, and one bad element fails the whole list.
    EXPECT_THROW(TranscriptEntry::decodeList("{}"), DecodingError);
    EXPECT_THROW(TranscriptEntry::decodeList("[" + object(full) + ",1]"), DecodingError);
}

// Counts runs of non-whitespace. Unicode separators such as U+2028, U+3000 and the no-break space
// also split, and runs of punctuation count like words.
TEST(LegacyTranscriptTokenEstimatorTest, CountsWhitespaceSeparatedPieces) {
    EXPECT_EQ(LegacyTranscriptTokenEstimator::estimate(""), 0);
    EXPECT_EQ(LegacyTranscriptTokenEstimator::estimate("    "), 0);
    EXPECT_EQ(LegacyTranscriptTokenEstimator::estimate("\n\n\r\n"), 0);
    EXPECT_EQ(LegacyTranscriptTokenEstimator::estimate("\xE2\x80\xA8\xE3\x80\x80\t"), 0);  // U+2028, U+3000, tab
    EXPECT_EQ(LegacyTranscriptTokenEstimator::estimate("word"), 1);
    EXPECT_EQ(LegacyTranscriptTokenEstimator::estimate("  one   two\nthree  "), 3);
    EXPECT_EQ(LegacyTranscriptTokenEstimator::estimate("a\xC2\xA0" "b"), 2);  // no-break space separates
    EXPECT_EQ(LegacyTranscriptTokenEstimator::estimate("... !!"), 2);
}

TEST(RecordingDurationAccumulatorTest, PausesAreExcluded) {
    const Date t0{1000};
    // Worked trace: the pause at +5 banks 5 s, and the second pause is ignored, so elapsed at +9
    // is 5. The resume at +10 restarts the clock, the repeat at +12 is ignored, and elapsed at +13
    // is 5 + 3 = 8.
    RecordingDurationAccumulator accumulator(t0);
    accumulator.pause(t0.adding(5));
    accumulator.pause(t0.adding(7));
    EXPECT_EQ(accumulator.elapsed(t0.adding(9)), 5.0);
    accumulator.resume(t0.adding(10));
    accumulator.resume(t0.adding(12));
    EXPECT_EQ(accumulator.elapsed(t0.adding(13)), 8.0);
    EXPECT_EQ(accumulator.runningSince, t0.adding(10));
}

TEST(RecordingDurationAccumulatorTest, BackwardClockCountsZero) {
    const Date t0{1000};
    RecordingDurationAccumulator accumulator(t0);
    // A time before the start counts as 0 elapsed. Pausing there banks nothing but still stops the
    // clock, so the accumulator no longer equals a fresh one.
    EXPECT_EQ(accumulator.elapsed(t0.adding(-3)), 0.0);
    accumulator.pause(t0.adding(-3));
    EXPECT_EQ(accumulator.accumulated, 0.0);
    EXPECT_FALSE(accumulator.runningSince);
    EXPECT_NE(accumulator, RecordingDurationAccumulator(t0));
}

TEST(ModelPreparationStageTest, TextsForEachStage) {
    // Fixes the locale so percentage formatting is predictable: 0.42 becomes 42%.
    ScopedEnvironment locale("LC_ALL", "en_US.UTF-8");
    EXPECT_EQ(ModelPreparationStage::downloading(0.42).percentageText(), "42%");
    EXPECT_EQ(ModelPreparationStage::downloading(0.42).accessibilityValue(), "42%");
    // A download with unknown progress has no percentage text and falls back to a wording for
    // accessibility.
    EXPECT_EQ(ModelPreparationStage::downloading(std::nullopt).percentageText(), std::nullopt);
    EXPECT_EQ(ModelPreparationStage::ready().percentageText(), std::nullopt);
    EXPECT_EQ(ModelPreparationStage::downloading(std::nullopt).accessibilityValue(), "Downloading the model");
    EXPECT_EQ(ModelPreparationStage::contactingSource().accessibilityValue(), "Contacting the model source");
    EXPECT_EQ(ModelPreparationStage::optimizing().accessibilityValue(), "Optimising the model for this computer");
    EXPECT_EQ(ModelPreparationStage::ready().accessibilityValue(), "Loaded locally and ready");
    EXPECT_EQ(ModelPreparationStage::failed().accessibilityValue(), "Model setup failed. Follow the alert, then retry.");
    // Stages compare their progress as well, so known and unknown progress differ.
    EXPECT_EQ(ModelPreparationStage::downloading(0.5), ModelPreparationStage::downloading(0.5));
    EXPECT_NE(ModelPreparationStage::downloading(0.5), ModelPreparationStage::downloading(std::nullopt));
}

TEST(DictationPhaseTest, ErrorsCompareByMessage) {
    // Error phases are equal only when their messages match, and even an empty message is not
    // ready.
    EXPECT_EQ(DictationPhase::error("No speech detected"), DictationPhase::error("No speech detected"));
    EXPECT_NE(DictationPhase::error("a"), DictationPhase::error("b"));
    EXPECT_NE(DictationPhase::error(""), DictationPhase::ready());
    EXPECT_EQ(DictationPhase::ready(), DictationPhase::ready());
    EXPECT_NE(DictationPhase::inserted(), DictationPhase::copied());
}

TEST(SettingsValuesTest, RawValuesMatchExactly) {
    EXPECT_EQ(fromRawValue<ModifierKey>("function"), ModifierKey::function);
    // Raw values must match exactly, with no case folding, trimming or aliases, and an empty
    // string is rejected.
    for (const char* raw : {"Function", "FUNCTION", "fn", "func", " function", ""})
        EXPECT_EQ(fromRawValue<ModifierKey>(raw), std::nullopt) << raw;
    EXPECT_EQ(rawValue(AppAppearance::dark), "dark");
    EXPECT_EQ(fromRawValue<DictationActivationMode>("holdToTalk"), DictationActivationMode::holdToTalk);
    EXPECT_EQ(fromRawValue<HistoryDisplayDensity>("compact"), HistoryDisplayDensity::compact);
    EXPECT_EQ(fromRawValue<OverlayStyle>("notch"), OverlayStyle::notch);
}

TEST(SettingsValuesTest, CasesInDeclarationOrderAndDefaults) {
    std::vector<std::string_view> palettes;
    // allCases yields the cases in a fixed order, which this list of raw values pins down.
    for (auto palette : allCases<WaveformPalette>()) palettes.push_back(rawValue(palette));
    EXPECT_EQ(palettes, (std::vector<std::string_view>{"ocean", "iris", "mint", "ember", "mono"}));
    std::vector<std::string_view> keys;
    for (auto key : allCases<ModifierKey>()) keys.push_back(rawValue(key));
    EXPECT_EQ(keys, (std::vector<std::string_view>{"function", "rightCommand", "rightOption", "rightControl",
                                                   "leftCommand", "leftOption", "leftControl"}));
    EXPECT_EQ(RawValues<ModifierKey>::defaultValue, ModifierKey::function);
    EXPECT_EQ(RawValues<DictationActivationMode>::defaultValue, DictationActivationMode::pressToToggle);
    EXPECT_EQ(RawValues<WaveformPalette>::defaultValue, WaveformPalette::ember);
    EXPECT_EQ(RawValues<AppAppearance>::defaultValue, AppAppearance::system);
    EXPECT_EQ(RawValues<OverlayStyle>::defaultValue, OverlayStyle::pill);
    EXPECT_EQ(RawValues<HistoryDisplayDensity>::defaultValue, HistoryDisplayDensity::comfortable);
}

TEST(SettingsValuesTest, StringCoding) {
    // A raw value is coded as a JSON string. Decoding needs the quotes and the exact case, and it
    // rejects numbers.
    EXPECT_EQ(encodedRawValue(WaveformPalette::mint), "\"mint\"");
    EXPECT_EQ(decodedRawValue<WaveformPalette>("\"mint\""), WaveformPalette::mint);
    EXPECT_THROW(decodedRawValue<WaveformPalette>("\"Mint\""), DecodingError);
    EXPECT_THROW(decodedRawValue<WaveformPalette>("3"), DecodingError);
    EXPECT_THROW(decodedRawValue<WaveformPalette>("mint"), DecodingError);
}

TEST(OverlayPlacementTest, CodingRoundTripsAndNeedsBothKeys) {
    const OverlayPlacement placement{0.25, 1};
    // x is written before y, and y keeps its decimal point as 1.0. Decoding ignores key order but
    // needs an object with both keys as numbers, not an array.
    EXPECT_EQ(placement.encoded(), R"({"x":0.25,"y":1.0})");
    EXPECT_EQ(OverlayPlacement::decoded(placement.encoded()), placement);
    EXPECT_EQ(OverlayPlacement::decoded(R"({"y":0,"x":1})"), (OverlayPlacement{1, 0}));
    for (const char* json : {R"({"x":0.25})", R"({"y":0.25})", R"({"x":"0.25","y":1})", R"({"x":null,"y":1})", "[0.25,1]"})
        EXPECT_THROW(OverlayPlacement::decoded(json), DecodingError) << json;
}
