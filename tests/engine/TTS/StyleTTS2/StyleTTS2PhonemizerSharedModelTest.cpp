#include "engine/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"

#include "platform/foundation/Environment.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/G2PScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

using platform::foundation::ScopedEnvironment;

// A suite of its own: the shared model stays loaded for the rest of the process.
TEST(StyleTTS2PhonemizerSharedModelTest, DefaultFallbackIsTheSharedNeuralModel) {
    testsupport::TemporaryFolder cache;
    ScopedEnvironment cacheHome{"XDG_CACHE_HOME", cache.path().string()};
    ScopedEnvironment ci{"CI", std::nullopt};
    testsupport::CapturedLog log{"StyleTTS2Phonemizer"};
    const auto folder = testsupport::g2pModelFolder(cache.path());
    cache.write(folder / "g2p_vocab.json", R"({"grapheme_to_id": {"a": 4, "b": 5, "c": 6},
        "id_to_phoneme": {"4": "A", "5": "b", "6": "k", "1": "BOS", "2": "EOS", "3": "UNK", "0": "PAD"}})");
    testsupport::writeG2PScriptedBundles(folder, {.echo = true});

    const tessaro::StyleTTS2Phonemizer phonemizer({}, {});
    EXPECT_EQ(phonemizer.phonemize("cab, cab"), "keɪb , keɪb");
    EXPECT_EQ(phonemizer.encode("cab"), (std::vector<std::int32_t>{0, 53, 47, 102, 44}));
}
