/*
 * Checks PocketTtsLayerKeys, which names the key-cache, position and flow-LM outputs of a
 * PocketTTS model. trailingNumber and aneKeys are tested directly. discover is given models whose
 * described outputs are written to a bundle in a temporary folder and loaded through MLModel. The
 * rows show that discover picks caches and positions by shape, orders them by number and then by
 * name, and checks counts before the flow-LM outputs. On failure it throws DiscoveryError with a
 * message naming the model label.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"

#include "platform/ml/MLModel.hpp"
#include "tests/support/PocketTtsScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

namespace pocket = testsupport::pocket_tts;
using Kind = PocketTtsLayerKeys::ModelKind;
using Names = std::vector<std::string>;
using platform::ml::MLShape;

// Only outputs with exactly this shape count as caches. A cache with 256 instead of 512 positions
// is ignored.
const MLShape cache{2, 1, 512, 16, 64};
const MLShape position{1};

// The layer number sits between "new_cache_" and a following underscore. In the ordering row,
// "new_cache_2" lacks that underscore and so sorts with the unnumbered names.
std::string cacheName(int number) { return "new_cache_" + std::to_string(number) + "_x"; }

// Only ASCII digits at the very end are read, and leading zeros are allowed. Non-ASCII numerals,
// digits followed by other characters, an empty name and a value too large for int64 all give
// nullopt.
TEST(PocketTtsLayerKeysTest, TrailingNumberReadsTheAsciiDigitsAtTheEnd) {
    const std::pair<std::string, std::optional<std::int64_t>> rows[] = {
        {"position12", 12},
        {"cache_3", 3},
        {"transformer_out", std::nullopt},
        {"position\u0661\u0662", std::nullopt},  // Arabic-Indic digits are numeric but do not parse
        {"x\u2167", std::nullopt},
        {"12", 12},
        {"", std::nullopt},
        {"v2x", std::nullopt},
        {"pos007", 7},
        {"big99999999999999999999", std::nullopt},
    };
    for (const auto& [name, expected] : rows) EXPECT_EQ(PocketTtsLayerKeys::trailingNumber(name), expected) << name;
}

// The names come from the layer count alone. A flow-LM gets transformer_out and is_eos, a
// conditioner gets neither, and zero layers give empty lists.
TEST(PocketTtsLayerKeysTest, AneKeysAreFixedNames) {
    const auto none = PocketTtsLayerKeys::aneKeys(0, Kind::flowLM);
    EXPECT_TRUE(none.cacheKeys.empty());
    EXPECT_EQ(none.vCacheKeys, Names{});
    EXPECT_TRUE(none.positionKeys.empty());
    const auto two = PocketTtsLayerKeys::aneKeys(2, Kind::flowLM);
    EXPECT_EQ(two, (PocketTtsLayerKeys{{"new_k_cache0", "new_k_cache1"},
                                       Names{"new_v_cache0", "new_v_cache1"},
                                       {"new_position0", "new_position1"},
                                       "transformer_out",
                                       "is_eos"}));
    const auto deep = PocketTtsLayerKeys::aneKeys(24, Kind::conditioner);
    ASSERT_EQ(deep.cacheKeys.size(), 24U);
    EXPECT_EQ(deep.cacheKeys[23], "new_k_cache23");
    EXPECT_EQ(deep.vCacheKeys->at(10), "new_v_cache10");
    EXPECT_EQ(deep.positionKeys[23], "new_position23");
    EXPECT_EQ(deep.transformerOut, std::nullopt);
    EXPECT_EQ(deep.eosLogit, std::nullopt);
}

struct DiscoveryRow {
    const char* name;
    std::vector<pocket::Feature> outputs;
    Kind kind;
    std::int64_t expectedLayers;
    std::optional<PocketTtsLayerKeys> keys;
    // Compared with the thrown message. It is only checked for rows whose keys are nullopt.
    std::string error;  // when no keys
};

// Numbered caches come first in numeric order, then unnumbered ones by name. Positions sort the
// same way, so pos10 follows pos2, and "count" precedes "p". Any [1]-shaped output is a position
// whatever its name. The last row has both flow-LM outputs missing, yet reports the cache count
// first.
TEST(PocketTtsLayerKeysTest, DiscoversKeysOrSaysWhatIsMissing) {
    const auto sixLayers = pocket::flowLmOutputs(6, true, true);
    Names sixCaches;
    Names sixPositions;
    for (int layer = 0; layer < 6; ++layer) {
        sixCaches.push_back("new_cache_" + std::to_string(2 * layer + 1) + "_internal_tensor_assign_2");
        sixPositions.push_back("new_position" + std::to_string(layer));
    }
    const DiscoveryRow rows[] = {
        {"flow-LM step of six layers", sixLayers, Kind::flowLM, 6,
         PocketTtsLayerKeys{sixCaches, std::nullopt, sixPositions, "transformer_out", "eos_logit"}, ""},
        {"conditioner drops the transformer output", sixLayers, Kind::conditioner, 6,
         PocketTtsLayerKeys{sixCaches, std::nullopt, sixPositions, std::nullopt, std::nullopt}, ""},
        {"caches by layer number, then unnumbered ones by name",
         {{cacheName(3), cache}, {"new_cache_2", cache}, {cacheName(1), cache}, {"other", cache}, {cacheName(5), cache},
          {"pos10", position}, {"pos2", position}, {"pos1", position}, {"p", position}, {"count", position}},
         Kind::conditioner, 5,
         PocketTtsLayerKeys{{cacheName(1), cacheName(3), cacheName(5), "new_cache_2", "other"}, std::nullopt,
                            {"pos1", "pos2", "pos10", "count", "p"}, std::nullopt, std::nullopt},
         ""},
        {"other shapes and integer outputs ignored",
         {{cacheName(1), cache}, {"p0", position}, {"short_cache", MLShape{2, 1, 256, 16, 64}}, {"flag", std::nullopt},
          {"wide", MLShape{1, 2}}},
         Kind::conditioner, 1, PocketTtsLayerKeys{{cacheName(1)}, std::nullopt, {"p0"}, std::nullopt, std::nullopt}, ""},
        {"five caches for six layers", pocket::flowLmOutputs(5, false, false), Kind::conditioner, 6, std::nullopt,
         "PocketTTS layer-key discovery on model: expected 6 cache outputs, found 5"},
        {"a position missing",
         {{cacheName(1), cache}, {cacheName(3), cache}, {"p0", position}}, Kind::conditioner, 2, std::nullopt,
         "PocketTTS layer-key discovery on model: 2 cache outputs but 1 position outputs"},
        {"no end-of-speech logit", pocket::flowLmOutputs(6, true, false), Kind::flowLM, 6, std::nullopt,
         "PocketTTS model missing flowlm outputs (transformer=true, eos=false)"},
        {"neither flow-LM output", pocket::flowLmOutputs(1, false, false), Kind::flowLM, 1, std::nullopt,
         "PocketTTS model missing flowlm outputs (transformer=false, eos=false)"},
        {"cache count checked before the flow-LM outputs", pocket::flowLmOutputs(1, false, false), Kind::flowLM, 2,
         std::nullopt, "PocketTTS layer-key discovery on model: expected 2 cache outputs, found 1"},
    };
    for (const DiscoveryRow& row : rows) {
        SCOPED_TRACE(row.name);
        const testsupport::TemporaryFolder folder;
        pocket::writeDescribedBundle(folder / "model.mlmodelc", {{"input", MLShape{1}}}, row.outputs);
        const auto model = platform::ml::MLModel::load(folder / "model.mlmodelc");
        try {
            // If discover returns for a row that expects an error, the ASSERT fails because
            // row.keys is empty.
            const auto keys = PocketTtsLayerKeys::discover(*model, row.kind, row.expectedLayers, "model");
            ASSERT_TRUE(row.keys.has_value());
            EXPECT_EQ(keys, *row.keys);
        } catch (const PocketTtsLayerKeys::DiscoveryError& error) {
            EXPECT_EQ(error.what(), row.error);
        }
    }
}

// The static factories build the same messages, with the model label placed where discover puts
// its label argument.
TEST(PocketTtsLayerKeysTest, MessagesNameTheModel) {
    EXPECT_STREQ(PocketTtsLayerKeys::DiscoveryError::shapeMismatch("cond_prefill", 6, 5).what(),
                 "PocketTTS layer-key discovery on cond_prefill: expected 6 cache outputs, found 5");
    EXPECT_STREQ(PocketTtsLayerKeys::DiscoveryError::missingFlowLMOutputs("flowlm_step", true, false).what(),
                 "PocketTTS flowlm_step missing flowlm outputs (transformer=true, eos=false)");
}

}  // namespace
}  // namespace tessaro
