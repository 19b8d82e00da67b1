/*
 * Tests SpeakerJson encoding and decoding of speakers and raw embeddings, and the refusal of
 * nonfinite embeddings at each entry into Speaker, RawEmbedding and SpeakerManager. sampleSpeaker
 * sets every field and adds one raw embedding. sampleJson gives that speaker as editable JSON, so
 * each failing case changes one key. expectSameSpeaker compares every field exactly, including
 * each raw embedding. Decoding failures throw SpeakerDecodingError, which carries a key path
 * rooted at "$" and the expected type, and the tests check both along with the message built from
 * them.
 */
#include "engine/Diarizer/Clustering/SpeakerJson.hpp"

#include "engine/Diarizer/Clustering/SpeakerManager.hpp"
#include "engine/Shared/DiarizerError.hpp"
#include "tests/engine/Diarizer/Clustering/SpeakerTestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cfloat>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tessaro {
namespace {

using Json = nlohmann::json;
using platform::foundation::Date;
using platform::foundation::Uuid;
using speaker_test::axis;

// A fixed UUID lets the stored segmentId text be compared literally.
const Uuid segment = *Uuid::parse("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F1");

Speaker sampleSpeaker() {
    // The current embedding (0.6, 0.8) already has unit length; the raw embedding (3, 4) is stored
    // as (0.6, 0.8), as the encoded form below shows.
    Speaker speaker("7", "Ada", std::vector<float>{0.6f, 0.8f}, 12.5f, Date{100.25}, Date{200.5}, true);
    speaker.updateCount = 4;
    speaker.rawEmbeddings = {RawEmbedding(segment, {3.0f, 4.0f}, Date{150.75})};
    return speaker;
}

// A stored speaker with one raw embedding, as text, for editing in tests.
Json sampleJson() { return Json::parse(SpeakerJson::encode(sampleSpeaker())); }

// Floats and dates are compared exactly, so a round trip must not lose any bits.
void expectSameSpeaker(const Speaker& actual, const Speaker& expected) {
    EXPECT_EQ(actual.id(), expected.id());
    EXPECT_EQ(actual.name, expected.name);
    EXPECT_EQ(actual.currentEmbedding, expected.currentEmbedding);
    EXPECT_EQ(actual.duration, expected.duration);
    EXPECT_EQ(actual.createdAt, expected.createdAt);
    EXPECT_EQ(actual.updatedAt, expected.updatedAt);
    EXPECT_EQ(actual.updateCount, expected.updateCount);
    EXPECT_EQ(actual.isPermanent, expected.isPermanent);
    ASSERT_EQ(actual.rawEmbeddings.size(), expected.rawEmbeddings.size());
    for (std::size_t i = 0; i < actual.rawEmbeddings.size(); ++i) {
        EXPECT_EQ(actual.rawEmbeddings[i].segmentId(), expected.rawEmbeddings[i].segmentId());
        EXPECT_EQ(actual.rawEmbeddings[i].embedding(), expected.rawEmbeddings[i].embedding());
        EXPECT_EQ(actual.rawEmbeddings[i].timestamp(), expected.rawEmbeddings[i].timestamp());
    }
}

TEST(SpeakerJsonTest, ASpeakerIsStoredWithItsNineKeys) {
    // ordered_json keeps keys in the order they were written, which lets the test check the order
    // encode uses.
    const auto json = nlohmann::ordered_json::parse(SpeakerJson::encode(sampleSpeaker()));
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt",
                                              "updateCount", "rawEmbeddings", "isPermanent"}));
    EXPECT_EQ(json["createdAt"], 100.25);
    EXPECT_EQ(json["updateCount"], 4);
    EXPECT_EQ(json["currentEmbedding"], Json::parse("[0.6, 0.8]"));

    // Re-parsed as unordered Json, so the comparison ignores key order within the raw entry.
    const Json raw = Json::parse(json["rawEmbeddings"][0].dump());
    EXPECT_EQ(raw.size(), 3u);
    EXPECT_EQ(raw, Json::parse(R"({"segmentId": "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F1",
                                   "embedding": [0.6, 0.8], "timestamp": 150.75})"));
}

TEST(SpeakerJsonTest, RoundTrips) {
    const Speaker speaker = sampleSpeaker();
    expectSameSpeaker(SpeakerJson::decodeSpeaker(SpeakerJson::encode(speaker)), speaker);

    const std::vector<Speaker> list{speaker, Speaker("alice", "", axis(3))};
    const auto decoded = SpeakerJson::decodeSpeakers(SpeakerJson::encode(list));
    ASSERT_EQ(decoded.size(), 2u);
    expectSameSpeaker(decoded[0], list[0]);
    expectSameSpeaker(decoded[1], list[1]);

    const RawEmbedding entry = speaker.rawEmbeddings[0];
    const RawEmbedding back = SpeakerJson::decodeRawEmbedding(SpeakerJson::encode(entry));
    EXPECT_EQ(back.segmentId(), entry.segmentId());
    EXPECT_EQ(back.embedding(), entry.embedding());
    EXPECT_EQ(back.timestamp(), entry.timestamp());
}

TEST(SpeakerJsonTest, ExtremeFloatsRoundTrip) {
    Speaker speaker("x", "x", axis(0));
    // Covers the largest floats, the smallest normal and subnormal values, and 0.1f, which has no
    // short exact decimal; each must come back bit for bit.
    speaker.currentEmbedding = {FLT_MAX, -FLT_MAX, FLT_MIN, FLT_TRUE_MIN, 0.1f};
    speaker.duration = FLT_MAX;
    expectSameSpeaker(SpeakerJson::decodeSpeaker(SpeakerJson::encode(speaker)), speaker);
}

TEST(SpeakerJsonTest, DecodedValuesAreKeptAsStoredUntilRecalculated) {
    Json json = sampleJson();
    // The decoder keeps stored values without normalizing them: (3, 4) stays (3, 4), the raw (0,
    // 2) stays (0, 2), and updatedAt is unchanged.
    json["currentEmbedding"] = {3.0, 4.0};
    json["rawEmbeddings"][0]["embedding"] = {0.0, 2.0};
    Speaker speaker = SpeakerJson::decodeSpeaker(json.dump());
    EXPECT_EQ(speaker.currentEmbedding, (std::vector<float>{3.0f, 4.0f}));
    EXPECT_EQ(speaker.rawEmbeddings[0].embedding(), (std::vector<float>{0.0f, 2.0f}));
    EXPECT_EQ(speaker.updatedAt, Date{200.5});

    // Recalculation rebuilds the current embedding from the single raw (0, 2), which comes out as
    // (0, 1).
    speaker.recalculateMainEmbedding();
    EXPECT_EQ(speaker.currentEmbedding, (std::vector<float>{0.0f, 1.0f}));
}

TEST(SpeakerJsonTest, IntegralCountsWrittenAsDecimalsAreRead) {
    Json json = sampleJson();
    // An integral decimal such as 3.0 is accepted as a count, and so is INT64_MIN.
    json["updateCount"] = 3.0;
    EXPECT_EQ(SpeakerJson::decodeSpeaker(json.dump()).updateCount, 3);
    json["updateCount"] = -9223372036854775807LL - 1;
    EXPECT_EQ(SpeakerJson::decodeSpeaker(json.dump()).updateCount, INT64_MIN);
}

TEST(SpeakerJsonTest, StoredSpeakersAreChecked) {
    const struct {
        // A null value means the key is removed rather than replaced.
        const char* pointer;  // the value to replace or, with a null value, the key to remove
        Json value;
        const char* keyPath;
        const char* expected;
    } cases[] = {
        {"/name", nullptr, "$.name", "a string"},
        {"/id", 7, "$.id", "a string"},
        {"/currentEmbedding", "0.5", "$.currentEmbedding", "an array"},
        {"/currentEmbedding/1", "x", "$.currentEmbedding[1]", "a 32-bit float"},
        {"/currentEmbedding/0", 3.5e38, "$.currentEmbedding[0]", "a 32-bit float"},
        {"/duration", -1e39, "$.duration", "a 32-bit float"},
        {"/duration", true, "$.duration", "a 32-bit float"},
        {"/createdAt", "2024-01-01", "$.createdAt", "a date (seconds since 2001-01-01)"},
        {"/updatedAt", nullptr, "$.updatedAt", "a date (seconds since 2001-01-01)"},
        {"/updateCount", 2.5, "$.updateCount", "a 64-bit integer"},
        {"/updateCount", 1e19, "$.updateCount", "a 64-bit integer"},
        {"/updateCount", 9223372036854775808ULL, "$.updateCount", "a 64-bit integer"},
        {"/rawEmbeddings", Json::object(), "$.rawEmbeddings", "an array"},
        {"/rawEmbeddings/0", 1, "$.rawEmbeddings[0]", "an object"},
        {"/rawEmbeddings/0/segmentId", "not-a-uuid", "$.rawEmbeddings[0].segmentId", "a UUID string"},
        {"/rawEmbeddings/0/segmentId", 5, "$.rawEmbeddings[0].segmentId", "a UUID string"},
        {"/rawEmbeddings/0/embedding/0", Json::array(), "$.rawEmbeddings[0].embedding[0]", "a 32-bit float"},
        {"/rawEmbeddings/0/timestamp", nullptr, "$.rawEmbeddings[0].timestamp", "a date (seconds since 2001-01-01)"},
        {"/isPermanent", "yes", "$.isPermanent", "a boolean"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pointer);
        Json json = sampleJson();
        const Json::json_pointer pointer(c.pointer);
        if (c.value.is_null()) {
            // Erases the pointer's last token from its parent object.
            json[pointer.parent_pointer()].erase(pointer.back());
        } else {
            json[pointer] = c.value;
        }
        try {
            SpeakerJson::decodeSpeaker(json.dump());
            ADD_FAILURE() << "decoded";
        } catch (const SpeakerDecodingError& error) {
            EXPECT_EQ(error.keyPath(), c.keyPath);
            EXPECT_EQ(error.expectedType(), c.expected);
            EXPECT_EQ(std::string(error.what()),
                      std::string("Stored speaker data at ") + c.keyPath + " is not " + c.expected);
        }
    }
}

TEST(SpeakerJsonTest, NumbersBeyondTheDoubleRangeAreRefused) {
    // The reader refuses such numbers before any key is looked at.
    std::string text = sampleJson().dump();
    const std::string stored = "\"createdAt\":100.25";
    ASSERT_NE(text.find(stored), std::string::npos);
    // 1e400 overflows a double, so the whole text is refused at "$" as invalid JSON rather than at
    // $.createdAt.
    text.replace(text.find(stored), stored.size(), "\"createdAt\":1e400");
    try {
        SpeakerJson::decodeSpeaker(text);
        ADD_FAILURE() << "decoded";
    } catch (const SpeakerDecodingError& error) {
        EXPECT_EQ(error.keyPath(), "$");
        EXPECT_EQ(error.expectedType(), "valid JSON");
    }
}

TEST(SpeakerJsonTest, MalformedTextAndOtherTopLevels) {
    const struct {
        const char* text;
        const char* keyPath;
        const char* expected;
    } cases[] = {
        {"{", "$", "valid JSON"},
        {"", "$", "valid JSON"},
        {"[]", "$", "an object"},
    };
    for (const auto& c : cases) {
        try {
            SpeakerJson::decodeSpeaker(c.text);
            ADD_FAILURE() << c.text;
        } catch (const SpeakerDecodingError& error) {
            EXPECT_EQ(error.keyPath(), c.keyPath);
            EXPECT_EQ(error.expectedType(), c.expected);
        }
    }
    // decodeSpeakers requires an array at the top, and decodeRawEmbedding requires an object.
    EXPECT_THROW(SpeakerJson::decodeSpeakers("{}"), SpeakerDecodingError);
    EXPECT_THROW(SpeakerJson::decodeRawEmbedding("[]"), SpeakerDecodingError);
}

// JSON has no NaN or infinity: such an embedding would be stored as null and
// the stored speakers could not be read back, so none gets in.
TEST(SpeakerJsonTest, NonFiniteEmbeddingsAreRefusedWhereTheyEnter) {
    // Each bad value is tried against every entry point with a fresh manager that already holds
    // speaker "1".
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        std::vector<float> embedding = axis(1);
        embedding[3] = bad;
        SpeakerManager manager(0.84f, 0.56f, 1.0f, 2.0f);
        manager.upsertSpeaker(Speaker("1", "Kept", axis(0)));
        Speaker tampered("2", "Two", axis(2));
        // The bad embedding is assigned after construction, bypassing the constructor's check, so
        // initializeKnownSpeakers has to catch it itself.
        tampered.currentEmbedding = embedding;
        const std::pair<const char*, std::function<void()>> entries[] = {
            {"speaker", [&] { Speaker("3", "Three", embedding); }},
            {"raw embedding", [&] { RawEmbedding(segment, embedding, Date{1}); }},
            {"restored raw embedding", [&] { RawEmbedding::restored(segment, embedding, Date{1}); }},
            {"upsert of a held speaker", [&] { manager.upsertSpeaker("1", "Renamed", embedding, 1, {}, 1, {}, {}, false); }},
            {"upsert of a new speaker", [&] { manager.upsertSpeaker("4", "Four", embedding, 1, {}, 1, {}, {}, false); }},
            {"known speakers", [&] {
                 manager.initializeKnownSpeakers({Speaker("5", "Five", axis(3)), tampered},
                                                 SpeakerInitializationMode::reset, false);
             }},
        };
        for (const auto& [entry, call] : entries) {
            try {
                call();
                ADD_FAILURE() << entry << " took " << bad;
            } catch (const DiarizerError& error) {
                EXPECT_EQ(error.errorCase(), DiarizerError::Case::processingFailed) << entry;
                EXPECT_STREQ(error.what(), "Processing failed: Embedding contains NaN or Inf") << entry;
            }
        }
        // After every refusal the manager still holds only "1", unchanged. The valid speaker "5"
        // from the refused reset was not added, and the list still encodes and decodes.
        EXPECT_EQ(manager.speakerIds(), std::vector<std::string>{"1"});
        EXPECT_EQ(manager.getSpeaker("1")->name, "Kept");
        EXPECT_EQ(manager.getSpeaker("1")->currentEmbedding, axis(0));
        const auto stored = SpeakerJson::encode(manager.getSpeakerList());
        EXPECT_EQ(SpeakerJson::decodeSpeakers(stored).size(), 1u);
    }
}

TEST(SpeakerJsonTest, AListDecodesAllOrNothingAndLeavesTheManagerUntouched) {
    Json list = Json::array({sampleJson(), sampleJson(), sampleJson()});
    // The third entry lacks "name", so decodeSpeakers throws before initializeKnownSpeakers runs,
    // with key path $[2].name.
    list[2].erase("name");
    SpeakerManager manager(0.84f, 0.56f, 1.0f, 2.0f);
    manager.upsertSpeaker(Speaker("1", "Kept", axis(0)));
    try {
        manager.initializeKnownSpeakers(SpeakerJson::decodeSpeakers(list.dump()), SpeakerInitializationMode::reset,
                                        false);
        ADD_FAILURE() << "decoded";
    } catch (const SpeakerDecodingError& error) {
        EXPECT_EQ(error.keyPath(), "$[2].name");
    }
    EXPECT_EQ(manager.speakerIds(), std::vector<std::string>{"1"});
    EXPECT_EQ(manager.getSpeaker("1")->name, "Kept");
}

}  // namespace
}  // namespace tessaro
