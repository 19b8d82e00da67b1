/*
 * Implements the multilingual manager. loadedModels is the single gate that runs at most one load
 * at a time and publishes its result under mutex_. synthesize builds a synthesiser over the shared
 * models and serialises runs with synthesisMutex_. cleanup only signals the stop source of a load
 * in flight.
 */
#include "engine/TTS/Chatterbox/ChatterboxManager.hpp"

#include "engine/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "engine/TTS/Chatterbox/ChatterboxModels.hpp"

#include <algorithm>
#include <cstdio>

namespace tessaro {
namespace {

const AppLogger& logger() {
    static const AppLogger shared{"ChatterboxManager"};
    return shared;
}

long long wholeMilliseconds(double seconds) { return static_cast<long long>(seconds * 1000); }

}  // namespace

std::shared_ptr<const ChatterboxModels> ChatterboxManager::loadedModels(const ProgressHandler& progressHandler) {
    std::unique_lock lock(mutex_);
    // Waits while another thread loads. After a failed load, models_ is empty and loading_ is
    // false, so a woken caller starts its own attempt.
    loadEnded_.wait(lock, [&] { return models_ || !loading_; });
    if (models_) return models_;
    loading_ = true;
    // Each attempt gets a fresh stop source, so a stop requested during an earlier, cancelled load
    // does not cancel this one.
    loadStop_ = std::stop_source();
    const auto stop = loadStop_.get_token();
    lock.unlock();
    std::shared_ptr<const ChatterboxModels> models;
    try {
        models = std::make_shared<const ChatterboxModels>(ChatterboxModels::load(std::nullopt, progressHandler, stop));
    } catch (...) {
        lock.lock();
        loading_ = false;
        loadEnded_.notify_all();
        throw;
    }
    lock.lock();
    models_ = models;
    loading_ = false;
    loadEnded_.notify_all();
    lock.unlock();
    logger().info("Chatterbox Multilingual models ready");
    return models;
}

void ChatterboxManager::initialize(const ProgressHandler& progressHandler) { loadedModels(progressHandler); }

ChatterboxManager::Audio ChatterboxManager::synthesize(std::string_view text, std::string_view language,
                                                       float cfgWeight, float temperature, float repetitionPenalty,
                                                       float minP, float topP, std::uint64_t seed) {
    // Models are fetched before synthesisMutex_ is taken, so a caller waiting for the first load
    // does not hold the synthesis lock meanwhile.
    const ChatterboxSynthesizer synthesizer(loadedModels({}));
    const std::lock_guard oneAtATime(synthesisMutex_);
    auto result = synthesizer.synthesize(text, language, cfgWeight, temperature, repetitionPenalty, minP, topP, seed);
    logger().info(synthesisLine(result));
    return {std::move(result.samples), ChatterboxConstants::sampleRate};
}

void ChatterboxManager::cleanup() {
    const std::lock_guard lock(mutex_);
    if (loading_) loadStop_.request_stop();
}

std::string ChatterboxManager::synthesisLine(const ChatterboxSynthesizer::Result& result) {
    const double seconds = static_cast<double>(result.samples.size()) / 24000.0;
    // Divides by at least 1, so a result with no drawn tokens cannot divide by zero; 1.284 s over
    // 60 drawn tokens gives 21.4 ms/token.
    const double perToken =
        result.decodeSeconds * 1000 / static_cast<double>(std::max<std::int64_t>(result.drawnTokenCount, 1));
    char line[256];
    std::snprintf(line, sizeof line,
                  "Synthesized %.2fs (%lld tokens): prefill %lldms, decode %.1fms/token, flow %lldms, vocoder %lldms",
                  seconds, static_cast<long long>(result.speechTokenCount), wholeMilliseconds(result.prefillSeconds),
                  perToken, wholeMilliseconds(result.flowSeconds), wholeMilliseconds(result.vocoderSeconds));
    return line;
}

}  // namespace tessaro
