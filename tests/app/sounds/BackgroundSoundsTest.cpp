/*
 * Tests the background-sound model: selection storage keys and their JSON form, the pack catalog
 * decoder and encoder with its checks on track and pack fields, value equality and hashing, and
 * where pack files are fetched from. The JSON fixtures are built by splicing strings: track is one
 * valid track, packWith wraps tracks into a pack, and catalogWith wraps one pack into a schema-1
 * catalog. The SoundPackSource cases reset the model registry before and after each test, so every
 * case starts from the registry's reset state with a UserDefaults owned by the fixture.
 */
#include "app/BackgroundSounds.hpp"

#include "engine/ModelRegistry.hpp"
#include "platform/foundation/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quenly {
namespace {

// A complete, valid track whose file lies under the rain folder; the bad-track cases put it first,
// so their entries are decoded next to it.
const std::string track = R"({"id":"t1","title":"Rain","artist":"A","license":"CC0","file":"rain/rain.m4a",)"
                          R"("bytes":120,"sha256":"AB"})";

// extra is spliced in just before "tracks", so when it is not empty it must end with a comma, as
// "extra":[1,2], does below.
std::string packWith(const std::string& tracks, const std::string& extra = "") {
    return R"({"id":"rain","title":"Rain","summary":"Soft rain","kind":"ambient","symbol":"cloud.rain",)" + extra +
           R"("tracks":[)" + tracks + "]}";
}

std::string catalogWith(const std::string& pack) { return R"({"schema":1,"packs":[)" + pack + "]}"; }

SoundPack samplePack() {
    // The positional fields follow the order of the encoded keys: id, title, artist, license,
    // license URL, source URL, file, bytes, sha256, seconds.
    SoundPackTrack first{"t1", "Rain", "A", "CC0", std::nullopt, std::nullopt, "rain/rain.m4a", 120, "AB", std::nullopt};
    SoundPackTrack second{"t2",   "Wind", "B", "CC-BY",
                          platform::net::Url::parse("https://example.org/license"),
                          platform::net::Url::parse("https://example.org/source"),
                          "wind.flac", 7,      "cd", 12.5};
    // The kind here is music while the JSON fixture says ambient, so the encoding test shows that
    // kind is written from the value.
    return {"rain", "Rain", "Soft rain", SoundPack::Kind::music, "cloud.rain", {first, second}};
}

TEST(BackgroundSoundsTest, StorageKeysRoundTripAndRejectMalformedText) {
    for (const auto color : allNoiseColors) {
        const auto selection = SoundSelection::noise(color);
        // Every noise color must survive the trip through its storage key and back.
        EXPECT_EQ(SoundSelection::fromStorageKey(selection.storageKey()), selection);
    }
    EXPECT_EQ(SoundSelection::noise(NoiseColor::pink).storageKey(), "noise:pink");
    // Only the first colon after the case name splits, so pack ids may hold colons; leading colons
    // are skipped, so "::pack:rain" reads like "pack:rain".
    EXPECT_EQ(SoundSelection::pack("a:b:c").storageKey(), "pack:a:b:c");
    EXPECT_EQ(SoundSelection::fromStorageKey("pack:a:b:c"), SoundSelection::pack("a:b:c"));
    EXPECT_EQ(SoundSelection::fromStorageKey("::pack:rain"), SoundSelection::pack("rain"));
    EXPECT_EQ(SoundSelection::fromStorageKey(":noise:brown"), SoundSelection::noise(NoiseColor::brown));
    // Color names are case-sensitive ("Pink" fails), unknown cases and colors fail, and an empty
    // pack id is rejected.
    for (const char* bad : {"", "noise", "noise:", "noise:Pink", "noise:red", "pack:", "pack", "song:x", ":::"}) {
        EXPECT_EQ(SoundSelection::fromStorageKey(bad), std::nullopt) << bad;
    }
}

TEST(BackgroundSoundsTest, SelectionJsonHasOneKeyNamingTheCase) {
    // Noise stores its color under the positional key _0 while pack uses a labelled id, so the
    // decoder must accept both shapes.
    EXPECT_EQ(encodeSoundSelection(SoundSelection::noise(NoiseColor::white)), R"({"noise":{"_0":"white"}})");
    EXPECT_EQ(encodeSoundSelection(SoundSelection::pack("rain")), R"({"pack":{"id":"rain"}})");
    EXPECT_EQ(decodeSoundSelection(R"({"noise":{"_0":"brown"}})"), SoundSelection::noise(NoiseColor::brown));
    // Keys that name no case are ignored, but the case keys must number exactly one: none (as in
    // {} or {"other":{}}) and both fail alike.
    EXPECT_EQ(decodeSoundSelection(R"({"pack":{"id":"x:y"},"other":1})"), SoundSelection::pack("x:y"));
    for (const char* invalid : {R"({})", R"({"other":{}})", R"({"noise":{"_0":"white"},"pack":{"id":"a"}})"}) {
        try {
            decodeSoundSelection(invalid);
            ADD_FAILURE() << invalid;
        } catch (const SoundDecodingError& error) {
            // Each wrong key count gives this exact message, not just the error type.
            EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
        }
    }
    // A single known case with a bad inner value still throws SoundDecodingError: an unknown
    // color, a missing _0, a non-string id, a non-object case, or text that is not a JSON object.
    for (const char* bad : {R"({"noise":{"_0":"red"}})", R"({"noise":{}})", R"({"pack":{"id":3}})", R"({"pack":1})",
                            "[]", "{"}) {
        EXPECT_THROW(decodeSoundSelection(bad), SoundDecodingError) << bad;
    }
}

TEST(BackgroundSoundsTest, ReadsCatalogIgnoringUnknownKeysAndNullOptionals) {
    // Unknown keys at pack and track level are skipped, a null optional reads as absent, and an
    // integer seconds is accepted as 3.0.
    const auto catalog = decodeSoundPackCatalog(catalogWith(
        packWith(R"({"id":"t1","title":"Rain","artist":"A","license":"CC0","file":"f.m4a","bytes":5,"sha256":"x",)"
                 R"("license_url":null,"source_url":"https://example.org/s","seconds":3,"colour":"blue"})",
                 R"("extra":[1,2],)")) +
                                               "");
    ASSERT_EQ(catalog.packs.size(), 1u);
    const auto& decoded = catalog.packs[0].tracks.at(0);
    EXPECT_EQ(catalog.schema, 1);
    EXPECT_EQ(catalog.packs[0].kind, SoundPack::Kind::ambient);
    EXPECT_EQ(decoded.licenseURL, std::nullopt);
    EXPECT_EQ(decoded.sourceURL->string(), "https://example.org/s");
    EXPECT_EQ(decoded.seconds, 3.0);
    EXPECT_EQ(decoded.bytes, 5);
}

// One bad field, or a name that could leave the pack's folder, fails the whole document.
TEST(BackgroundSoundsTest, OneBadTrackFailsTheDocument) {
    // Each entry breaks one rule: missing sha256, bytes as a string, as a fraction, negative, or
    // one past the int64 maximum, a license URL that does not parse, seconds as text, a file path
    // with "..", ".", a trailing slash or a control character. The last two add further tracks:
    // one repeats the fixture track, and one pairs the int64 maximum byte count with more bytes.
    const std::string badTracks[] = {
        R"({"id":"t1","title":"Rain","artist":"A","license":"CC0","file":"f.m4a","bytes":5})",
        R"({"id":"t1","title":"Rain","artist":"A","license":"CC0","file":"f.m4a","bytes":"5","sha256":"x"})",
        R"({"id":"t1","title":"Rain","artist":"A","license":"CC0","file":"f.m4a","bytes":5.5,"sha256":"x"})",
        R"({"id":"t1","title":"Rain","artist":"A","license":"CC0","file":"f.m4a","bytes":-1,"sha256":"x"})",
        R"({"id":"t1","title":"Rain","artist":"A","license":"CC0","file":"f.m4a","bytes":9223372036854775808,"sha256":"x"})",
        R"({"id":"t1","title":"Rain","artist":"A","license":"CC0","file":"f.m4a","bytes":5,"sha256":"x","license_url":"not a url"})",
        R"({"id":"t1","title":"Rain","artist":"A","license":"CC0","file":"f.m4a","bytes":5,"sha256":"x","seconds":"3"})",
        R"({"id":"t1","title":"Rain","artist":"A","license":"CC0","file":"../f.m4a","bytes":5,"sha256":"x"})",
        R"({"id":"t1","title":"Rain","artist":"A","license":"CC0","file":"a/./f.m4a","bytes":5,"sha256":"x"})",
        R"({"id":"t1","title":"Rain","artist":"A","license":"CC0","file":"a/","bytes":5,"sha256":"x"})",
        R"({"id":"t1","title":"Rain","artist":"A","license":"CC0","file":"..","bytes":5,"sha256":"x"})",
        R"({"id":"t1","title":"Rain","artist":"A","license":"CC0","file":"f\u0001.m4a","bytes":5,"sha256":"x"})",
        track + "," + R"({"id":"t2","title":"R","artist":"A","license":"CC0","file":"other/rain.m4a","bytes":1,"sha256":"y"})",
        R"({"id":"t1","title":"R","artist":"A","license":"CC0","file":"a","bytes":9223372036854775807,"sha256":"y"},)"
        R"({"id":"t2","title":"R","artist":"A","license":"CC0","file":"b","bytes":1,"sha256":"y"})",
    };
    // Shows that the leading track on its own decodes without error.
    EXPECT_NO_THROW(decodeSoundPackCatalog(catalogWith(packWith(track))));
    for (const auto& bad : badTracks) {
        EXPECT_THROW(decodeSoundPackCatalog(catalogWith(packWith(track + "," + bad))), SoundDecodingError) << bad;
    }
}

TEST(BackgroundSoundsTest, BadPackOrCatalogFieldsFailTheDocument) {
    const std::string tracks = "[" + track + "]";
    // Bad kind, tracks missing or not an array, and ids that are empty, contain a slash, are "..",
    // end in ".partial", hold a NUL, or are not strings.
    const std::string badPacks[] = {
        R"({"id":"rain","title":"Rain","summary":"s","kind":"loud","symbol":"x","tracks":[]})",
        R"({"id":"rain","title":"Rain","summary":"s","kind":"ambient","symbol":"x"})",
        R"({"id":"rain","title":"Rain","summary":"s","kind":"ambient","symbol":"x","tracks":{}})",
        R"({"id":"","title":"Rain","summary":"s","kind":"ambient","symbol":"x","tracks":[]})",
        R"({"id":"a/b","title":"Rain","summary":"s","kind":"ambient","symbol":"x","tracks":[]})",
        R"({"id":"..","title":"Rain","summary":"s","kind":"ambient","symbol":"x","tracks":[]})",
        R"({"id":"rain.partial","title":"Rain","summary":"s","kind":"ambient","symbol":"x","tracks":[]})",
        R"({"id":"ra\u0000in","title":"Rain","summary":"s","kind":"ambient","symbol":"x","tracks":[]})",
        R"({"id":1,"title":"Rain","summary":"s","kind":"ambient","symbol":"x","tracks":[]})",
    };
    for (const auto& bad : badPacks) {
        EXPECT_THROW(decodeSoundPackCatalog(catalogWith(bad)), SoundDecodingError) << bad;
        // A pack decoded on its own goes through the same checks as one inside a catalog.
        EXPECT_THROW(decodeSoundPack(bad), SoundDecodingError) << bad;
    }
    // A catalog needs both schema and packs, schema must be a number, and the text must be a whole
    // JSON object.
    for (const char* bad : {R"({"packs":[]})", R"({"schema":1})", R"({"schema":"1","packs":[]})", "[]", "", "{\"schema\":1,"}) {
        EXPECT_THROW(decodeSoundPackCatalog(bad), SoundDecodingError) << bad;
    }
    // A schema number other than 1 is still accepted when the shape is right.
    EXPECT_EQ(decodeSoundPackCatalog(R"({"schema":2,"packs":[]})").packs.size(), 0u);
}

TEST(BackgroundSoundsTest, PackRecordIsCompactOmitsAbsentOptionalsAndRoundTrips) {
    const SoundPack pack = samplePack();
    const std::string written = encodeSoundPack(pack);
    // Absent optionals write no key at all rather than null, keys keep a fixed order, and no
    // whitespace is written.
    EXPECT_EQ(written,
              R"({"id":"rain","title":"Rain","summary":"Soft rain","kind":"music","symbol":"cloud.rain","tracks":[)"
              R"({"id":"t1","title":"Rain","artist":"A","license":"CC0","file":"rain/rain.m4a","bytes":120,"sha256":"AB"},)"
              R"({"id":"t2","title":"Wind","artist":"B","license":"CC-BY","license_url":"https://example.org/license",)"
              R"("source_url":"https://example.org/source","file":"wind.flac","bytes":7,"sha256":"cd","seconds":12.5}]})");
    EXPECT_EQ(decodeSoundPack(written), pack);
    const SoundPackCatalog catalog{1, {pack}};
    // The catalog round-trips as well, including its schema number.
    EXPECT_EQ(decodeSoundPackCatalog(encodeSoundPackCatalog(catalog)), catalog);
}

TEST(BackgroundSoundsTest, EqualityCoversEveryFieldDownToSeconds) {
    const SoundPack pack = samplePack();
    SoundPack other = pack;
    EXPECT_EQ(pack, other);
    // seconds is compared both by value and by presence: 12.25 against 12.5 differs, and so does
    // an empty value.
    other.tracks[1].seconds = 12.25;
    EXPECT_NE(pack, other);
    other.tracks[1].seconds.reset();
    EXPECT_NE(pack, other);
    other = pack;
    other.tracks[0].licenseURL = platform::net::Url::parse("https://example.org/license");
    EXPECT_NE(pack, other);
    // Equal text under different cases stays unequal.
    EXPECT_NE(SoundSelection::pack("white"), SoundSelection::noise(NoiseColor::white));
    // Equal selections must hash the same so they can be used as keys in hashed containers.
    EXPECT_EQ(std::hash<SoundSelection>{}(SoundSelection::pack("a")), std::hash<SoundSelection>{}(SoundSelection::pack("a")));
}

class SoundPackSourceTest : public ::testing::Test {
protected:
    // Resetting on both sides keeps registry state from one case out of the next.
    void SetUp() override { tessaro::ModelRegistry::resetForTesting(); }
    void TearDown() override { tessaro::ModelRegistry::resetForTesting(); }
    platform::foundation::UserDefaults defaults;
};

TEST_F(SoundPackSourceTest, ValidCustomBaseWinsElseTheHubDataset) {
    // The fallback is the registry's resolved dataset base with a slash added, so catalog and file
    // names join beneath it.
    const std::string hubBase = tessaro::ModelRegistry::resolveDatasetBase("quillmere/vellora-sounds", "main") + "/";
    EXPECT_EQ(SoundPackSource::baseURL(defaults).string(), hubBase);
    EXPECT_NE(hubBase.find("/datasets/quillmere/vellora-sounds/resolve/main/"), std::string::npos);
    // An override that does not parse as a URL is ignored, not used.
    defaults.setString("soundPackBaseURL", "not a url");
    EXPECT_EQ(SoundPackSource::baseURL(defaults).string(), hubBase);
    defaults.setString("soundPackBaseURL", "file:///srv/sounds/");
    const auto base = SoundPackSource::baseURL(defaults);
    EXPECT_EQ(base.string(), "file:///srv/sounds/");
    EXPECT_EQ(SoundPackSource::catalogURL(base).string(), "file:///srv/sounds/catalog.json");
    // catalogURL puts a slash before catalog.json whether or not the base already ends with one.
    EXPECT_EQ(SoundPackSource::catalogURL(*platform::net::Url::parse("https://h.example/s")).string(),
              "https://h.example/s/catalog.json");
}

TEST_F(SoundPackSourceTest, FileIsAppendedSegmentBySegmentEscaped) {
    const auto base = *platform::net::Url::parse("https://h.example/base/");
    // Each path segment is escaped on its own, so "/" stays a separator while the space and "#"
    // become %20 and %23.
    EXPECT_EQ(SoundPackSource::fileURL(base, "rain/soft rain #1.m4a").string(),
              "https://h.example/base/rain/soft%20rain%20%231.m4a");
    // A literal "%" is escaped to %25, so names are never read as already escaped.
    EXPECT_EQ(SoundPackSource::fileURL(base, "100%.ogg").string(), "https://h.example/base/100%25.ogg");
}

}  // namespace
}  // namespace quenly
