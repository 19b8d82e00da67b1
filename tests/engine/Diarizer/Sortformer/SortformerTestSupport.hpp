/*
 * Helpers for the Sortformer diarizer tests that build scripted model bundles from a
 * configuration, load them into a diarizer, and make synthetic 16 kHz audio. optionsFor feeds
 * loadModels, and loadModels feeds makeReady, so a ready diarizer's bundle has the same shapes as
 * its configuration. errorText turns a failing call into its message so tests can compare text.
 */
#pragma once

#include "engine/Diarizer/Core/DiarizerTimelineConfig.hpp"
#include "engine/Diarizer/Sortformer/SortformerConfig.hpp"
#include "engine/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "engine/Diarizer/Sortformer/SortformerModels.hpp"
#include "tests/support/SortformerScriptedModels.hpp"
#include "tests/support/SyntheticConversation.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sortformertest {

// The scripted model for a configuration's shapes and geometry.
inline testsupport::SortformerScriptedOptions optionsFor(const tessaro::SortformerConfig& config) {
    // Copies the configuration's frame and buffer sizes into the scripted model, so a bundle built
    // from these options matches the diarizer created from the same configuration.
    testsupport::SortformerScriptedOptions options;
    options.chunkMelFrames = config.chunkMelFrames();
    options.fifoLen = config.fifoLen;
    options.spkcacheLen = config.spkcacheLen;
    // Geometry values are stored as decimal strings under fixed key names.
    options.geometry = {{"chunk_len", std::to_string(config.chunkLen)},
                        {"chunk_left_context", std::to_string(config.chunkLeftContext)},
                        {"chunk_right_context", std::to_string(config.chunkRightContext)},
                        {"fifo_len", std::to_string(config.fifoLen)},
                        {"spkcache_len", std::to_string(config.spkcacheLen)}};
    return options;
}

inline tessaro::SortformerModels loadModels(const testsupport::TemporaryFolder& folder,
                                            const tessaro::SortformerConfig& config,
                                            const testsupport::SortformerScriptedOptions& options) {
    // The bundle is written into the folder first and loaded from there, so the folder must still
    // exist during the load.
    return tessaro::SortformerModels::load(config, testsupport::writeSortformerBundle(folder.path(), options));
}

inline tessaro::SortformerModels loadModels(const testsupport::TemporaryFolder& folder,
                                            const tessaro::SortformerConfig& config) {
    // Uses options derived from the same configuration, so shapes cannot drift apart.
    return loadModels(folder, config, optionsFor(config));
}

inline std::shared_ptr<tessaro::SortformerDiarizer> makeDiarizer(
    const tessaro::SortformerConfig& config = tessaro::SortformerConfig::defaultPreset(),
    tessaro::DiarizerTimelineConfig timeline = tessaro::DiarizerTimelineConfig::sortformerDefault()) {
    return std::make_shared<tessaro::SortformerDiarizer>(config, timeline);
}

inline std::shared_ptr<tessaro::SortformerDiarizer> makeReady(
    const testsupport::TemporaryFolder& folder,
    const tessaro::SortformerConfig& config = tessaro::SortformerConfig::defaultPreset(),
    tessaro::DiarizerTimelineConfig timeline = tessaro::DiarizerTimelineConfig::sortformerDefault()) {
    auto diarizer = makeDiarizer(config, timeline);
    // initialize runs right after construction, so the returned diarizer is ready for audio.
    diarizer->initialize(loadModels(folder, config));
    return diarizer;
}

// One voice for the whole length.
inline std::vector<float> voice(int speaker, double seconds) {
    // A single segment from time zero to the end, with the conversation length equal to the
    // segment length.
    return testsupport::SyntheticConversation({{speaker, 0.0, seconds}}, seconds).samples();
}

inline std::vector<float> silence(double seconds) {
    // Assumes 16000 samples per second and truncates toward zero; for example, 0.25 s gives 4000
    // zeros.
    return std::vector<float>(static_cast<std::size_t>(seconds * 16000), 0.0F);
}

// head is taken by value, so the caller's vector is never changed.
inline std::vector<float> joined(std::vector<float> head, const std::vector<float>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// What a call throws, as its message; empty when it throws nothing.
inline std::string errorText(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        // Only std::exception and its subclasses are caught; any other thrown type passes through
        // to the test.
        return error.what();
    }
    return {};
}

}  // namespace sortformertest
