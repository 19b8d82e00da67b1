/*
 * Implements the Nano manager with the same load-once gate as the multilingual one. loadedModels
 * waits for or starts a load under mutex_, releases the lock during the load itself and then
 * publishes the result. synthesize serialises runs on synthesisMutex_. The output capacity fixed
 * at construction selects which flow and vocoder files load and is named in the ready log line.
 */
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoManager.hpp"

#include "engine/TTS/Chatterbox/ChatterboxManager.hpp"
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"

#include <string>

namespace tessaro {
namespace {

const AppLogger& logger() {
    static const AppLogger shared{"ChatterboxNanoManager"};
    return shared;
}

}  // namespace

std::shared_ptr<const ChatterboxNanoModels> ChatterboxNanoManager::loadedModels(const ProgressHandler& progressHandler) {
    std::unique_lock lock(mutex_);
    loadEnded_.wait(lock, [&] { return models_ || !loading_; });
    if (models_) return models_;
    loading_ = true;
    // Each attempt gets its own stop source, so cleanup cancels only the attempt in flight.
    loadStop_ = std::stop_source();
    const auto stop = loadStop_.get_token();
    lock.unlock();
    std::shared_ptr<const ChatterboxNanoModels> models;
    try {
        models = std::make_shared<const ChatterboxNanoModels>(
            ChatterboxNanoModels::load(std::nullopt, outputCapacity_, progressHandler, stop));
    } catch (...) {
        // A failed load resets the flag and wakes waiters, who then find no models and start their
        // own attempt.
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
    logger().info("Chatterbox Nano models ready (" + std::string(rawValue(outputCapacity_)) + " capacity)");
    return models;
}

void ChatterboxNanoManager::initialize(const ProgressHandler& progressHandler) { loadedModels(progressHandler); }

ChatterboxNanoManager::Audio ChatterboxNanoManager::synthesize(std::string_view text, float temperature,
                                                               std::int64_t topK, float topP,
                                                               float repetitionPenalty, std::uint64_t seed) {
    const ChatterboxNanoSynthesizer synthesizer(loadedModels({}));
    const std::lock_guard oneAtATime(synthesisMutex_);
    auto result = synthesizer.synthesize(text, temperature, topK, topP, repetitionPenalty, seed);
    // Reuses the multilingual line formatter, whose 24000 divisor matches the Nano sample rate.
    logger().info(ChatterboxManager::synthesisLine(result));
    return {std::move(result.samples), ChatterboxNanoConstants::sampleRate};
}

void ChatterboxNanoManager::cleanup() {
    const std::lock_guard lock(mutex_);
    if (loading_) loadStop_.request_stop();
}

}  // namespace tessaro
