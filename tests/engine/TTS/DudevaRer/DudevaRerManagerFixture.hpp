/*
 * Sets up every manager test with a loopback hub, a fresh home and cache folder, an empty models
 * folder, and a front-end folder holding G2P bundles, a vocabulary, per-language lexicons,
 * Mandarin pinyin tables and a compiled Japanese dictionary. The constructor resets global
 * registry and scripted-model state and points the registry at the hub. A test then calls
 * serveLegacy to publish the repository, with the front-end folder at its root, before any
 * download happens. requestsEndingWith counts what the hub was asked for, and failure turns a
 * throwing call into its message.
 */
#pragma once

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/TTS/DudevaRer/DudevaRerManager.hpp"
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerModelStore.hpp"
#include "tests/support/FileBytes.hpp"
#include "tests/support/G2PScriptedModels.hpp"
#include "tests/support/KokoroHub.hpp"
#include "tests/support/MandarinDictionaryFiles.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/TemporaryFolder.hpp"
#include "tests/support/TinyMecabDictionary.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace testsupport::kokoro {

// Each word maps to a list of phoneme tokens, and the front-end tests expect "hello there" to come
// out of these entries.
inline const std::string englishLexicon =
    R"({"lower": {"hello": ["h", "ə", "l", "o"], "there": ["ð", "ɛ", "ɾ"], "twenty": ["t", "w", "ɛ", "n", "t", "i"],
    "four": ["f", "ɔ", "ɹ"]}, "caseSensitive": {"A": ["ə"]}})";
// With the echoing G2P bundles written in the constructor, the front-end tests expect "cab" to
// come back as "kæb" through this table.
inline const std::string g2pVocabulary = R"({"grapheme_to_id": {"a": 4, "b": 5, "c": 6},
    "id_to_phoneme": {"4": "æ", "5": "b", "6": "k", "1": "BOS", "2": "EOS", "3": "UNK", "0": "PAD"}})";

// The Japanese dictionary files, compiled once per process.
inline const std::filesystem::path& japaneseDictionary() {
    static const TemporaryFolder folder;
    // A function-local static initializer runs once per process, even when several threads call
    // in, so the dictionary is compiled only the first time.
    static const bool compiled = [] {
        TinyMecabDictionary{"\u732b,1,1,100,\u540d\u8a5e,\u30cd\u30b3,\u30cd\u30b3\n"}.compile(folder.path());
        TinyMecabDictionary::write(folder / "ja_words.txt", "\u732b\n");
        return true;
    }();
    (void)compiled;
    return folder.path();
}

// A loopback hub serving the legacy repository with every front end's assets
// at the places the downloads fetch them from, and a cache under a fresh home.
class DudevaRerManagerFixture : public ::testing::Test {
protected:
    DudevaRerManagerFixture() {
        dudevarer::reset();
        tessaro::ModelRegistry::resetForTesting();
        tessaro::ModelRegistry::setBaseURL(hub.baseUrl());
        tessaro::HFClient::setOfflineMode(false);
        // Home and cache point into the temporary folder, so downloads land in a cache that
        // belongs to this test alone.
        environment.set("HOME", home.path().string());
        environment.set("XDG_CACHE_HOME", (home / "cache").string());
        environment.set("CI", std::nullopt);
        writeG2PScriptedBundles(frontEnd.path(), {.echo = true});
        frontEnd.write("g2p_vocab.json", g2pVocabulary);
        frontEnd.write("us_lexicon_cache.json", englishLexicon);
        frontEnd.write("es_lexicon_cache.json", R"({"lower": {"y": ["i"]}})");
        frontEnd.write("fr_lexicon_cache.json", R"({"lower": {"le": ["l", "ə"], "deux": ["d", "ø"]}})");
        frontEnd.write("ANE-zh/assets/pinyin_single.bin",
                       pinyinSinglesFile({{0x4F60, {"n\u01d0"}}, {0x597D, {"h\u01ceo"}}, {0x4E8C, {"\u00e8r"}},
                                          {0x96F6, {"l\u00edng"}}, {0x56DB, {"s\u00ec"}}, {0x4E24, {"li\u01ceng"}},
                                          {0x5343, {"qi\u0101n"}}, {0x5341, {"sh\u00ed"}}}));
        frontEnd.write("ANE-zh/assets/pinyin_phrases.bin", pinyinPhrasesFile({{"\u4f60\u597d", {"n\u00ed", "h\u01ceo"}}}));
        // These five names match DudevaRerConstants::japaneseG2PFiles, which the variant test
        // pins.
        for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"}) {
            frontEnd.write(std::string("ANE-ja/assets/") + name, readFileBytes(japaneseDictionary() / name));
        }
    }
    // The registry's base URL points at this test's hub, so the registry is reset here, before the
    // hub member is destroyed.
    ~DudevaRerManagerFixture() override { tessaro::ModelRegistry::resetForTesting(); }

    void serveLegacy(const LegacyOptions& options = {}) {
        auto repository = legacyRepository(options);
        // An empty prefix places the front-end files at the repository root, so
        // "ANE-zh/assets/..." is served at that same path.
        addFolder(repository, frontEnd.path(), "");
        hub.serve(repository);
    }
    std::shared_ptr<tessaro::DudevaRerModelStore> legacyStore(tessaro::DudevaRerVariant variant) const {
        return std::make_shared<tessaro::DudevaRerModelStore>(models.path(), tessaro::DudevaRerComputeUnits::cpuOnly,
                                                              variant, tessaro::DudevaRerVersion::legacy);
    }
    std::size_t requestsEndingWith(const std::string& name) const {
        std::size_t count = 0;
        // Each matching path adds one, since the bool converts to 0 or 1.
        for (const auto& request : hub.requests()) count += request.path.ends_with(name);
        return count;
    }

    LoopbackHub hub;
    TemporaryFolder home;
    TemporaryFolder models;
    TemporaryFolder frontEnd;
    ProcessEnvironment environment;
};

template <typename Call>
std::string failure(Call&& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

}  // namespace testsupport::kokoro
