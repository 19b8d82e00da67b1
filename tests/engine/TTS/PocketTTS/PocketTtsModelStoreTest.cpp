/*
 * Tests PocketTtsModelStore's loading of a language pack's models, layer keys, constants, voices
 * and Mimi encoder. repository() builds a hub repository holding an english pack (6 layers) and a
 * french_24l pack (24 layers), plus a shared mimi_encoderv2 bundle and encoder_recover_pinv.bin at
 * its root. cacheEnglishPack() instead writes the english pack straight to disk, so a load needs
 * no hub. Script load counters and the hub's request log show whether each model was loaded or
 * fetched exactly once. The cases cover accessors before a load, file and compute-unit choice,
 * retries after failures, encoder selection and concurrent loads.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "engine/TTS/PocketTTS/PocketTTSError.hpp"
#include "tests/support/HubRepository.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/PocketTtsPackFiles.hpp"
#include "tests/support/PocketTtsScriptedModels.hpp"
#include "tests/support/SentencePieceModelWriter.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
namespace pocket = testsupport::pocket_tts;
using Placement = PocketTtsModelPlacement;
using Precision = PocketTtsPrecision;
using Units = platform::ml::MLComputeUnits;
using testsupport::HubRepository;

const std::string repoName = "Norvale/pocket-tts-coreml";

// Three pieces; later tests check the loaded tokenizer has exactly three.
std::string tokenizerModel() {
    testsupport::SentencePieceModelWriter writer;
    writer.piece("<unk>", 0).piece("\u2581", -1).piece("a", -2);
    return writer.bytes();
}

// The "constants_bin" files of a pack, by name.
std::map<std::string, std::string> constantFiles() {
    // bos_emb holds 32 floats, which the load test checks. speaker_proj_weight holds 32768 floats,
    // the 131072 bytes the projection loader expects.
    return {{"bos_emb.bin", pocket::floatBytes(pocket::ramp(32))},
            {"text_embed_table.bin", pocket::floatBytes(pocket::ramp(2048))},
            {"tokenizer.model", tokenizerModel()},
            {"bos_before_voice.bin", pocket::floatBytes(pocket::ramp(1024))},
            {"speaker_proj_weight.bin", pocket::floatBytes(pocket::ramp(32768))},
            {"alba.safetensors", pocket::voiceWriter(1, 1).bytes()}};
}

// `listedVoice` false leaves "alba.safetensors" out of the listing; it is still served.
HubRepository repository(bool withPackEncoder = true, bool listedVoice = true) {
    HubRepository repo(repoName);
    for (const auto& [language, layers] : {std::pair{"english", 6}, std::pair{"french_24l", 24}}) {
        const std::string folder = std::string("v2.1/") + language + "/";
        for (const auto& [file, function] : pocket::packModels(layers)) {
            if (file == "mimi_encoderv2.mlmodelc" || (file == "mimi_encoderv3.mlmodelc" && !withPackEncoder)) continue;
            repo.bundle(folder + file, function);
        }
        for (const auto& [name, bytes] : constantFiles()) {
            if (listedVoice || name != "alba.safetensors") repo.file(folder + "constants_bin/" + name, bytes);
        }
    }
    repo.bundle("mimi_encoderv2.mlmodelc", pocket::packModels(6).at("mimi_encoderv2.mlmodelc"));
    repo.file("encoder_recover_pinv.bin", pocket::floatBytes(pocket::ramp(32768)));
    return repo;
}

// Flattens any std::exception to its message, so one comparison checks both that a call failed and
// how.
std::string message(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

class PocketTtsModelStoreTest : public ::testing::Test {
protected:
    PocketTtsModelStoreTest() {
        ModelRegistry::resetForTesting();
        ModelRegistry::setBaseURL(hub.baseUrl());
        HFClient::setOfflineMode(false);
    }
    // Restores the host-support switch, because it outlives the fixture and a test may have turned
    // it off.
    ~PocketTtsModelStoreTest() override {
        PocketTtsModelStore::setHostSupportsStatefulModels(true);
        ModelRegistry::resetForTesting();
    }

    fs::path packFolder(const std::string& language) const {
        return root / "Models/pocket-tts/v2.1" / language;
    }

    // A complete english pack on disk, every placement's models in it.
    void cacheEnglishPack() const {
        const auto pack = packFolder("english");
        for (const auto& [file, function] : pocket::packModels(6)) {
            platform::ml::writeScriptedBundle(pack / file, function);
        }
        pocket::writeStateBundle(pack / "pocket_state.mlmodelc");
        for (const auto& [name, bytes] : constantFiles()) root.write(pack / "constants_bin" / name, bytes);
    }

    PocketTtsModelStore store(const std::string& language, Precision precision, Placement placement,
                              PocketTtsComputeUnits units = {}) const {
        return PocketTtsModelStore(*pocketTtsLanguageFromRawValue(language), root.path(), precision, placement, units);
    }

    testsupport::LoopbackHub hub;
    testsupport::TemporaryFolder root;
};

// Each throwing accessor wraps its text as "Model <text> not found". The query methods instead
// return false or nullopt. No hub request shows that none of them tries a download.
TEST_F(PocketTtsModelStoreTest, AccessorsSayWhatIsMissingBeforeALoad) {
    auto empty = store("english", Precision::int8, Placement::gpu);
    const std::pair<std::function<void()>, std::string> rows[] = {
        {[&] { empty.condStep(); }, "PocketTTS cond_step model not loaded"},
        {[&] { empty.condPrefill(); }, "PocketTTS cond_prefill model not loaded"},
        {[&] { empty.flowlmStep(); }, "PocketTTS flowlm_step model not loaded"},
        {[&] { empty.flowDecoder(); }, "PocketTTS flow_decoder model not loaded"},
        {[&] { empty.mimiDecoder(); }, "PocketTTS mimi_decoder model not loaded"},
        {[&] { empty.mimiEncoder(); }, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first."},
        {[&] { empty.stateModels(); }, "PocketTTS state models not loaded"},
        {[&] { empty.condStepLayerKeys(); }, "PocketTTS cond_step layer keys not discovered"},
        {[&] { empty.flowLMStepLayerKeys(); }, "PocketTTS flowlm_step layer keys not discovered"},
        {[&] { empty.mimiDecoderKeys(); }, "PocketTTS mimi_decoder keys not discovered"},
        {[&] { empty.constants(); }, "PocketTTS constants not loaded"},
        {[&] { empty.repoDir(); }, "PocketTTS repository not loaded"},
        {[&] { empty.voiceData("alba"); }, "PocketTTS repository not loaded"},
    };
    for (const auto& [call, text] : rows) EXPECT_EQ(message(call), "Model " + text + " not found");
    EXPECT_FALSE(empty.hasCondPrefill());
    EXPECT_EQ(empty.condPrefillStepLayerKeys(), std::nullopt);
    EXPECT_FALSE(empty.isMimiEncoderAvailable());
    EXPECT_TRUE(hub.requests().empty());
}

// With gpu int8, the conditioner serves as both cond_step and cond_prefill, and flowlm_stepv2 is
// the step model. The 6 cache keys match the 6 layers, and the 24 state pairs match the Mimi
// decoder. No stateful models are loaded on this placement.
TEST_F(PocketTtsModelStoreTest, LoadsTheGpuPackOnceWithItsKeysAndConstants) {
    hub.serve(repository());
    auto english = store("english", Precision::int8, Placement::gpu);
    const int stepLoads = pocket::loadCount("flowlm_stepv2.mlmodelc");
    english.loadIfNeeded();
    EXPECT_EQ(english.repoDir(), packFolder("english"));
    EXPECT_EQ(english.condStep(), english.condPrefill());
    EXPECT_TRUE(english.hasCondPrefill());
    EXPECT_EQ(pocket::loadCount("flowlm_stepv2.mlmodelc"), stepLoads + 1);
    EXPECT_EQ(english.condStepLayerKeys().cacheKeys.size(), 6U);
    EXPECT_EQ(english.condPrefillStepLayerKeys(), english.condStepLayerKeys());
    EXPECT_EQ(english.flowLMStepLayerKeys().transformerOut, "transformer_out");
    EXPECT_EQ(english.mimiDecoderKeys().stateMapping.size(), 24U);
    EXPECT_EQ(english.constants()->bosEmbedding.size(), 32U);
    EXPECT_EQ(message([&] { english.stateModels(); }), "Model PocketTTS state models not loaded not found");
    // A second loadIfNeeded makes no hub request and no model load.
    const auto requests = hub.requests().size();
    english.loadIfNeeded();
    EXPECT_EQ(hub.requests().size(), requests);
    EXPECT_EQ(pocket::loadCount("flowlm_stepv2.mlmodelc"), stepLoads + 1);
}

TEST_F(PocketTtsModelStoreTest, FilesAndComputeUnitsFollowPlacementPrecisionAndOverrides) {
    PocketTtsComputeUnits overrides;
    overrides.flowLM = Units::cpuOnly;
    overrides.mimiDecoder = Units::all;
    struct Row {
        const char* name;
        Placement placement;
        Precision precision;
        PocketTtsComputeUnits units;
        const char* conditioner;
        const char* step;
        Units expected[4];  // conditioner, flow-LM step, flow decoder, Mimi decoder
    };
    // Each row shows one rule. gpu picks flowlm_stepv2 for int8 and flowlm_step for fp16, while
    // ane uses the _ane files at either precision. The Mimi decoder defaults to cpuOnly, and the
    // ane step defaults to cpuAndNeuralEngine. The overrides replace only flow-LM and Mimi decoder
    // units. avoidNeuralEngine turns the first three into cpuAndGPU.
    const Row rows[] = {
        {"gpu int8", Placement::gpu, Precision::int8, {}, "cond_prefill.mlmodelc", "flowlm_stepv2.mlmodelc",
         {Units::all, Units::all, Units::all, Units::cpuOnly}},
        {"gpu fp16", Placement::gpu, Precision::fp16, {}, "cond_prefill.mlmodelc", "flowlm_step.mlmodelc",
         {Units::all, Units::all, Units::all, Units::cpuOnly}},
        {"ane int8", Placement::ane, Precision::int8, {}, "cond_prefill_ane.mlmodelc", "flowlm_step_ane.mlmodelc",
         {Units::all, Units::cpuAndNeuralEngine, Units::all, Units::cpuOnly}},
        {"ane with overrides", Placement::ane, Precision::fp16, overrides, "cond_prefill_ane.mlmodelc",
         "flowlm_step_ane.mlmodelc", {Units::all, Units::cpuOnly, Units::all, Units::all}},
        {"gpu avoiding the neural engine", Placement::gpu, Precision::fp16, PocketTtsComputeUnits::avoidNeuralEngine(),
         "cond_prefill.mlmodelc", "flowlm_step.mlmodelc",
         {Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuOnly}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A load removes the other precision's step model: each row starts from the whole pack.
        fs::remove_all(root / "Models");
        cacheEnglishPack();
        auto pack = store("english", row.precision, row.placement, row.units);
        const int conditionerLoads = pocket::loadCount(row.conditioner);
        const int stepLoads = pocket::loadCount(row.step);
        pack.loadIfNeeded();
        EXPECT_EQ(pocket::loadCount(row.conditioner), conditionerLoads + 1);
        EXPECT_EQ(pocket::loadCount(row.step), stepLoads + 1);
        const std::shared_ptr<platform::ml::MLModel> models[] = {pack.condStep(), pack.flowlmStep(), pack.flowDecoder(),
                                                                 pack.mimiDecoder()};
        for (int index = 0; index < 4; ++index) {
            EXPECT_EQ(models[index]->configuration().computeUnits, row.expected[index]) << index;
        }
        const bool ane = row.placement == Placement::ane;
        // Separate value-cache keys exist only for the ane step model.
        EXPECT_EQ(pack.flowLMStepLayerKeys().vCacheKeys.has_value(), ane);
    }
    // Every row read a cached pack, so the hub saw nothing.
    EXPECT_TRUE(hub.requests().empty());
}

// aneState loads pocket_state once per function, "prefill" and "generate". It builds no
// conditioner step or flow-LM layer keys, but constants still load.
TEST_F(PocketTtsModelStoreTest, AneStateLoadsTheStatefulModelTwiceAndMakesNoLayerKeys) {
    cacheEnglishPack();
    auto state = store("english", Precision::int8, Placement::aneState);
    const int prefillLoads = pocket::loadCount("pocket_state:prefill");
    const int generateLoads = pocket::loadCount("pocket_state:generate");
    state.loadIfNeeded();
    const auto models = state.stateModels();
    EXPECT_EQ(models.prefill->configuration().functionName, "prefill");
    EXPECT_EQ(models.generate->configuration().functionName, "generate");
    EXPECT_EQ(models.prefill->configuration().computeUnits, Units::cpuAndNeuralEngine);
    EXPECT_EQ(pocket::loadCount("pocket_state:prefill"), prefillLoads + 1);
    EXPECT_EQ(pocket::loadCount("pocket_state:generate"), generateLoads + 1);
    EXPECT_EQ(state.mimiDecoder()->configuration().computeUnits, Units::cpuOnly);
    EXPECT_FALSE(state.hasCondPrefill());
    EXPECT_EQ(message([&] { state.condStep(); }), "Model PocketTTS cond_step model not loaded not found");
    EXPECT_EQ(state.condPrefillStepLayerKeys(), std::nullopt);
    EXPECT_EQ(message([&] { state.flowLMStepLayerKeys(); }),
              "Model PocketTTS flowlm_step layer keys not discovered not found");
    EXPECT_EQ(state.constants()->tokenizer.pieces().size(), 3U);
}

TEST_F(PocketTtsModelStoreTest, AneStateOnAHostWithoutStatefulModelsSaysSo) {
    cacheEnglishPack();
    PocketTtsModelStore::setHostSupportsStatefulModels(false);
    auto state = store("english", Precision::int8, Placement::aneState);
    // The switch is set before the store is made, and the load fails with a processing error
    // rather than trying the stateful model.
    EXPECT_EQ(message([&] { state.loadIfNeeded(); }),
              "Processing failed: PocketTTS `.aneState` placement requires stateful multifunction models.");
}

TEST_F(PocketTtsModelStoreTest, FailureAfterTheModelsIsRetriedByTheNextLoad) {
    cacheEnglishPack();
    const auto tokenizer = packFolder("english") / "constants_bin/tokenizer.model";
    // The tokenizer is moved aside, so the load fails after the models are read. The error text is
    // just the missing file's name.
    fs::rename(tokenizer, root / "aside");
    auto english = store("english", Precision::fp16, Placement::gpu);
    EXPECT_EQ(message([&] { english.loadIfNeeded(); }), "tokenizer.model");
    EXPECT_EQ(message([&] { english.constants(); }), "Model PocketTTS constants not loaded not found");
    // The counter is read after the failed load, so an unchanged count shows the retry kept the
    // already loaded models and only finished the constants.
    const int stepLoads = pocket::loadCount("flowlm_step.mlmodelc");
    fs::rename(root / "aside", tokenizer);
    english.loadIfNeeded();
    EXPECT_EQ(english.constants()->tokenizer.pieces().size(), 3U);
    EXPECT_EQ(pocket::loadCount("flowlm_step.mlmodelc"), stepLoads);  // the models stayed
}

TEST_F(PocketTtsModelStoreTest, DescriptionLackingAnOutputFailsWithNoPartialKeys) {
    cacheEnglishPack();
    const auto step = packFolder("english") / "flowlm_stepv2.mlmodelc";
    fs::remove_all(step);
    // The replacement step model lacks the eos output. The load fails, and afterward neither
    // cond_step nor mimi_decoder keys can be read, so the keys from one load become visible
    // together or not at all.
    pocket::writeDescribedBundle(step, {{"x", platform::ml::MLShape{1}}}, pocket::flowLmOutputs(6, true, false));
    auto english = store("english", Precision::int8, Placement::gpu);
    EXPECT_EQ(message([&] { english.loadIfNeeded(); }),
              "PocketTTS flowlm_step missing flowlm outputs (transformer=true, eos=false)");
    EXPECT_EQ(message([&] { english.condStepLayerKeys(); }),
              "Model PocketTTS cond_step layer keys not discovered not found");
    EXPECT_EQ(message([&] { english.mimiDecoderKeys(); }), "Model PocketTTS mimi_decoder keys not discovered not found");
}

TEST_F(PocketTtsModelStoreTest, VoicesAreCachedUnderTheRequestedName) {
    hub.serve(repository());
    auto english = store("english", Precision::int8, Placement::gpu);
    english.loadIfNeeded();
    // The pack's voice file is deleted, so the first lookup must fetch it from the hub.
    fs::remove(packFolder("english") / "constants_bin/alba.safetensors");
    const auto requests = hub.requests().size();
    // One hub request for the first lookup. The repeat and the lookup under "alba" add none and
    // return equal data.
    const auto voice = english.voiceData("alba!");
    EXPECT_EQ(hub.requests().size(), requests + 1);
    EXPECT_EQ(english.voiceData("alba!"), voice);
    EXPECT_EQ(hub.requests().size(), requests + 1);
    EXPECT_EQ(english.voiceData("alba"), voice);  // another name: read again from the cached file
    EXPECT_EQ(hub.requests().size(), requests + 1);
}

// The english repository has a pack encoder, yet english loads the shared cpuAndGPU encoder and
// never requests its own. The encoder counts as available only after loadMimiEncoderIfNeeded.
// french_24l downloads and uses the one in its pack folder.
TEST_F(PocketTtsModelStoreTest, MimiEncoderIsThePacksOwnOrTheSharedOne) {
    hub.serve(repository());
    auto english = store("english", Precision::int8, Placement::gpu);
    english.loadIfNeeded();
    EXPECT_FALSE(english.isMimiEncoderAvailable());
    english.loadMimiEncoderIfNeeded();
    EXPECT_FALSE(english.mimiEncoderIsPackLocal());
    EXPECT_EQ(english.mimiEncoder()->configuration().computeUnits, Units::cpuAndGPU);
    for (const auto& request : hub.requests()) EXPECT_EQ(request.path.find("english/mimi_encoderv3"), std::string::npos);
    EXPECT_TRUE(english.isMimiEncoderAvailable());  // the shared one at the repository root

    auto french = store("french_24l", Precision::int8, Placement::gpu);
    french.loadIfNeeded();
    french.loadMimiEncoderIfNeeded();
    EXPECT_TRUE(french.mimiEncoderIsPackLocal());
    EXPECT_TRUE(fs::exists(packFolder("french_24l") / "mimi_encoderv3.mlmodelc"));
    EXPECT_TRUE(french.isMimiEncoderAvailable());
}

TEST_F(PocketTtsModelStoreTest, WithoutAPackEncoderTheSharedOneIsLoaded) {
    // With no pack encoder served, french_24l falls back to the shared encoder, downloaded under
    // the models root.
    hub.serve(repository(false));
    auto french = store("french_24l", Precision::int8, Placement::gpu);
    french.loadIfNeeded();
    EXPECT_FALSE(french.isMimiEncoderAvailable());
    french.loadMimiEncoderIfNeeded();
    EXPECT_FALSE(french.mimiEncoderIsPackLocal());
    EXPECT_TRUE(fs::exists(root / "Models/pocket-tts/mimi_encoderv2.mlmodelc/coremldata.bin"));
    EXPECT_TRUE(french.isMimiEncoderAvailable());
}

TEST_F(PocketTtsModelStoreTest, EightThreadsShareOneTransferOneVoiceRequestAndOneLoadPerModel) {
    // The voice is left out of the listing but answered directly at its resolve path, so it can
    // only be fetched by name.
    hub.serve(repository(true, false));
    testsupport::HubAnswer voice;
    voice.body = constantFiles().at("alba.safetensors");
    hub.serve(HubRepository(repoName).resolvePath("v2.1/english/constants_bin/alba.safetensors"), voice);
    auto english = store("english", Precision::fp16, Placement::gpu);
    const char* const files[] = {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc",
                                 "mimi_decoder.mlmodelc"};
    std::map<std::string, int> loadsBefore;
    for (const char* file : files) loadsBefore[file] = pocket::loadCount(file);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int index = 0; index < 8; ++index) {
        // A thread counts as failed if it throws or gets voice data without a cache snapshot.
        threads.emplace_back([&] {
            try {
                english.loadIfNeeded();
                if (!english.voiceData("alba").cacheSnapshot) ++failures;
            } catch (const std::exception&) {
                ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Eight concurrent loaders must share one load per model, one listing of the english folder
    // and one voice download.
    for (const char* file : files) EXPECT_EQ(pocket::loadCount(file), loadsBefore[file] + 1) << file;
    const auto listings = hub.requestsFor("/api/models/" + repoName + "/tree/main/v2.1/english");
    EXPECT_EQ(listings.size(), 1U);
    const auto alba = hub.requestsFor("/" + repoName + "/resolve/main/v2.1/english/constants_bin/alba.safetensors");
    EXPECT_EQ(alba.size(), 1U);
}

}  // namespace
}  // namespace tessaro
