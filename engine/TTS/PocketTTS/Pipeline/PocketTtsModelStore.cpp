/*
 * Loads and hands out the PocketTTS CoreML models, their output-name keys, the constants bundle,
 * voices and the voice-cloning encoder, all guarded by one mutex. Each lazy load goes through
 * runOnce, so concurrent callers of one task share a single in-flight attempt and all of them see
 * its failure. Loading first resolves the language root through the downloader. It then loads
 * either the four separate models plus key discovery or the stateful prefill/generate pair plus
 * the Mimi decoder, and finally the constants. Files load outside the lock and are published under
 * it; getters throw modelNotFound while their item is absent.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"

#include "engine/ModelNames.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "engine/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"
#include "engine/TTS/PocketTTS/PocketTTSError.hpp"
#include "engine/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::PocketTTS;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using Clock = std::chrono::steady_clock;

// Process-wide and shared by every store; it starts true and changes only through
// setHostSupportsStatefulModels, and load checks it before the aneState pipeline.
std::atomic<bool> statefulModelsSupported{true};

// Elapsed seconds since start with two decimals: 1.234 s gives "1.23".
std::string seconds(Clock::time_point start) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", std::chrono::duration<double>(Clock::now() - start).count());
    return text;
}

PocketTTSError notFound(const std::string& text) { return PocketTTSError(PocketTTSError::Case::modelNotFound, text); }

// Throws modelNotFound with the given text when value is empty (a null handle or an empty
// optional); otherwise returns it. Callers hold the mutex while calling.
template <typename Value>
const Value& present(const Value& value, const char* missing) {
    if (!value) throw notFound(missing);
    return value;
}

// functionName picks one function of a multifunction model; it is left empty for single-function
// models.
MLModelConfiguration configuration(MLComputeUnits units, std::optional<std::string> function = std::nullopt) {
    MLModelConfiguration made;
    made.computeUnits = units;
    made.functionName = std::move(function);
    return made;
}

// A conditioner serves the batched prefill only when it takes a whole window of
// rows and the count of the real ones; one converted for a row at a time does not.
bool takesPrefillWindow(const MLModel& conditioner) {
    const auto& inputs = conditioner.modelDescription().inputDescriptionsByName;
    const auto conditioning = inputs.find("conditioning");
    // True only with both a valid_len input and a conditioning input whose constraint allows [1,
    // condPrefillMaxTokens, embeddingDim]; lacking either gives false.
    return inputs.contains("valid_len") && conditioning != inputs.end() && conditioning->second.multiArrayConstraint &&
           conditioning->second.multiArrayConstraint->allows(
               {1, PocketTtsConstants::condPrefillMaxTokens, PocketTtsConstants::embeddingDim});
}

}  // namespace

PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language, std::optional<fs::path> directory,
                                         PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                         PocketTtsComputeUnits computeUnits)
    : logger_(LoggerCategories::textToSpeechLogger(LoggerCategories::pocketTtsModelStore)), language_(language),
      directory_(std::move(directory)), precision_(precision), placement_(placement), computeUnits_(computeUnits) {}

bool PocketTtsModelStore::hostSupportsStatefulModels() { return statefulModelsSupported.load(); }
void PocketTtsModelStore::setHostSupportsStatefulModels(bool supported) { statefulModelsSupported.store(supported); }

// done is checked under the lock first. If a flight is already in the slot, the caller waits on
// its shared future, and get() rethrows the leader's exception. Otherwise the caller becomes the
// leader: it installs a future and runs work without the lock, so other tasks and getters are not
// blocked.
void PocketTtsModelStore::runOnce(std::optional<std::shared_future<void>>& slot, const std::function<bool()>& done,
                                  const std::function<void()>& work) {
    std::unique_lock lock(mutex_);
    if (done()) return;
    if (slot) {
        const auto flight = *slot;
        lock.unlock();
        flight.get();
        return;
    }
    std::promise<void> outcome;
    slot = outcome.get_future().share();
    lock.unlock();
    try {
        work();
    } catch (...) {
        lock.lock();
        // The slot is cleared before the failure is published, so the next call starts a fresh
        // attempt instead of inheriting the failed one.
        slot.reset();
        lock.unlock();
        outcome.set_exception(std::current_exception());
        throw;
    }
    lock.lock();
    // Clearing the slot on success too means later calls rely on done alone.
    slot.reset();
    lock.unlock();
    outcome.set_value();
}

// Reads members without locking; runOnce calls it as done with the mutex held. aneState needs only
// the state models besides the shared decoder, its keys and the constants. condPrefillModel_ is
// never required, since it may legitimately be null.
bool PocketTtsModelStore::isLoaded() const {
    const bool shared = mimiDecoderModel_ && mimiDecoderKeys_ && constants_;
    if (placement_ == PocketTtsModelPlacement::aneState) return shared && stateModels_;
    return shared && condStepModel_ && flowlmStepModel_ && flowDecoderModel_ && condLayerKeys_ && flowlmLayerKeys_;
}

void PocketTtsModelStore::loadIfNeeded() {
    runOnce(loadInFlight_, [this] { return isLoaded(); }, [this] { load(); });
}

// Each stage checks what is already present, so a retry after a partial failure skips finished
// stages, such as a download that already returned a root.
void PocketTtsModelStore::load() {
    std::optional<fs::path> root;
    {
        std::lock_guard lock(mutex_);
        root = languageRoot_;
    }
    if (!root) {
        root = PocketTtsResourceDownloader::ensureModels(language_, directory_, precision_, placement_);
        std::lock_guard lock(mutex_);
        languageRoot_ = root;
    }
    logger_.info("Loading PocketTTS CoreML models (language=" + std::string(rawValue(language_)) +
                 ", precision=" + std::string(caseName(precision_)) + ")...");
    // This check runs after the download, so an unsupported host still fetches the models before
    // failing.
    if (placement_ == PocketTtsModelPlacement::aneState) {
        if (!hostSupportsStatefulModels()) {
            throw PocketTTSError(PocketTTSError::Case::processingFailed,
                                 "PocketTTS `.aneState` placement requires stateful multifunction models.");
        }
        loadStatePipeline(*root);
    } else {
        loadModels(*root);
        discoverKeys();
    }
    bool constantsMissing = false;
    {
        std::lock_guard lock(mutex_);
        constantsMissing = !constants_;
    }
    // Constants load once; a later load keeps the existing bundle.
    if (!constantsMissing) return;
    auto bundle = std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(*root));
    std::lock_guard lock(mutex_);
    constants_ = std::move(bundle);
    logger_.info("PocketTTS constants loaded");
}

void PocketTtsModelStore::loadModels(const fs::path& root) {
    {
        std::lock_guard lock(mutex_);
        // The four models are published together under one lock, so the conditioner alone shows
        // whether all of them are loaded.
        if (condStepModel_) return;
    }
    const auto units = computeUnits_.resolved(placement_);
    const bool ane = placement_ == PocketTtsModelPlacement::ane;
    // files and unitsOf are parallel arrays: 0 conditioner, 1 flow-LM step, 2 flow decoder, 3 Mimi
    // decoder. The ane placement swaps in the Neural Engine conditioner and flow-LM files.
    const std::string files[] = {
        std::string(ane ? Names::condPrefillAneFile : Names::condPrefillFile),
        std::string(ane ? Names::flowlmStepAneFile : Names::flowlmStepFileFor(precision_)),
        std::string(Names::flowDecoderFusedFile), std::string(Names::mimiDecoderFile)};
    const MLComputeUnits unitsOf[] = {units.conditioner, units.flowLM, units.flowDecoder, units.mimiDecoder};
    std::vector<Model> models;
    for (std::size_t index = 0; index < 4; ++index) {
        // A load failure throws before anything is published, leaving the store as it was.
        models.push_back(MLModel::load(root / files[index], configuration(unitsOf[index])));
        logger_.info("Loaded " + files[index] + " (computeUnits=" + pocketTtsLabel(unitsOf[index]) + ")");
    }
    std::lock_guard lock(mutex_);
    condStepModel_ = models[0];
    // The same conditioner model doubles as the prefill model only if it takes a whole window;
    // otherwise condPrefillModel_ stays null and hasCondPrefill reports false.
    condPrefillModel_ = takesPrefillWindow(*models[0]) ? models[0] : nullptr;
    flowlmStepModel_ = models[1];
    flowDecoderModel_ = models[2];
    mimiDecoderModel_ = models[3];
}

void PocketTtsModelStore::discoverKeys() {
    const auto start = Clock::now();
    Model conditioner;
    Model flowlm;
    Model mimi;
    {
        std::lock_guard lock(mutex_);
        // The models are copied out under the lock, and keys are built without it.
        if (condLayerKeys_ && flowlmLayerKeys_ && mimiDecoderKeys_) return;
        conditioner = condStepModel_;
        flowlm = flowlmStepModel_;
        mimi = mimiDecoderModel_;
    }
    using Kind = PocketTtsLayerKeys::ModelKind;
    const std::int64_t layers = transformerLayers(language_);
    const bool ane = placement_ == PocketTtsModelPlacement::ane;
    // The ane placement uses fixed names; other placements classify outputs by shape against the
    // language's transformer layer count. Mimi keys are always discovered from the loaded decoder.
    auto condKeys = ane ? PocketTtsLayerKeys::aneKeys(layers, Kind::conditioner)
                        : PocketTtsLayerKeys::discover(*conditioner, Kind::conditioner, layers, "cond_prefill");
    auto flowKeys = ane ? PocketTtsLayerKeys::aneKeys(layers, Kind::flowLM)
                        : PocketTtsLayerKeys::discover(*flowlm, Kind::flowLM, layers, "flowlm_step");
    auto mimiKeys = PocketTtsMimiKeys::discover(*mimi);
    std::lock_guard lock(mutex_);
    condLayerKeys_ = std::move(condKeys);
    flowlmLayerKeys_ = std::move(flowKeys);
    mimiDecoderKeys_ = std::move(mimiKeys);
    // start is taken when discoverKeys begins, so this figure covers key discovery only.
    logger_.info("All PocketTTS models loaded in " + seconds(start) + "s");
}

void PocketTtsModelStore::loadStatePipeline(const fs::path& root) {
    const auto start = Clock::now();
    bool stateMissing = false;
    bool decoderMissing = false;
    {
        std::lock_guard lock(mutex_);
        stateMissing = !stateModels_;
        decoderMissing = !mimiDecoderModel_ || !mimiDecoderKeys_;
    }
    // One bundle is loaded twice, once per function (prefill and generate); flow-LM compute units
    // default to CPU and Neural Engine.
    if (stateMissing) {
        const MLComputeUnits units = computeUnits_.flowLM.value_or(MLComputeUnits::cpuAndNeuralEngine);
        const fs::path bundle = root / Names::pocketStateFile;
        PocketTtsStateModels models{MLModel::load(bundle, configuration(units, std::string(Names::StateFunction::prefill))),
                                    MLModel::load(bundle, configuration(units, std::string(Names::StateFunction::generate)))};
        std::lock_guard lock(mutex_);
        stateModels_ = std::move(models);
        logger_.info("Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=" + pocketTtsLabel(units) +
                     ")");
    }
    if (!decoderMissing) return;
    // The Mimi decoder defaults to CPU only, and its keys are discovered before it is published,
    // so a discovery failure publishes neither.
    const MLComputeUnits units = computeUnits_.mimiDecoder.value_or(MLComputeUnits::cpuOnly);
    Model decoder = MLModel::load(root / Names::mimiDecoderFile, configuration(units));
    auto keys = PocketTtsMimiKeys::discover(*decoder);
    std::lock_guard lock(mutex_);
    mimiDecoderModel_ = std::move(decoder);
    mimiDecoderKeys_ = std::move(keys);
    logger_.info("Loaded mimi_decoder.mlmodelc (computeUnits=" + pocketTtsLabel(units) + ")");
    logger_.info("PocketTTS state-pipeline models loaded in " + seconds(start) + "s");
}

PocketTtsVoiceData PocketTtsModelStore::voiceData(std::string_view voice) {
    const std::string name(voice);
    fs::path root;
    std::optional<std::shared_future<void>>* slot = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Cached voices return immediately. Otherwise the voice name gets its own runOnce slot,
        // created on first use, so concurrent requests for one voice share a single download while
        // different voices proceed independently. load must have set the language root first.
        if (const auto cached = voiceCache_.find(name); cached != voiceCache_.end()) return cached->second;
        if (!languageRoot_) throw notFound("PocketTTS repository not loaded");
        root = *languageRoot_;
        slot = &voicesInFlight_[name];
    }
    // done runs under the lock inside runOnce, which catches a voice cached between the lookup
    // above and this call.
    runOnce(*slot, [&] { return voiceCache_.contains(name); }, [&] {
        auto data = PocketTtsResourceDownloader::ensureVoice(name, language_, root);
        std::lock_guard lock(mutex_);
        voiceCache_.emplace(name, std::move(data));
    });
    std::lock_guard lock(mutex_);
    // Once runOnce returns without throwing, the voice is in the cache, because either done was
    // true or the flight that succeeded emplaced it.
    return voiceCache_.at(name);
}

void PocketTtsModelStore::loadMimiEncoderIfNeeded() {
    runOnce(encoderInFlight_, [this] { return mimiEncoderModel_ != nullptr; }, [this] {
        // Non-English languages first try the pack's own encoder; if the downloader returns none,
        // they fall back to the shared encoder, which also needs the speaker projection when
        // cloning.
        if (language_ != PocketTtsLanguage::english) {
            if (const auto packLocal = PocketTtsResourceDownloader::ensurePackMimiEncoder(language_, directory_)) {
                loadEncoder(*packLocal, true, "Loading pack-local Mimi encoder (" + std::string(rawValue(language_)) + ")...");
                return;
            }
        }
        loadEncoder(PocketTtsResourceDownloader::ensureMimiEncoder(directory_), false,
                    "Loading Mimi encoder for voice cloning...");
    });
}

void PocketTtsModelStore::loadEncoder(const fs::path& bundle, bool packLocal, const std::string& announcement) {
    logger_.info(announcement);
    const auto start = Clock::now();
    // Encoder compute units default to CPU and GPU.
    Model encoder = MLModel::load(bundle, configuration(computeUnits_.mimiEncoder.value_or(MLComputeUnits::cpuAndGPU)));
    std::lock_guard lock(mutex_);
    mimiEncoderModel_ = std::move(encoder);
    mimiEncoderIsPackLocal_ = packLocal;
    logger_.info("Mimi encoder loaded in " + seconds(start) + "s");
}

// Checks files only, without downloading or loading: first the pack's v3 encoder in the language
// root, then the shared encoder two directories above it. Returns false before load has set the
// root.
bool PocketTtsModelStore::isMimiEncoderAvailable() const {
    std::lock_guard lock(mutex_);
    if (!languageRoot_) return false;
    if (fs::exists(*languageRoot_ / Names::mimiEncoderV3File)) return true;
    return fs::exists(languageRoot_->parent_path().parent_path() / Names::mimiEncoderFile);
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const fs::path& audio) {
    // Throws until loadMimiEncoderIfNeeded has loaded an encoder.
    const auto [encoder, projection] = cloningInputs();
    return PocketTtsVoiceCloner::cloneVoice(audio, *encoder, projection);
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(std::span<const float> samples) {
    const auto [encoder, projection] = cloningInputs();
    return PocketTtsVoiceCloner::cloneVoice(samples, *encoder, projection);
}

std::pair<PocketTtsModelStore::Model, std::optional<PocketTtsVoiceCloner::SpeakerProjection>>
PocketTtsModelStore::cloningInputs() {
    Model encoder;
    bool packLocal = false;
    {
        std::lock_guard lock(mutex_);
        encoder = present(mimiEncoderModel_, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
        packLocal = mimiEncoderIsPackLocal_;
    }
    // A pack-local encoder clones without a projection; the shared one is given the projection,
    // which may still be none when its files are absent.
    if (packLocal) return {std::move(encoder), std::nullopt};
    return {std::move(encoder), loadSpeakerProjection()};
}

// Both files must hold exactly 1024 × 32 = 32768 floats, which is 131072 bytes. The recover file
// sits two directories above the language root, and the target sits in its constants directory.
// Only success is cached, so missing files are retried, and warned about, on every call.
std::optional<PocketTtsVoiceCloner::SpeakerProjection> PocketTtsModelStore::loadSpeakerProjection() {
    std::optional<fs::path> root;
    {
        std::lock_guard lock(mutex_);
        if (speakerProjectionCache_) return speakerProjectionCache_;
        root = languageRoot_;
    }
    if (!root) return std::nullopt;
    constexpr std::size_t values = 1024 * 32;
    auto recover = loadFloatBin(root->parent_path().parent_path() / Names::encoderRecoverPinvFile, values);
    std::optional<std::vector<float>> target;
    // The target is read only when the recover file loaded.
    if (recover) target = loadFloatBin(*root / Names::constantsBinDir / Names::speakerProjWeightFile, values);
    if (recover && target) {
        std::lock_guard lock(mutex_);
        speakerProjectionCache_ = PocketTtsVoiceCloner::SpeakerProjection{std::move(*recover), std::move(*target)};
        return speakerProjectionCache_;
    }
    const std::string name(rawValue(language_));
    // 24-layer languages get the missing-files warning; other non-English languages get the
    // pack-local encoder warning; any other language logs nothing.
    if (transformerLayers(language_) == 24) {
        logger_.warning("PocketTTS speaker projection assets missing for " + name +
                        " (need encoder_recover_pinv.bin at repo root and speaker_proj_weight.bin in constants_bin). "
                        "Live voice cloning will not place the voice correctly until they are available.");
    } else if (language_ != PocketTtsLanguage::english) {
        logger_.warning("PocketTTS live voice cloning for the " + name +
                        " (6-layer) pack requires the pack-local mimi_encoderv3.mlmodelc, which is unavailable — "
                        "the shared-encoder fallback produces garbled/truncated output for this pack. Retry once the "
                        "encoder can be downloaded, or use the 24-layer variant (" + name + "_24l).");
    }
    return std::nullopt;
}

// An unreadable file gives none without a warning; a file of the wrong size is warned about and
// ignored.
std::optional<std::vector<float>> PocketTtsModelStore::loadFloatBin(const fs::path& file,
                                                                    std::size_t expectedCount) const {
    std::string bytes;
    try {
        bytes = platform::foundation::FileSystem::readFile(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (bytes.size() != expectedCount * sizeof(float)) {
        logger_.warning("PocketTTS projection file " + file.filename().string() + " has " +
                        std::to_string(bytes.size()) + " bytes, expected " +
                        std::to_string(expectedCount * sizeof(float)) + "; ignoring.");
        return std::nullopt;
    }
    std::vector<float> values(expectedCount);
    // The bytes are copied as they are, so the values are read in the host's byte order.
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

// Each getter reads under the mutex and returns the value held at that moment, throwing
// modelNotFound while it is absent.
PocketTtsModelStore::Model PocketTtsModelStore::condStep() const {
    std::lock_guard lock(mutex_);
    return present(condStepModel_, "PocketTTS cond_step model not loaded");
}

PocketTtsModelStore::Model PocketTtsModelStore::condPrefill() const {
    std::lock_guard lock(mutex_);
    return present(condPrefillModel_, "PocketTTS cond_prefill model not loaded");
}

bool PocketTtsModelStore::hasCondPrefill() const {
    std::lock_guard lock(mutex_);
    return condPrefillModel_ != nullptr;
}

PocketTtsModelStore::Model PocketTtsModelStore::flowlmStep() const {
    std::lock_guard lock(mutex_);
    return present(flowlmStepModel_, "PocketTTS flowlm_step model not loaded");
}

PocketTtsModelStore::Model PocketTtsModelStore::flowDecoder() const {
    std::lock_guard lock(mutex_);
    return present(flowDecoderModel_, "PocketTTS flow_decoder model not loaded");
}

PocketTtsModelStore::Model PocketTtsModelStore::mimiDecoder() const {
    std::lock_guard lock(mutex_);
    return present(mimiDecoderModel_, "PocketTTS mimi_decoder model not loaded");
}

PocketTtsModelStore::Model PocketTtsModelStore::mimiEncoder() const {
    std::lock_guard lock(mutex_);
    return present(mimiEncoderModel_, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
}

bool PocketTtsModelStore::mimiEncoderIsPackLocal() const {
    std::lock_guard lock(mutex_);
    return mimiEncoderIsPackLocal_;
}

// Throws in placements other than aneState, since only loadStatePipeline sets the state models.
PocketTtsStateModels PocketTtsModelStore::stateModels() const {
    std::lock_guard lock(mutex_);
    return *present(stateModels_, "PocketTTS state models not loaded");
}

PocketTtsLayerKeys PocketTtsModelStore::condStepLayerKeys() const {
    std::lock_guard lock(mutex_);
    return *present(condLayerKeys_, "PocketTTS cond_step layer keys not discovered");
}

// Unlike condStepLayerKeys, returns none instead of throwing, as in aneState placement, where
// discoverKeys never runs.
std::optional<PocketTtsLayerKeys> PocketTtsModelStore::condPrefillStepLayerKeys() const {
    std::lock_guard lock(mutex_);
    return condLayerKeys_;
}

PocketTtsLayerKeys PocketTtsModelStore::flowLMStepLayerKeys() const {
    std::lock_guard lock(mutex_);
    return *present(flowlmLayerKeys_, "PocketTTS flowlm_step layer keys not discovered");
}

PocketTtsMimiKeys PocketTtsModelStore::mimiDecoderKeys() const {
    std::lock_guard lock(mutex_);
    return *present(mimiDecoderKeys_, "PocketTTS mimi_decoder keys not discovered");
}

std::shared_ptr<const PocketTtsConstantsBundle> PocketTtsModelStore::constants() const {
    std::lock_guard lock(mutex_);
    return present(constants_, "PocketTTS constants not loaded");
}

// The language root set by load; voiceData, isMimiEncoderAvailable and the speaker projection also
// depend on it.
fs::path PocketTtsModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    return *present(languageRoot_, "PocketTTS repository not loaded");
}

}  // namespace tessaro
