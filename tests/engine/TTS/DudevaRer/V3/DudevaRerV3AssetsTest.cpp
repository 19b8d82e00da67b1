/*
 * Tests DudevaRerV3Assets, which resolves a language folder of model files for the English,
 * Mandarin and Japanese variants against a loopback hub. It fetches a manifest checked against a
 * pin, selects and downloads the language files that manifest lists, and lists and downloads base
 * packages into base/. It also checks the English vocab and voice packs, and writes nothing that
 * fails its size or digest check. The fixture points ModelRegistry at its own LoopbackHub and a
 * temporary models folder, and resets registry state and offline mode on setup and teardown.
 * completeFolder copies a folder resolved once per process, so a test starts from a full cache and
 * counts only the requests its own change causes.
 */
#include "engine/TTS/DudevaRer/V3/DudevaRerV3Assets.hpp"

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "platform/crypto/Digest.hpp"
#include "tests/support/FileBytes.hpp"
#include "tests/support/KokoroV3Release.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testsupport::readFileBytes;
using testsupport::writeFileBytes;
using nlohmann::json;
using platform::crypto::Digest;
using tessaro::DudevaRerError;
using tessaro::DudevaRerV3Assets;
using tessaro::DudevaRerVariant;
using testsupport::ContentIdentity;
using testsupport::HubAnswer;
using testsupport::KokoroV3Release;

using Case = DudevaRerError::Case;

const DudevaRerV3Assets::Pins published;



// Runs `action` and returns the DudevaRerError it must throw.
DudevaRerError thrownError(const std::function<void()>& action) {
    try {
        action();
    } catch (const DudevaRerError& error) {
        return error;
    }
    // If action does not throw, a failure is recorded and a placeholder error is returned, so
    // callers can still read a case and payload.
    ADD_FAILURE() << "no DudevaRerError";
    return DudevaRerError(Case::downloadFailed, "<none>");
}

void expectError(const std::function<void()>& action, Case errorCase, const std::string& message) {
    const auto error = thrownError(action);
    EXPECT_EQ(error.errorCase(), errorCase) << error.what();
    EXPECT_EQ(error.payload(), message);
}

// Wraps a body as a hub reply, with the other reply fields at their defaults.
HubAnswer answer(std::string body) {
    HubAnswer answer;
    answer.body = std::move(body);
    return answer;
}

// Writes the bit pattern of a quiet NaN over the element at index and keeps the size, so only a
// finiteness check can tell the pack apart from a valid one.
std::string withNaN(std::string pack, std::size_t index) {
    const auto bits = std::bit_cast<std::uint32_t>(std::numeric_limits<float>::quiet_NaN());
    std::memcpy(pack.data() + index * 4, &bits, 4);
    return pack;
}

DudevaRerV3Assets::Manifest manifestWith(std::vector<std::string> paths) {
    DudevaRerV3Assets::Manifest manifest;
    manifest.schemaVersion = 1;
    // Every file gets size 1 and digest "00". The selection tests that use this depend only on the
    // paths and the schema version.
    for (auto& path : paths) manifest.files.push_back({std::move(path), 1, "00"});
    return manifest;
}

// The six paths every manifest must list; the loop in the incomplete-manifest test removes each
// one in turn to show each is required.
std::vector<std::string> requiredSelection() {
    return {"fast/native-source.json", "fast/KokoroAlbert_32.mlpackage/Manifest.json",
            "fast/KokoroAlbert_64.mlpackage/Manifest.json", "fast/KokoroSourceGenerator.mlpackage/Manifest.json",
            "decoder/KokoroDecoderPre_120.mlpackage/Manifest.json",
            "decoder/KokoroDecoderPre_200.mlpackage/Manifest.json"};
}

class DudevaRerV3AssetsTest : public ::testing::Test {
protected:
    // Registry and offline mode are process-wide, so every test resets them and aims the registry
    // at this fixture's hub. The destructor clears them again so later tests start clean.
    DudevaRerV3AssetsTest() {
        tessaro::ModelRegistry::resetForTesting();
        tessaro::ModelRegistry::setBaseURL(hub.baseUrl());
        tessaro::HFClient::setOfflineMode(false);
    }
    ~DudevaRerV3AssetsTest() override {
        tessaro::HFClient::setOfflineMode(false);
        tessaro::ModelRegistry::resetForTesting();
    }

    // A complete English folder, resolved once per process and copied into
    // each test that starts from one; `release` is served as it would be.
    fs::path completeFolder(const KokoroV3Release& release) {
        // Runs on the first call only, against a throwaway hub, so its requests never show up in
        // this test's hub. The static folder keeps the result for every later test in the process.
        static const auto resolved = [] {
            static const testsupport::TemporaryFolder once;
            testsupport::LoopbackHub templateHub;
            tessaro::ModelRegistry::setBaseURL(templateHub.baseUrl());
            const KokoroV3Release english;
            DudevaRerV3Assets::ensure(english.variant, once.path(), {}, english.serve(templateHub));
            return once.path();
        }();
        // The template run left the registry on its own hub, so it is pointed back here before
        // anything else can fetch.
        tessaro::ModelRegistry::setBaseURL(hub.baseUrl());
        // Each test works on its own copy, so deleting or corrupting files never touches the
        // shared template.
        fs::copy(resolved, models.path(), fs::copy_options::recursive);
        // Serving the release lets a later ensureServed fetch whatever the test removes from the
        // folder.
        release.serve(hub);
        return folder();
    }
    fs::path ensure(const KokoroV3Release& release, std::stop_token stop = {}) {
        // The release is served again before resolving, which replaces any answers a test put on
        // the hub for the same paths.
        return DudevaRerV3Assets::ensure(release.variant, models.path(), stop, release.serve(hub));
    }
    // Ensures without serving again: the hub keeps what the test put there.
    fs::path ensureServed(const KokoroV3Release& release, std::stop_token stop = {}) {
        return DudevaRerV3Assets::ensure(release.variant, models.path(), stop, release.pins());
    }
    // Built through cacheDirectory, so assertions use the same layout as ensure.
    fs::path folder(DudevaRerVariant variant = DudevaRerVariant::english) const {
        return DudevaRerV3Assets::cacheDirectory(variant, models.path());
    }
    std::size_t requestCount() const { return hub.requests().size(); }
    std::size_t requestsFor(const std::string& path) const { return hub.requestsFor(path).size(); }
    // Counts only requests for the first listing page, matching path plus "?" plus query against
    // listingKey(0).
    std::size_t listingRequests(const KokoroV3Release& release) const {
        std::size_t count = 0;
        for (const auto& request : hub.requests()) {
            count += request.path + "?" + request.query == release.listingKey(0) ? 1 : 0;
        }
        return count;
    }

    testsupport::LoopbackHub hub;
    testsupport::TemporaryFolder models;
};

// --- paths, addresses and folders -------------------------------------------------

TEST_F(DudevaRerV3AssetsTest, PathRulesRejectEscapesMarkersAndEmptySegments) {
    // Each path is refused: parent or current segments, a leading or trailing slash, the URL
    // markers ?, # and %, backslashes, an empty segment, and the empty path itself.
    for (const std::string path : {"../x", "./x", "/x", "x/", "a?b", "a#b", "a%20b", "a\\b", "docs//a", "", "a/..",
                                   "a/./b"}) {
        expectError([&] { DudevaRerV3Assets::validatePath(path); }, Case::downloadFailed, "Unsafe asset path: " + path);
    }
    // Spaces, dots inside names and deep package paths are allowed; "..x" and "y.." are ordinary
    // names, not parent segments.
    for (const std::string path : {"my dir/a-b.c", "x", "fast/a.mlpackage/Data/w.bin", "..x/y.."}) {
        EXPECT_NO_THROW(DudevaRerV3Assets::validatePath(path)) << path;
    }
}

TEST_F(DudevaRerV3AssetsTest, RemoteURLIsTheLiteralResolveAddress) {
    // An override for the repository is set, yet the expected URL still names the repository from
    // the manifest path rather than the override.
    tessaro::ModelRegistry::setRepoOverrides({{"Norvale/kokoro-82m-coreml", "Elsewhere/kokoro"}});
    EXPECT_EQ(DudevaRerV3Assets::remoteURL("ANE/vocab.json", "rev").string(),
              hub.baseUrl() + "/Norvale/kokoro-82m-coreml/resolve/rev/ANE/vocab.json");
    // A space passes validatePath but fails when the URL is built, with a different message. An
    // unsafe path is caught by validatePath first.
    expectError([] { DudevaRerV3Assets::remoteURL("my dir/a.bin", "rev"); }, Case::downloadFailed,
                "Invalid asset URL");
    expectError([] { DudevaRerV3Assets::remoteURL("../a.bin", "rev"); }, Case::downloadFailed,
                "Unsafe asset path: ../a.bin");
}

TEST_F(DudevaRerV3AssetsTest, LanguageFolderLiesUnderThePinnedRevision) {
    const fs::path root = "/models";
    // The folder is the root, then the repository name, then ANE-v3, then the pinned revision,
    // then the language code.
    EXPECT_EQ(DudevaRerV3Assets::cacheDirectory(DudevaRerVariant::english, root),
              root / "kokoro-82m-coreml/ANE-v3/6c0750dd02ef9d981fb82f147d784a3f171755ee/en");
    EXPECT_EQ(DudevaRerV3Assets::cacheDirectory(DudevaRerVariant::mandarin, root).filename(), "zh");
    EXPECT_EQ(DudevaRerV3Assets::cacheDirectory(DudevaRerVariant::japanese, root).filename(), "ja");

    const testsupport::TemporaryFolder cache;
    testsupport::ProcessEnvironment environment;
    environment.set("XDG_CACHE_HOME", cache.path().string());
    // With std::nullopt as the root, the folder is placed under XDG_CACHE_HOME followed by
    // tessaro/Models.
    EXPECT_EQ(DudevaRerV3Assets::cacheDirectory(DudevaRerVariant::english, std::nullopt),
              cache / "tessaro/Models/kokoro-82m-coreml/ANE-v3/6c0750dd02ef9d981fb82f147d784a3f171755ee/en");
    // English files sit directly under ANE-v3 on the hub; the other languages add their code as a
    // subfolder.
    EXPECT_EQ(DudevaRerV3Assets::prefix(DudevaRerVariant::english), "ANE-v3");
    EXPECT_EQ(DudevaRerV3Assets::prefix(DudevaRerVariant::mandarin), "ANE-v3/zh");
    EXPECT_EQ(DudevaRerV3Assets::prefix(DudevaRerVariant::japanese), "ANE-v3/ja");
}

TEST_F(DudevaRerV3AssetsTest, SpanishAndFrenchHaveNoRelease) {
    for (const auto variant : {DudevaRerVariant::spanish, DudevaRerVariant::french}) {
        // Spanish and French are refused before any request is made or any folder is created, as
        // the two checks after the loop confirm.
        expectError([&] { DudevaRerV3Assets::ensure(variant, models.path()); }, Case::inputProcessingFailed,
                    "ANE-v3 currently supports English, Japanese and Mandarin");
    }
    EXPECT_EQ(requestCount(), 0u);
    EXPECT_FALSE(fs::exists(models / "kokoro-82m-coreml"));
}

// --- manifest reading and file selection -----------------------------------------

TEST_F(DudevaRerV3AssetsTest, SelectionKeepsPackageFilesNativeSourceVocabAndTopLevelBins) {
    // Of the extra files, only a file inside a selected package, a top-level .bin and vocab.json
    // are kept. Loose files in fast/, decoder/, data/ and voices/ are dropped, and kept files stay
    // in manifest order.
    auto paths = requiredSelection();
    for (const std::string extra : {"fast/KokoroAlbert_32.mlpackage/Data/com.apple.CoreML/weights/weight.bin",
                                    "extra.bin", "vocab.json", "fast/readme.txt", "data/extra.bin",
                                    "decoder/notes.json", "fast/sub/extra.bin", "voices/af_x.bin"}) {
        paths.push_back(extra);
    }
    std::vector<std::string> selected;
    for (const auto& file : DudevaRerV3Assets::selectedFiles(manifestWith(paths))) selected.push_back(file.path);
    auto expected = requiredSelection();
    expected.insert(expected.end(), {"fast/KokoroAlbert_32.mlpackage/Data/com.apple.CoreML/weights/weight.bin",
                                     "extra.bin", "vocab.json"});
    EXPECT_EQ(selected, expected);
}

TEST_F(DudevaRerV3AssetsTest, SelectionRefusesUnsafeDuplicateAndIncompleteManifests) {
    auto unsafe = requiredSelection();
    unsafe.push_back("docs//a");  // never selected, still checked
    expectError([&] { DudevaRerV3Assets::selectedFiles(manifestWith(unsafe)); }, Case::downloadFailed,
                "Unsafe asset path: docs//a");

    auto duplicated = requiredSelection();
    // Listing a path twice is reported as an incomplete manifest, not as its own error.
    duplicated.push_back("extra.bin");
    duplicated.push_back("extra.bin");
    expectError([&] { DudevaRerV3Assets::selectedFiles(manifestWith(duplicated)); }, Case::downloadFailed,
                "Incomplete v3 manifest");

    for (std::size_t missing = 0; missing < requiredSelection().size(); ++missing) {
        auto paths = requiredSelection();
        paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(missing));
        expectError([&] { DudevaRerV3Assets::selectedFiles(manifestWith(paths)); }, Case::downloadFailed,
                    "Incomplete v3 manifest");
    }

    auto schema = manifestWith(requiredSelection());
    // Schema 2 fails even with every required file present, so the schema check is separate from
    // the completeness check.
    schema.schemaVersion = 2;
    expectError([&] { DudevaRerV3Assets::selectedFiles(schema); }, Case::downloadFailed, "Unsupported v3 manifest");
}

TEST_F(DudevaRerV3AssetsTest, ManifestDecodingRequiresEveryKeyWithItsType) {
    const KokoroV3Release release;
    const auto valid = json::parse(release.manifestBytes());
    auto withUnknown = valid;
    // Unknown keys at the top level and inside base are ignored.
    withUnknown["comment"] = "ignored";
    withUnknown["base"]["extra"] = 1;
    const auto decoded = DudevaRerV3Assets::decodeManifest(withUnknown.dump());
    EXPECT_EQ(decoded.schemaVersion, 1);
    EXPECT_EQ(decoded.language, "en");
    EXPECT_EQ(decoded.base.directory, "ANE");
    EXPECT_EQ(decoded.base.models.size(), 7u);
    EXPECT_EQ(decoded.files.size(), release.languageFiles.size());

    // Each change removes a required key or gives it the wrong JSON type, such as 1.5 where an
    // integer is expected. Every one must surface as the library's json::exception, not as a
    // DudevaRerError.
    const std::vector<std::function<void(json&)>> faults{
        [](json& m) { m.erase("schema_version"); },       [](json& m) { m["schema_version"] = "1"; },
        [](json& m) { m["schema_version"] = 1.5; },       [](json& m) { m.erase("language"); },
        [](json& m) { m["base"].erase("repo_id"); },      [](json& m) { m["base"]["models"] = json::array({1}); },
        [](json& m) { m["files"][0].erase("sha256"); },   [](json& m) { m["files"][0]["bytes"] = "12"; },
        [](json& m) { m["files"] = json::object(); },     [](json& m) { m["base"] = json::array(); },
    };
    for (const auto& fault : faults) {
        auto broken = valid;
        fault(broken);
        EXPECT_THROW(DudevaRerV3Assets::decodeManifest(broken.dump()), json::exception) << broken.dump().substr(0, 80);
    }
    EXPECT_THROW(DudevaRerV3Assets::decodeManifest("not json"), json::parse_error);
    // 1e400 overflows a double, so the parser refuses it before any key is checked.
    EXPECT_THROW(DudevaRerV3Assets::decodeManifest(R"({"schema_version": 1e400})"), json::parse_error);
}

// --- verification ------------------------------------------------------------------

TEST_F(DudevaRerV3AssetsTest, FilesMatchBySizeThenSha256) {
    const std::string sha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";  // "abc"
    // The size must equal the data length, and the digest is matched only as lowercase hex, so an
    // uppercase copy of the right digest fails.
    EXPECT_TRUE(DudevaRerV3Assets::matches("abc", DudevaRerV3Assets::File{"a", 3, sha}));
    EXPECT_FALSE(DudevaRerV3Assets::matches("abd", DudevaRerV3Assets::File{"a", 3, sha}));
    EXPECT_FALSE(DudevaRerV3Assets::matches("ab", DudevaRerV3Assets::File{"a", 3, sha}));
    std::string upper = sha;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(DudevaRerV3Assets::matches("abc", DudevaRerV3Assets::File{"a", 3, upper}));
}

TEST_F(DudevaRerV3AssetsTest, TreeFilesMatchByGitBlobIdOrLfsOid) {
    // `printf abc | git hash-object --stdin` and `printf abc | sha256sum`
    const std::string blob = "f2ba8f84ab5c1bce84a7b441cb1959cfc7093b7f";
    const std::string sha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    using Tree = DudevaRerV3Assets::TreeFile;
    using LFS = Tree::LFS;
    struct Row {
        Tree entry;
        bool matches;
    };
    // The rows show these rules. A size is required and must equal the data length. When an lfs
    // entry is present, only its oid decides, whatever oid holds. Without one, oid must be the git
    // blob id. With neither, nothing matches.
    const std::vector<Row> rows{
        {{"file", "a", 3, blob, std::nullopt}, true},
        {{"file", "a", 3, std::string(40, '0'), std::nullopt}, false},
        {{"file", "a", 3, std::nullopt, std::nullopt}, false},
        {{"file", "a", 3, blob, LFS{sha}}, true},
        {{"file", "a", 3, std::nullopt, LFS{sha}}, true},
        {{"file", "a", 3, blob, LFS{std::string(64, '0')}}, false},
        {{"file", "a", std::nullopt, blob, LFS{sha}}, false},
        {{"file", "a", 4, blob, LFS{sha}}, false},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(DudevaRerV3Assets::matches("abc", rows[i].entry), rows[i].matches) << "row " << i;
    }
}

TEST_F(DudevaRerV3AssetsTest, TreeEntriesDecodeWithOptionalFieldsAndEncodeWithoutAbsentOnes) {
    // Unknown keys such as xet and lfs size are dropped. size may be absent or null, and a
    // directory needs only a type and a path.
    const auto entries = DudevaRerV3Assets::decodeTreeFiles(
        R"([{"type":"file","path":"ANE/a","size":3,"oid":"x","lfs":{"oid":"y","size":3},"xet":1},
            {"type":"directory","path":"ANE/b"}, {"type":"file","path":"ANE/c","size":null}])");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].size, 3);
    EXPECT_EQ(entries[0].lfs->oid, "y");
    EXPECT_FALSE(entries[1].size);
    EXPECT_FALSE(entries[2].size);
    // Encoding writes type, path and whichever of size, oid and lfs oid are present, and omits the
    // absent ones.
    EXPECT_EQ(json::parse(DudevaRerV3Assets::encodeTreeFiles(entries)),
              json::parse(R"([{"type":"file","path":"ANE/a","size":3,"oid":"x","lfs":{"oid":"y"}},
                             {"type":"directory","path":"ANE/b"}, {"type":"file","path":"ANE/c"}])"));
    // The encoded JSON is compact, with no spaces between tokens.
    EXPECT_EQ(DudevaRerV3Assets::encodeTreeFiles(entries).find(' '), std::string::npos);
    // Refused inputs: a missing type or path, a non-string type, lfs without an oid, an object
    // instead of an array, and a size given as a string.
    for (const std::string broken : {R"([{"path":"a"}])", R"([{"type":"file"}])", R"([{"type":1,"path":"a"}])",
                                     R"([{"type":"file","path":"a","lfs":{}}])", R"({"type":"file"})",
                                     R"([{"type":"file","path":"a","size":"3"}])"}) {
        EXPECT_THROW(DudevaRerV3Assets::decodeTreeFiles(broken), json::exception) << broken;
    }
    EXPECT_THROW(DudevaRerV3Assets::decodeTreeFiles(R"([{"type":"file","path":"a","size":1e400}])"),
                 json::parse_error);
}

// --- resolving a language folder -------------------------------------------------

TEST_F(DudevaRerV3AssetsTest, EveryVariantResolvesFromAnEmptyCacheAndThenWithoutRequests) {
    // From an empty cache, each variant resolves into its own folder. The folder holds the
    // manifest, every language file, the base files under base/, the base index, the default voice
    // and vocab.json.
    for (const auto variant : {DudevaRerVariant::english, DudevaRerVariant::mandarin, DudevaRerVariant::japanese}) {
        SCOPED_TRACE(std::string(tessaro::rawValue(variant)));
        const KokoroV3Release release(variant);
        const auto root = ensure(release);
        EXPECT_EQ(root, folder(variant));
        EXPECT_EQ(readFileBytes(root / "manifest.json"), release.manifestBytes());
        for (const auto& file : release.languageFiles) EXPECT_EQ(readFileBytes(root / file.path), file.bytes) << file.path;
        const auto directory = KokoroV3Release::baseDirectory(variant);
        // Mandarin's noise model comes as a compiled .mlmodelc folder and the others as a package.
        // Under base/, files lose their hub directory prefix, which the substr below strips with
        // its slash.
        const auto noise = directory + (variant == DudevaRerVariant::mandarin ? "/KokoroNoise_v2.mlmodelc/model.mil"
                                                                               : "/KokoroNoise_v2.mlpackage/Manifest.json");
        EXPECT_EQ(readFileBytes(root / "base" / noise.substr(directory.size() + 1)), release.baseFile(noise));
        EXPECT_EQ(readFileBytes(root / "base/KokoroTail_v2.mlmodelc/weights/weight.bin"),
                  release.baseFile(directory + "/KokoroTail_v2.mlmodelc/weights/weight.bin"));
        // The manifest names "KokoroProsody" and "KokoroTail"; the pipeline opens their "_v2" stems.
        for (const char* stem : {"KokoroAlbert", "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody_v2",
                                 "KokoroNoise_v2", "KokoroVocoder", "KokoroTail_v2"}) {
            const auto base = root / "base";
            EXPECT_TRUE(fs::exists(base / (std::string(stem) + ".mlmodelc")) ||
                        fs::exists(base / (std::string(stem) + ".mlpackage")))
                << stem;
        }
        EXPECT_TRUE(fs::exists(root / "base-index-v3.json"));
        const std::string voice(tessaro::defaultVoice(variant));
        EXPECT_TRUE(DudevaRerV3Assets::validVoiceData(readFileBytes(root / "voices" / (voice + ".bin"))));
        EXPECT_EQ(fs::exists(root / "vocab.json"), true);
        if (variant == DudevaRerVariant::english) {
            EXPECT_EQ(readFileBytes(root / "vocab.json"), KokoroV3Release::englishVocab());
        }

        // A second call with the same pins must make no request, whether online or offline, so a
        // complete folder is checked from disk alone.
        const auto before = requestCount();
        EXPECT_EQ(ensureServed(release), root);
        EXPECT_EQ(requestCount(), before);
        tessaro::HFClient::setOfflineMode(true);
        EXPECT_EQ(ensureServed(release), root);
        tessaro::HFClient::setOfflineMode(false);
        EXPECT_EQ(requestCount(), before);
    }
}

TEST_F(DudevaRerV3AssetsTest, OfflineWithAFileMissingRefusesWithoutARequest) {
    const KokoroV3Release release;
    const auto root = completeFolder(release);
    const auto before = requestCount();
    for (const fs::path missing : {"fast/native-source.json", "base/KokoroAlbert.mlpackage/Manifest.json",
                                   "voices/af_heart.bin", "manifest.json", "vocab.json"}) {
        const auto saved = readFileBytes(root / missing);
        fs::remove(root / missing);
        // Offline, one missing file is enough to raise networkDisabled instead of resolving. The
        // file is put back before the next round so that only one is absent at a time.
        tessaro::HFClient::setOfflineMode(true);
        try {
            ensureServed(release);
            ADD_FAILURE() << "resolved without " << missing;
        } catch (const tessaro::DownloadError& error) {
            EXPECT_EQ(error.kind(), tessaro::DownloadError::Kind::networkDisabled) << missing;
        }
        tessaro::HFClient::setOfflineMode(false);
        writeFileBytes(root / missing, saved);
    }
    // Offline mode raised its error without even attempting a request.
    EXPECT_EQ(requestCount(), before);
}

TEST_F(DudevaRerV3AssetsTest, AFolderWithoutItsManifestCostsExactlyOneRequest) {
    const KokoroV3Release release;
    const auto root = completeFolder(release);
    fs::remove(root / "manifest.json");
    const auto before = requestCount();
    ensureServed(release);
    // Only the manifest is fetched again; every other file already matches it on disk and is not
    // downloaded.
    ASSERT_EQ(requestCount(), before + 1);
    EXPECT_EQ(hub.requests().back().path, release.languageResolvePath("manifest.json"));
    EXPECT_EQ(readFileBytes(root / "manifest.json"), release.manifestBytes());
}

TEST_F(DudevaRerV3AssetsTest, AManifestThatDoesNotMatchItsPinFails) {
    const KokoroV3Release release;
    auto pins = release.serve(hub);
    // The pin no longer matches the served manifest. The manifest is fetched once, then rejected
    // and not written.
    pins.englishManifestSha256 = std::string(64, 'a');
    expectError([&] { DudevaRerV3Assets::ensure(DudevaRerVariant::english, models.path(), {}, pins); },
                Case::downloadFailed, "Invalid pinned v3 manifest checksum");
    EXPECT_EQ(requestCount(), 1u);
    EXPECT_FALSE(fs::exists(folder() / "manifest.json"));
}

TEST_F(DudevaRerV3AssetsTest, DependenciesAreCheckedFieldByFieldBeforeTheSchema) {
    // Each change alters the language, or the base repository, revision, directory or model list.
    // Each gives the same dependencies error, even when combined with a bad schema version, so
    // dependencies are checked before the schema.
    const std::vector<std::function<void(json&)>> faults{
        [](json& m) { m["language"] = "ja"; },
        [](json& m) { m["base"]["repo_id"] = "Other/kokoro"; },
        [](json& m) { m["base"]["revision"] = "main"; },
        [](json& m) { m["base"]["directory"] = "ANE-zh"; },
        [](json& m) { m["base"]["models"].erase(0); },
        [](json& m) { m["base"]["models"].push_back("KokoroExtra"); },
        [](json& m) {
            m["schema_version"] = 2;
            m["language"] = "zh";
        },
    };
    for (std::size_t i = 0; i < faults.size(); ++i) {
        KokoroV3Release release;
        release.editManifest = faults[i];
        expectError([&] { ensure(release); }, Case::downloadFailed, "Unexpected v3 checkpoint dependencies");
    }
    KokoroV3Release reordered;
    reordered.editManifest = [](json& m) {
        auto models = m["base"]["models"];
        // Base models are compared regardless of order and repeats: the reversed list with its
        // first entry repeated still passes.
        std::reverse(models.begin(), models.end());
        models.push_back(models[0]);
        m["base"]["models"] = models;
        m["schema_version"] = 2;  // passing the dependencies, it fails on the schema
    };
    expectError([&] { ensure(reordered); }, Case::downloadFailed, "Unsupported v3 manifest");

    KokoroV3Release schema;
    schema.editManifest = [](json& m) { m["schema_version"] = 2; };
    expectError([&] { ensure(schema); }, Case::downloadFailed, "Unsupported v3 manifest");
}

TEST_F(DudevaRerV3AssetsTest, AShortLocalFileIsFetchedAgainAndAWrongDownloadIsNeverWritten) {
    const KokoroV3Release release;
    const auto root = completeFolder(release);
    const std::string path = "fast/KokoroAlbert_32.mlpackage/Manifest.json";
    const auto good = readFileBytes(root / path);
    // A file one byte short fails its size check. It is fetched again exactly once, and nothing
    // else is requested.
    writeFileBytes(root / path, good.substr(0, good.size() - 1));
    ensureServed(release);
    ASSERT_EQ(requestCount(), 1u);
    EXPECT_EQ(requestsFor(release.languageResolvePath(path)), 1u);
    EXPECT_EQ(readFileBytes(root / path), good);

    fs::remove(root / path);
    // Removing the manifest as well shows that it is written only after every selected file has
    // passed.
    fs::remove(root / "manifest.json");
    std::string wrong = good;
    // Flipping the first byte keeps the length, so only the digest can reject the download.
    // Neither that file nor the manifest is written.
    wrong[0] = wrong[0] == 'x' ? 'y' : 'x';
    hub.serve(release.languageResolvePath(path), answer(wrong));
    expectError([&] { ensureServed(release); }, Case::downloadFailed, "Checksum mismatch: " + path);
    EXPECT_FALSE(fs::exists(root / path));
    EXPECT_FALSE(fs::exists(root / "manifest.json"));
}

TEST_F(DudevaRerV3AssetsTest, ManifestFilesAreFetchedFromThePrefixedPathAtTheV3Revision) {
    KokoroV3Release release(DudevaRerVariant::japanese);
    // The manifest lists readme.txt, but it is not selected and so is never requested, while
    // extra.bin comes from the Japanese prefix at the language revision.
    release.languageFiles.push_back({"extra.bin", "extra bytes"});
    release.languageFiles.push_back({"fast/readme.txt", "never fetched"});
    const auto root = ensure(release);
    EXPECT_EQ(readFileBytes(root / "extra.bin"), "extra bytes");
    EXPECT_FALSE(fs::exists(root / "fast/readme.txt"));
    EXPECT_EQ(requestsFor("/Norvale/kokoro-82m-coreml/resolve/6c0750dd02ef9d981fb82f147d784a3f171755ee/ANE-v3/ja/extra.bin"),
              1u);
    EXPECT_EQ(requestsFor(release.languageResolvePath("fast/readme.txt")), 0u);
}

// --- the base package index --------------------------------------------------------

TEST_F(DudevaRerV3AssetsTest, BaseFilesAreCheckedByGitBlobIdAndLfsOid) {
    const KokoroV3Release release;
    const auto root = completeFolder(release);
    const auto index = json::parse(readFileBytes(root / "base-index-v3.json"));
    // One of these base files carries a plain blob id and the other an lfs entry. A bad download
    // of either is refused and not written; serving the release again restores the hub, so the
    // folder is complete before the next path. substr(4) strips the leading "ANE/".
    for (const std::string path : {"ANE/KokoroAlbert.mlpackage/Manifest.json",
                                   "ANE/KokoroAlbert.mlpackage/Data/com.apple.CoreML/model.mlmodel"}) {
        const auto entry = std::find_if(index.begin(), index.end(), [&](const json& e) { return e["path"] == path; });
        ASSERT_NE(entry, index.end());
        EXPECT_EQ(entry->contains("lfs"), path.ends_with("model.mlmodel")) << "one of each kind";
        fs::remove(root / "base" / path.substr(4));
        hub.serve(release.baseResolvePath(path), answer("tampered"));
        expectError([&] { ensureServed(release); }, Case::downloadFailed, "Checksum mismatch: " + path);
        EXPECT_FALSE(fs::exists(root / "base" / path.substr(4)));
        release.serve(hub);
        ensureServed(release);
    }
}

TEST_F(DudevaRerV3AssetsTest, AListedFileWithoutSizeNeverVerifies) {
    const KokoroV3Release release;
    release.serve(hub);
    const std::string path = "ANE/KokoroVocoder.mlpackage/Manifest.json";
    auto page = release.listingPages(hub.baseUrl()).front();
    auto entries = json::parse(page.body);
    for (auto& entry : entries) {
        // Without a size, this entry cannot verify, even though the served bytes are correct.
        if (entry["path"] == path) entry.erase("size");
    }
    page.body = entries.dump();
    hub.serve(release.listingKey(0), page);
    expectError([&] { ensureServed(release); }, Case::downloadFailed, "Checksum mismatch: " + path);
}

TEST_F(DudevaRerV3AssetsTest, TheCachedIndexSparesTheListingAndIsRewrittenOnEveryCall) {
    const KokoroV3Release release;
    const auto root = completeFolder(release);
    const auto index = root / "base-index-v3.json";
    auto cached = json::parse(readFileBytes(index));
    const auto packaged = cached.size();
    // A vocab file entry and a directory entry, neither of them a package file, are added to the
    // cached index. The cached index is used without any listing, and it is rewritten without
    // those two entries.
    cached.push_back({{"type", "file"}, {"path", "ANE/vocab.json"}, {"size", 1416}});
    cached.push_back({{"type", "directory"}, {"path", "ANE/KokoroAlbert.mlpackage"}});
    writeFileBytes(index, cached.dump(2));
    ensureServed(release);
    EXPECT_EQ(listingRequests(release), 0u);
    EXPECT_EQ(json::parse(readFileBytes(index)).size(), packaged);

    // An index that cannot be parsed costs exactly one listing, and the index is then written
    // again.
    writeFileBytes(index, "not json");
    ensureServed(release);
    EXPECT_EQ(listingRequests(release), 1u);
    EXPECT_EQ(json::parse(readFileBytes(index)).size(), packaged);

    // An index that parses but lacks a package file is taken as it stands: the call fails without
    // listing again.
    auto incomplete = json::parse(readFileBytes(index));
    incomplete.erase(std::remove_if(incomplete.begin(), incomplete.end(),
                                    [](const json& e) { return e["path"] == "ANE/KokoroTail_v2.mlmodelc/model.mil"; }),
                     incomplete.end());
    writeFileBytes(index, incomplete.dump());
    expectError([&] { ensureServed(release); }, Case::downloadFailed, "Pinned base packages are incomplete");
    EXPECT_EQ(listingRequests(release), 1u);
}

TEST_F(DudevaRerV3AssetsTest, TheListingFollowsLinkedPagesUnderTheRepositoryPath) {
    KokoroV3Release release;
    // With four entries per page, the listing needs more than three pages. Each page is requested
    // once by following the next links.
    release.listingPageSize = 4;
    const auto root = ensure(release);
    const auto pages = release.listingPages(hub.baseUrl()).size();
    EXPECT_GT(pages, 3u);
    const auto key = release.listingKey(0);
    EXPECT_EQ(requestsFor(key.substr(0, key.find('?'))), pages) << "each page once";
    EXPECT_TRUE(fs::exists(root / "base/KokoroVocoder.mlpackage/Data/com.apple.CoreML/weights/weight.bin"));
}

TEST_F(DudevaRerV3AssetsTest, ListingFaultsEndTheCall) {
    struct Row {
        std::string name;
        std::function<void(std::vector<HubAnswer>&, const std::string&)> fault;
        std::string message;
    };
    // A next link to another origin or another repository is refused, as is one that points back
    // to the first page. An error status on any page ends the call, and in every row no index is
    // written.
    const std::vector<Row> rows{
        {"other origin",
         [](auto& pages, const std::string&) {
             pages[0].extraHeaders = {{"Link", "<http://127.0.0.2:1/api/models/Norvale/kokoro-82m-coreml/tree/x?c=1>; "
                                               "rel=\"next\""}};
         },
         "Invalid pagination URL"},
        {"other repository",
         [](auto& pages, const std::string& base) {
             pages[0].extraHeaders = {{"Link", "<" + base + "/api/models/Norvale/other/tree/x>; rel=\"next\""}};
         },
         "Invalid pagination URL"},
        {"back to the first page",
         [](auto& pages, const std::string& base) {
             // This link repeats the first page's path and query, so following it would fetch a
             // page already seen.
             pages[1].extraHeaders = {{"Link", "<" + base +
                                                   "/api/models/Norvale/kokoro-82m-coreml/tree/"
                                                   "006395f65025af251858b1ab0a7178a6a1e73f9f/ANE?recursive=true&"
                                                   "limit=1000>; rel=\"next\""}};
         },
         "Repeated asset listing page"},
        {"404", [](auto& pages, const std::string&) { pages[1].status = 404; }, "Unable to list pinned base packages"},
        {"500", [](auto& pages, const std::string&) { pages[0].status = 500; }, "Unable to list pinned base packages"},
    };
    KokoroV3Release release;
    release.listingPageSize = 8;
    const auto root = completeFolder(release);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removing the index forces each row to list again, so that row's pages are used.
        fs::remove(root / "base-index-v3.json");
        auto pages = release.listingPages(hub.baseUrl());
        row.fault(pages, hub.baseUrl());
        for (std::size_t page = 0; page < pages.size(); ++page) hub.serve(release.listingKey(page), pages[page]);
        expectError([&] { ensureServed(release); }, Case::downloadFailed, row.message);
        EXPECT_FALSE(fs::exists(folder() / "base-index-v3.json"));
    }
}

TEST_F(DudevaRerV3AssetsTest, AnUnsafeListedPackagePathFails) {
    const KokoroV3Release release;
    release.serve(hub);
    auto page = release.listingPages(hub.baseUrl()).front();
    auto entries = json::parse(page.body);
    // This path climbs out of the package with "..". Path validation rejects it before anything is
    // written outside the folder.
    entries.push_back({{"type", "file"}, {"path", "ANE/KokoroAlbert.mlpackage/../../escape"}, {"size", 1}});
    page.body = entries.dump();
    hub.serve(release.listingKey(0), page);
    expectError([&] { ensureServed(release); }, Case::downloadFailed,
                "Unsafe asset path: ANE/KokoroAlbert.mlpackage/../../escape");
    EXPECT_FALSE(fs::exists(models / "kokoro-82m-coreml/ANE-v3/escape"));
}

// --- the English vocabulary --------------------------------------------------------

TEST_F(DudevaRerV3AssetsTest, AnEnglishVocabWithAnotherDigestIsReplaced) {
    const KokoroV3Release release;
    const auto root = completeFolder(release);
    std::string other = KokoroV3Release::englishVocab();
    // Same length with a different last byte, so the vocab is told apart by its digest.
    other[other.size() - 1] = '\n';
    writeFileBytes(root / "vocab.json", other);
    ensureServed(release);
    EXPECT_EQ(readFileBytes(root / "vocab.json"), KokoroV3Release::englishVocab());
    // The local vocab with the wrong digest is replaced by a single download.
    EXPECT_EQ(requestsFor(release.baseResolvePath("ANE/vocab.json")), 1u);

    fs::remove(root / "vocab.json");
    // A downloaded vocab with the wrong digest fails and is not written.
    hub.serve(release.baseResolvePath("ANE/vocab.json"), answer(other));
    expectError([&] { ensureServed(release); }, Case::downloadFailed, "Invalid English vocab checksum");
    EXPECT_FALSE(fs::exists(root / "vocab.json"));
}

// --- voices ----------------------------------------------------------------------------

TEST_F(DudevaRerV3AssetsTest, VoiceNamesFollowTheVariantsPrefixesAndCharacters) {
    struct Row {
        std::string voice;
        DudevaRerVariant variant;
        bool valid;
    };
    // Valid names such as af_heart, bm_lewis, zm_100 and jf_alpha pass only for their own variant.
    // Uppercase letters, a hyphen, a dot, non-ASCII, a bare prefix or another variant's prefix are
    // refused.
    const std::vector<Row> rows{
        {"af_heart", DudevaRerVariant::english, true},   {"bm_lewis", DudevaRerVariant::english, true},
        {"af_Heart", DudevaRerVariant::english, false},  {"zf_001", DudevaRerVariant::english, false},
        {"af_he-art", DudevaRerVariant::english, false}, {"af", DudevaRerVariant::english, false},
        {"zm_100", DudevaRerVariant::mandarin, true},    {"af_heart", DudevaRerVariant::mandarin, false},
        {"jf_alpha", DudevaRerVariant::japanese, true},  {"zf_001", DudevaRerVariant::japanese, false},
        {"jm_kumo.", DudevaRerVariant::japanese, false}, {"jf_ä", DudevaRerVariant::japanese, false},
    };
    for (const auto& row : rows) {
        if (row.valid) {
            EXPECT_NO_THROW(DudevaRerV3Assets::validateVoice(row.voice, row.variant)) << row.voice;
        } else {
            expectError([&] { DudevaRerV3Assets::validateVoice(row.voice, row.variant); }, Case::invalidVoicePack,
                        "Voice '" + row.voice + "' does not belong to " + std::string(tessaro::rawValue(row.variant)));
        }
    }
    // A variant with no v3 release gets a different message before any name check.
    expectError([] { DudevaRerV3Assets::validateVoice("ef_dora", DudevaRerVariant::spanish); }, Case::invalidVoicePack,
                "Unsupported ANE-v3 language");
}

TEST_F(DudevaRerV3AssetsTest, ALocalVoiceIsTakenFromTheTopLevelThenFromVoices) {
    const testsupport::TemporaryFolder root;
    // A pack stored in voices/ is used when no top-level file exists.
    writeFileBytes(root / "voices/af_heart.bin", KokoroV3Release::voicePack(5));
    EXPECT_EQ(DudevaRerV3Assets::ensureVoice("af_heart", DudevaRerVariant::english, root.path()),
              root / "voices/af_heart.bin");
    // Once a top-level file exists it wins over voices/, and neither lookup makes a request.
    writeFileBytes(root / "af_heart.bin", KokoroV3Release::voicePack(6));
    EXPECT_EQ(DudevaRerV3Assets::ensureVoice("af_heart", DudevaRerVariant::english, root.path()),
              root / "af_heart.bin");
    EXPECT_EQ(requestCount(), 0u);
}

TEST_F(DudevaRerV3AssetsTest, VoicesAreFetchedFromEachVariantsPlaceAtTheBaseRevision) {
    const KokoroV3Release release;
    const auto pins = release.serve(hub);
    struct Row {
        std::string voice;
        DudevaRerVariant variant;
        std::string remote;
        std::string expected;
    };
    // English voices come from two hub places: af_heart as a binary under ANE, and bf_emma as JSON
    // under voices/, which is converted. Every voice ends up stored as voices/<name>.bin.
    const std::vector<Row> rows{
        {"af_heart", DudevaRerVariant::english, "ANE/af_heart.bin", KokoroV3Release::voicePack(1)},
        {"bf_emma", DudevaRerVariant::english, "voices/bf_emma.json", KokoroV3Release::voicePack(2)},
        {"zf_001", DudevaRerVariant::mandarin, "ANE-zh/voices/zf_001.bin", KokoroV3Release::voicePack(3)},
        {"jf_alpha", DudevaRerVariant::japanese, "ANE-ja/voices/jf_alpha.bin", KokoroV3Release::voicePack(4)},
    };
    for (const auto& row : rows) {
        const testsupport::TemporaryFolder root;
        const auto voice = DudevaRerV3Assets::ensureVoice(row.voice, row.variant, root.path(), {}, pins);
        EXPECT_EQ(voice, root / "voices" / (row.voice + ".bin"));
        EXPECT_EQ(readFileBytes(voice), row.expected) << row.voice;
        EXPECT_EQ(requestsFor(release.baseResolvePath(row.remote)), 1u) << row.remote;
    }
}

TEST_F(DudevaRerV3AssetsTest, NonFiniteVoicesCountAsAbsentLocallyAndFailWhenDownloaded) {
    const KokoroV3Release release;
    const auto pins = release.serve(hub);
    const testsupport::TemporaryFolder root;
    // The top-level pack contains a NaN and the voices/ pack is 4 bytes short. Both count as
    // absent, so a fresh pack is downloaded into voices/, while the top-level file is left
    // untouched.
    writeFileBytes(root / "af_heart.bin", withNaN(KokoroV3Release::voicePack(7), 1000));
    writeFileBytes(root / "voices/af_heart.bin", KokoroV3Release::voicePack(7).substr(4));
    const auto voice = DudevaRerV3Assets::ensureVoice("af_heart", DudevaRerVariant::english, root.path(), {}, pins);
    EXPECT_EQ(readFileBytes(voice), KokoroV3Release::voicePack(1));
    EXPECT_EQ(readFileBytes(root / "af_heart.bin"), withNaN(KokoroV3Release::voicePack(7), 1000)) << "left where it is";

    fs::remove(voice);
    auto infinite = KokoroV3Release::voicePack(1);
    const auto bits = std::bit_cast<std::uint32_t>(std::numeric_limits<float>::infinity());
    std::memcpy(infinite.data() + 40, &bits, 4);
    // A NaN in the last element, which is 130559, an infinity in element 10, or one extra byte
    // each give the same size error, and nothing is written.
    for (const auto& body : {withNaN(KokoroV3Release::voicePack(1), 130559), infinite,
                             KokoroV3Release::voicePack(1) + "x"}) {
        hub.serve(release.baseResolvePath("ANE/af_heart.bin"), answer(body));
        const testsupport::TemporaryFolder empty;
        expectError([&] { DudevaRerV3Assets::ensureVoice("af_heart", DudevaRerVariant::english, empty.path(), {}, pins); },
                    Case::invalidVoicePack, "Invalid downloaded voice size");
        EXPECT_FALSE(fs::exists(empty / "voices/af_heart.bin"));
    }
}

TEST_F(DudevaRerV3AssetsTest, EnglishJsonVoicesNeedEveryRowOf256Floats) {
    auto voice = json::parse(KokoroV3Release::englishVoiceJson(9));
    // Only rows 1 to 510 are read, keyed by plain decimal numbers; keys 0 and 511 are ignored even
    // though their rows are short.
    voice["0"] = json::array({1.0});
    voice["511"] = json::array({1.0, 2.0});
    EXPECT_EQ(DudevaRerV3Assets::decodeEnglishVoice(voice.dump()), KokoroV3Release::voicePack(9));

    auto missing = voice;
    missing.erase("17");
    expectError([&] { DudevaRerV3Assets::decodeEnglishVoice(missing.dump()); }, Case::invalidVoicePack,
                "Invalid English voice row 17");
    auto shortRow = voice;
    shortRow["1"].erase(255);
    expectError([&] { DudevaRerV3Assets::decodeEnglishVoice(shortRow.dump()); }, Case::invalidVoicePack,
                "Invalid English voice row 1");
    // An empty object is reported at row 1, so rows are checked in order from 1.
    expectError([] { DudevaRerV3Assets::decodeEnglishVoice("{}"); }, Case::invalidVoicePack,
                "Invalid English voice row 1");
    auto padded = voice;
    padded.erase("2");
    // The zero-padded key "02" does not count as row 2.
    padded["02"] = voice["2"];
    expectError([&] { DudevaRerV3Assets::decodeEnglishVoice(padded.dump()); }, Case::invalidVoicePack,
                "Invalid English voice row 2");

    // Type errors, a value too large for float, a row that is not an array, a top level that is
    // not an object, and text that cannot be parsed all surface as json::exception. The same
    // happens for key 600, outside the rows, when it holds null.
    for (const std::string broken : {R"({"1": [1, "2"]})", R"({"1": [1e39]})", R"({"1": 3})", R"([1])", "nope",
                                     R"({"600": [null]})"}) {
        EXPECT_THROW(DudevaRerV3Assets::decodeEnglishVoice(broken), json::exception) << broken;
    }
    EXPECT_THROW(DudevaRerV3Assets::decodeEnglishVoice(R"({"1": [1e400]})"), json::parse_error);
}

TEST_F(DudevaRerV3AssetsTest, AnUndecodableDownloadedJsonVoicePassesTheJsonError) {
    const KokoroV3Release release;
    const auto pins = release.serve(hub);
    hub.serve(release.baseResolvePath("voices/bf_emma.json"), answer(R"({"1": [true]})"));
    const testsupport::TemporaryFolder root;
    // A JSON error from a downloaded voice passes out unchanged, and no voices folder is created.
    EXPECT_THROW(DudevaRerV3Assets::ensureVoice("bf_emma", DudevaRerVariant::english, root.path(), {}, pins),
                 json::exception);
    EXPECT_FALSE(fs::exists(root / "voices"));
}

// --- stopping ----------------------------------------------------------------------------

TEST_F(DudevaRerV3AssetsTest, AStopBeforeTheThirdFileKeepsWhatWasWrittenForTheNextRun) {
    const KokoroV3Release release;
    const auto pins = release.serve(hub);
    const auto& files = release.languageFiles;
    // The third file's answer waits until the client leaves, so a stop that
    // lands after the check still ends the run there.
    auto held = answer(files[2].bytes);
    held.pauseAfter = 0;
    hub.serve(release.languageResolvePath(files[2].path), held);
    std::stop_source stop;
    // ensure runs on another thread while this thread waits up to 60 seconds for the second file
    // to appear, then requests a stop.
    auto run = std::async(std::launch::async, [&] {
        DudevaRerV3Assets::ensure(DudevaRerVariant::english, models.path(), stop.get_token(), pins);
    });
    const auto second = folder() / files[1].path;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(second) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop.request_stop();
    EXPECT_THROW(run.get(), tessaro::CancellationError);
    // The first two files stay on disk; the third file and the manifest are absent.
    EXPECT_EQ(readFileBytes(folder() / files[0].path), files[0].bytes);
    EXPECT_EQ(readFileBytes(second), files[1].bytes);
    EXPECT_FALSE(fs::exists(folder() / files[2].path));
    EXPECT_FALSE(fs::exists(folder() / "manifest.json"));

    // The next run fetches the manifest first and then only the file that was never written.
    release.serve(hub);
    const auto before = hub.requests().size();
    DudevaRerV3Assets::ensure(DudevaRerVariant::english, models.path(), {}, pins);
    const auto requests = hub.requests();
    std::vector<std::string> fetched;
    for (auto i = before; i < requests.size(); ++i) fetched.push_back(requests[i].path);
    EXPECT_EQ(fetched.front(), release.languageResolvePath("manifest.json"));
    for (const auto* written : {&files[0], &files[1]}) {
        EXPECT_EQ(std::count(fetched.begin(), fetched.end(), release.languageResolvePath(written->path)), 0);
    }
    EXPECT_EQ(std::count(fetched.begin(), fetched.end(), release.languageResolvePath(files[2].path)), 1);
}

}  // namespace
