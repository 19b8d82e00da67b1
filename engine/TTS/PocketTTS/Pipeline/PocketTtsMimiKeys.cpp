/*
 * Pairs each recurrent state input of the Mimi decoder with the output that carries its next
 * value. discover finds the audio output by its [1, 1, 1920] shape and records the shape of every
 * multi-array input except latent. It then walks a fixed canonical list of state names: an input
 * with a same-named output pairs with that output, and any other takes the first unused output of
 * its shape, with outputs ordered by trailing number. Inputs missing from the canonical list get a
 * recorded shape but no pairing.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.hpp"

#include "engine/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "platform/ml/MLModel.hpp"

#include <array>
#include <optional>
#include <set>
#include <string_view>

namespace tessaro {
namespace {

using platform::ml::MLShape;
using DiscoveryError = PocketTtsMimiKeys::DiscoveryError;

const MLShape audioShape{1, 1, 1920};

// A canonical name that is not among the model's inputs is skipped, not treated as an error.
constexpr std::array<std::string_view, 24> canonicalStateOrder{
    "upsample_partial", "attn0_cache",      "attn0_offset",     "attn1_cache",      "attn1_offset",
    "conv0_prev",       "conv0_first",      "convtr0_partial",  "res0_conv0_prev",  "res0_conv0_first",
    "res0_conv1_prev",  "res0_conv1_first", "convtr1_partial",  "res1_conv0_prev",  "res1_conv0_first",
    "res1_conv1_prev",  "res1_conv1_first", "convtr2_partial",  "res2_conv0_prev",  "res2_conv0_first",
    "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev",  "conv_final_first"};

// Formats a shape for error messages, e.g. [1, 512, 16]; an empty shape gives "[]".
std::string listText(const MLShape& shape) {
    std::string text = "[";
    for (std::size_t index = 0; index < shape.size(); ++index) {
        if (index > 0) text += ", ";
        text += std::to_string(shape[index]);
    }
    return text + "]";
}

// Returns the first output, in the description's iteration order, whose shape is exactly [1, 1,
// 1920]; outputs without a multi-array constraint never match.
std::optional<std::string> findAudioOutput(const platform::ml::MLModelDescription& description) {
    for (const auto& [name, output] : description.outputDescriptionsByName) {
        if (output.multiArrayConstraint && output.multiArrayConstraint->shape == audioShape) return name;
    }
    return std::nullopt;
}

}  // namespace

DiscoveryError DiscoveryError::unmatchedStateInput(const std::string& name, const std::vector<std::int64_t>& shape) {
    return {Case::unmatchedStateInput,
            "PocketTTS Mimi decoder: no output of shape " + listText(shape) + " for state input '" + name + "'"};
}

DiscoveryError DiscoveryError::missingAudioOutput() {
    return {Case::missingAudioOutput, "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output"};
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const platform::ml::MLModel& model) {
    const auto& description = model.modelDescription();
    PocketTtsMimiKeys keys;
    const auto audio = findAudioOutput(description);
    // The audio output is found first, so a decoder lacking it fails before any state pairing.
    if (!audio) throw DiscoveryError::missingAudioOutput();
    keys.audioOutput = *audio;
    for (const auto& [name, input] : description.inputDescriptionsByName) {
        if (input.multiArrayConstraint && name != "latent") keys.stateShapes[name] = input.multiArrayConstraint->shape;
    }
    std::set<std::string> namedPartner;
    std::map<MLShape, std::vector<std::string>> candidates;
    for (const auto& [name, output] : description.outputDescriptionsByName) {
        // The audio output never becomes a state candidate, even if a state input has the same
        // shape.
        if (name == keys.audioOutput) continue;
        // An output named exactly like a state input is reserved for that input and kept out of
        // the shape pool, so no other input can take it.
        if (keys.stateShapes.contains(name)) {
            namedPartner.insert(name);
        } else if (output.multiArrayConstraint) {
            candidates[output.multiArrayConstraint->shape].push_back(name);
        }
    }
    // Sorting makes the choice within a shape deterministic: outputs x_2 and x_10 of one shape go,
    // in that order, to the earlier canonical inputs.
    for (auto& [shape, names] : candidates) PocketTtsLayerKeys::sortByTrailingNumber(names);
    for (const std::string_view canonical : canonicalStateOrder) {
        const std::string name(canonical);
        const auto shape = keys.stateShapes.find(name);
        if (shape == keys.stateShapes.end()) continue;
        if (namedPartner.contains(name)) {
            keys.stateMapping.push_back({name, name});
            continue;
        }
        // operator[] creates an empty list for a shape that no output has, which then throws
        // below.
        auto& names = candidates[shape->second];
        if (names.empty()) throw DiscoveryError::unmatchedStateInput(name, shape->second);
        keys.stateMapping.push_back({name, names.front()});
        // Removing the taken output stops one output from serving two inputs: with two inputs of
        // shape S and only one output of shape S, the second input throws unmatchedStateInput.
        names.erase(names.begin());
    }
    return keys;
}

}  // namespace tessaro
