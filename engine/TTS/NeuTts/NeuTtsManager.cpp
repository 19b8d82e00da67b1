/*
 * Loads the NeuTTS-2E models once, behind a mutex, and runs syntheses over them. initialize takes
 * a stop token under the lock, loads without holding it, then publishes the shared read-only
 * models unless a cleanup stopped the load or another call already published a set. synthesize
 * loads on demand, builds a synthesizer per call over the shared models, and logs a timing
 * summary. cleanup only requests a stop; it never drops models.
 */
#include "engine/TTS/NeuTts/NeuTtsManager.hpp"

#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/NeuTts/NeuTtsConstants.hpp"
#include "engine/TTS/NeuTts/NeuTtsModels.hpp"
#include "engine/TTS/NeuTts/NeuTtsSynthesizer.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace tessaro {
namespace {

const AppLogger& logger() {
    static const AppLogger shared{std::string(LoggerCategories::neuTtsManager)};
    return shared;
}

// The 64-byte buffer is ample for the short fixed-point formats used here; snprintf truncates
// rather than overflowing.
std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Truncates toward zero: 0.0847 s becomes "84".
std::string milliseconds(double seconds) { return std::to_string(static_cast<std::int64_t>(seconds * 1000)); }

}  // namespace

std::string NeuTtsManager::summary(const NeuTtsSynthesizer::Result& result) {
    const double length = static_cast<double>(result.samples.size()) / static_cast<double>(NeuTtsConstants::sampleRate);
    // A floor of one token keeps the per-token decode time finite when nothing was generated.
    const double tokens = static_cast<double>(std::max<std::int64_t>(result.generatedTokenCount, 1));
    return "Synthesized " + formatted("%.2f", length) + "s (" + std::to_string(result.codeCount) +
           " codes): prefill " + milliseconds(result.prefillSeconds) + "ms, decode " +
           formatted("%.1f", result.decodeSeconds * 1000 / tokens) + "ms/token, codec " +
           milliseconds(result.codecSeconds) + "ms";
}

void NeuTtsManager::initialize(const ProgressHandler& progressHandler) {
    std::stop_token stop;
    {
        std::lock_guard lock(mutex_);
        if (models_) return;
        // A source stopped by an earlier cleanup is replaced, otherwise every later load would be
        // cancelled at once.
        if (loadStop_.stop_requested()) loadStop_ = std::stop_source();
        stop = loadStop_.get_token();
    }
    // The load runs outside the lock, so two first calls may both load; the one that publishes
    // second discards its set.
    auto loaded = std::make_shared<const NeuTtsModels>(NeuTtsModels::load(std::nullopt, progressHandler, stop));
    std::lock_guard lock(mutex_);
    // Checked under the lock so a cleanup that arrived during the load discards the finished set
    // instead of publishing it.
    throwIfCancelled(stop);
    if (models_) return;  // an overlapping first call finished first
    models_ = std::move(loaded);
    logger().info("NeuTTS-2E models ready");
}

NeuTtsManager::Audio NeuTtsManager::synthesize(std::string_view text, std::string_view speaker,
                                               std::string_view emotion, float temperature, std::int64_t topK,
                                               std::uint64_t seed) {
    auto models = loadedModels();
    if (!models) {
        // initialize throws on failure or cancellation, so reaching the next line means a set has
        // been published.
        initialize();
        models = loadedModels();
    }
    auto result = NeuTtsSynthesizer(*models).synthesize(text, speaker, emotion, temperature, topK, seed);
    logger().info(summary(result));
    return {std::move(result.samples), NeuTtsConstants::sampleRate};
}

void NeuTtsManager::cleanup() {
    std::lock_guard lock(mutex_);
    // Only signals the load in flight; published models stay and later syntheses still use them.
    loadStop_.request_stop();
}

std::shared_ptr<const NeuTtsModels> NeuTtsManager::loadedModels() const {
    std::lock_guard lock(mutex_);
    return models_;
}

}  // namespace tessaro
