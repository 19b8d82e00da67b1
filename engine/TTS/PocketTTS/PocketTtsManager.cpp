/*
 * Wraps a shared model store with an initialised flag, a default voice and a cleanup counter, all
 * guarded by one mutex. Each synthesis path checks the flag, holds a synthesizer binding to the
 * store and delegates to PocketTtsSynthesizer with this manager's language. An optional voice
 * becomes the default voice's name. Initialisation loads outside the lock and commits only if no
 * cleanup happened in between. Cloning, saving and loading voices go straight to the store or the
 * voice cloner without the initialised check.
 */
#include "engine/TTS/PocketTTS/PocketTtsManager.hpp"

#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"
#include "engine/TTS/PocketTTS/PocketTTSError.hpp"
#include "platform/foundation/FileSystem.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using Synth = PocketTtsSynthesizer;
using Binding = PocketTtsSynthesizer::Context::Binding;

}  // namespace

// Only builds the store object; loading waits for initialize or a cloning call.
PocketTtsManager::PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language,
                                   std::optional<fs::path> directory, PocketTtsPrecision precision,
                                   PocketTtsModelPlacement placement, PocketTtsComputeUnits computeUnits)
    : logger_(std::string(LoggerCategories::pocketTtsManager)),
      modelStore_(std::make_shared<PocketTtsModelStore>(language, std::move(directory), precision, placement,
                                                        computeUnits)),
      language_(language),
      defaultVoice_(std::move(defaultVoice)) {}

bool PocketTtsManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return isInitialized_;
}

void PocketTtsManager::initialize() {
    // The cleanup count taken before loading lets the commit below tell whether cleanup ran during
    // the load, since the mutex is not held across it. Example: the count is read as 0, cleanup
    // raises it to 1 mid-load, the comparison fails, and CancellationError leaves isInitialized_
    // false.
    std::uint64_t cleanups = 0;
    {
        std::lock_guard lock(mutex_);
        cleanups = cleanups_;
    }
    // Runs unlocked so isAvailable, setDefaultVoice and cleanup are not blocked for the length of
    // a download.
    modelStore_->loadIfNeeded();
    {
        std::lock_guard lock(mutex_);
        if (cleanups_ != cleanups) throw CancellationError();
        isInitialized_ = true;
    }
    logger_.notice("PocketTtsManager initialized");
}

void PocketTtsManager::requireInitialized() const {
    std::lock_guard lock(mutex_);
    if (!isInitialized_) throw PocketTTSError(PocketTTSError::Case::modelNotFound, "PocketTTS model not initialized");
}

std::string PocketTtsManager::voiceName(const Voice& voice) const {
    // An explicit voice needs no lock; only the default is shared with setDefaultVoice, so it is
    // copied under the mutex.
    if (voice) return *voice;
    std::lock_guard lock(mutex_);
    return defaultVoice_;
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(std::string_view text, const Voice& voice, float temperature,
                                                       bool deEss, int maxTokensPerChunk) {
    return synthesizeDetailed(text, voice, temperature, deEss, maxTokensPerChunk).audio;
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(std::string_view text, const PocketTtsVoiceData& voiceData,
                                                       float temperature, bool deEss, int maxTokensPerChunk) {
    requireInitialized();
    // The binding lives until the synthesis returns, covering the whole call.
    const Binding binding(modelStore_);
    return Synth::synthesize(text, voiceData, temperature, std::nullopt, deEss, maxTokensPerChunk, language_).audio;
}

PocketTtsSynthesizer::SynthesisResult PocketTtsManager::synthesizeDetailed(std::string_view text, const Voice& voice,
                                                                           float temperature, bool deEss,
                                                                           int maxTokensPerChunk) {
    requireInitialized();
    const std::string name = voiceName(voice);
    const Binding binding(modelStore_);
    return Synth::synthesize(text, name, temperature, std::nullopt, deEss, maxTokensPerChunk, language_);
}

PocketTtsFrameStream PocketTtsManager::synthesizeStreaming(std::string_view text, const Voice& voice,
                                                           float temperature, int maxTokensPerChunk) {
    requireInitialized();
    const std::string name = voiceName(voice);
    const Binding binding(modelStore_);
    // Fetched before the stream is built, so the voice is resolved before this function returns.
    const auto voiceData = modelStore_->voiceData(name);
    return Synth::synthesizeStreaming(text, voiceData, temperature, std::nullopt, maxTokensPerChunk, language_);
}

PocketTtsFrameStream PocketTtsManager::synthesizeStreaming(std::string_view text, const PocketTtsVoiceData& voiceData,
                                                           float temperature, int maxTokensPerChunk) {
    requireInitialized();
    const Binding binding(modelStore_);
    return Synth::synthesizeStreaming(text, voiceData, temperature, std::nullopt, maxTokensPerChunk, language_);
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(const Voice& voice, float temperature,
                                                                std::optional<std::uint64_t> seed) {
    requireInitialized();
    // The voice data is fetched before buildSession takes its binding, so the lookup runs outside
    // it.
    return buildSession(modelStore_->voiceData(voiceName(voice)), temperature, seed);
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(const PocketTtsVoiceData& voiceData,
                                                                float temperature,
                                                                std::optional<std::uint64_t> seed) {
    requireInitialized();
    return buildSession(voiceData, temperature, seed);
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::buildSession(const PocketTtsVoiceData& voiceData,
                                                                 float temperature,
                                                                 std::optional<std::uint64_t> seed) {
    const Binding binding(modelStore_);
    return Synth::makeSession(voiceData, temperature, seed, language_);
}

void PocketTtsManager::synthesizeToFile(std::string_view text, const fs::path& outputFile, const Voice& voice,
                                        float temperature, bool deEss, int maxTokensPerChunk) {
    // Synthesising fully before writing means a synthesis error throws before the file is touched.
    const auto audio = synthesize(text, voice, temperature, deEss, maxTokensPerChunk);
    platform::foundation::FileSystem::writeFileAtomically(
        outputFile, std::string_view(reinterpret_cast<const char*>(audio.data()), audio.size()));
    logger_.notice("Saved synthesized audio to: " + outputFile.filename().string());
}

void PocketTtsManager::setDefaultVoice(std::string voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

void PocketTtsManager::cleanup() {
    std::lock_guard lock(mutex_);
    isInitialized_ = false;
    // Bumping the counter is what makes an initialize already in progress throw instead of marking
    // the manager ready.
    ++cleanups_;
}

bool PocketTtsManager::isVoiceCloningAvailable() const { return modelStore_->isMimiEncoderAvailable(); }

PocketTtsVoiceData PocketTtsManager::cloneVoice(const fs::path& audio) {
    // There is no requireInitialized here because the encoder is loaded on demand, so cloning
    // works before initialize and after cleanup.
    modelStore_->loadMimiEncoderIfNeeded();
    return modelStore_->cloneVoice(audio);
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(std::span<const float> samples) {
    modelStore_->loadMimiEncoderIfNeeded();
    return modelStore_->cloneVoice(samples);
}

void PocketTtsManager::saveClonedVoice(const PocketTtsVoiceData& voice, const fs::path& file) const {
    PocketTtsVoiceCloner::saveVoice(voice, file);
}

PocketTtsVoiceData PocketTtsManager::cloneVoiceToFile(const fs::path& audio, const fs::path& file) {
    auto voice = cloneVoice(audio);
    // A save failure throws, so the caller gets no voice back when the file could not be written.
    PocketTtsVoiceCloner::saveVoice(voice, file);
    return voice;
}

PocketTtsVoiceData PocketTtsManager::loadClonedVoice(const fs::path& file) const {
    return PocketTtsVoiceCloner::loadVoice(file);
}

}  // namespace tessaro
