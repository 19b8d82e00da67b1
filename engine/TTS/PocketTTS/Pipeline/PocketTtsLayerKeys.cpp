/*
 * Finds the per-layer output names of a flow-LM model, either by classifying each output of a
 * loaded model by its multi-array shape or by building the fixed names used by Neural Engine
 * conversions. discover sorts cache names by the layer index written in them and position names by
 * their trailing number. It then checks both counts against the expected layer count and, for the
 * flow-LM step, that the transformer and end-of-sequence outputs were found. The error factories
 * build the message thrown for each failed check.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"

#include "engine/ASR/Parakeet/TokenVocabulary.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/text/UnicodeScalar.hpp"

#include <algorithm>
#include <functional>
#include <limits>

namespace tessaro {
namespace {

using platform::ml::MLShape;
using KeyFunction = std::function<std::optional<std::int64_t>(std::string_view)>;

// Outputs are recognized only by these exact shapes, and an output matching none is ignored; if
// two outputs share the transformer or eos shape, the one seen later in the description's
// iteration wins.
const MLShape cacheShape{2, 1, 512, 16, 64};
const MLShape positionShape{1};
const MLShape transformerShape{1, 1, 1024};
const MLShape eosShape{1, 1, 1};
constexpr std::string_view cachePrefix = "new_cache_";

// A name without a key sorts as the largest key; equal keys go by name.
void sortByKey(std::vector<std::string>& names, const KeyFunction& key) {
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    // The order is key first, then name, and the sort is stable, so the result does not depend on
    // input order: {position2, x, position10} sorts as position2, position10, x, because x's
    // missing key counts as the int64 maximum.
    std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        const std::int64_t keyA = key(a).value_or(largest);
        const std::int64_t keyB = key(b).value_or(largest);
        return keyA != keyB ? keyA < keyB : a < b;
    });
}

// "new_cache_" + N + "_…" holds layer (N - 1) / 2.
std::optional<std::int64_t> cacheLayerIndex(std::string_view name) {
    // Example: "new_cache_3_k" leaves "3_k", the run before the underscore parses to 3, and (3 -
    // 1) / 2 gives layer 1; "new_cache_1_…" and "new_cache_2_…" both give layer 0, so consecutive
    // numbers pair up on one layer.
    if (!name.starts_with(cachePrefix)) return std::nullopt;
    const std::string_view rest = name.substr(cachePrefix.size());
    const auto separator = rest.find('_');
    if (separator == std::string_view::npos) return std::nullopt;
    // A name with no underscore after the prefix, or whose run decimalTokenId rejects, has no key
    // and sorts last.
    const auto number = decimalTokenId(rest.substr(0, separator));
    if (!number) return std::nullopt;
    // Wide, so that the smallest 64-bit number cannot overflow; division truncates toward zero.
    return static_cast<std::int64_t>((static_cast<__int128>(*number) - 1) / 2);
}

std::string boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

using DiscoveryError = PocketTtsLayerKeys::DiscoveryError;

DiscoveryError DiscoveryError::shapeMismatch(const std::string& modelName, std::int64_t expectedLayers,
                                             std::int64_t actualCaches) {
    return {Case::shapeMismatch, "PocketTTS layer-key discovery on " + modelName + ": expected " +
                                     std::to_string(expectedLayers) + " cache outputs, found " +
                                     std::to_string(actualCaches)};
}

// discover calls this only after the cache count has matched, so the expected layer count it
// passes as cacheCount equals the real cache count.
DiscoveryError DiscoveryError::positionMismatch(const std::string& modelName, std::int64_t cacheCount,
                                                std::int64_t positionCount) {
    return {Case::positionMismatch, "PocketTTS layer-key discovery on " + modelName + ": " +
                                        std::to_string(cacheCount) + " cache outputs but " +
                                        std::to_string(positionCount) + " position outputs"};
}

DiscoveryError DiscoveryError::missingFlowLMOutputs(const std::string& modelName, bool hasTransformer, bool hasEos) {
    return {Case::missingFlowLMOutputs, "PocketTTS " + modelName + " missing flowlm outputs (transformer=" +
                                            boolText(hasTransformer) + ", eos=" + boolText(hasEos) + ")"};
}

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const platform::ml::MLModel& model, ModelKind kind,
                                                std::int64_t expectedLayers, const std::string& modelName) {
    PocketTtsLayerKeys keys;
    // Only outputs with a multi-array constraint are classified; outputs of other kinds are
    // skipped.
    for (const auto& [name, output] : model.modelDescription().outputDescriptionsByName) {
        if (!output.multiArrayConstraint) continue;
        const MLShape& shape = output.multiArrayConstraint->shape;
        if (shape == cacheShape) {
            keys.cacheKeys.push_back(name);
        } else if (shape == positionShape) {
            keys.positionKeys.push_back(name);
        } else if (shape == transformerShape) {
            keys.transformerOut = name;
        } else if (shape == eosShape) {
            keys.eosLogit = name;
        }
    }
    // Each list is sorted by the number its names carry, so entry i of each list belongs to layer
    // i when the names follow those patterns.
    sortByKey(keys.cacheKeys, cacheLayerIndex);
    sortByTrailingNumber(keys.positionKeys);
    const auto caches = static_cast<std::int64_t>(keys.cacheKeys.size());
    const auto positions = static_cast<std::int64_t>(keys.positionKeys.size());
    // The cache count is checked first, so a model wrong in both counts reports the cache
    // mismatch.
    if (caches != expectedLayers) throw DiscoveryError::shapeMismatch(modelName, expectedLayers, caches);
    if (positions != expectedLayers) throw DiscoveryError::positionMismatch(modelName, expectedLayers, positions);
    // A conditioner's transformer and eos names are dropped even when their shapes matched, so
    // conditioner keys never carry them; a flow-LM step must have both or discovery throws.
    if (kind == ModelKind::conditioner) {
        keys.transformerOut.reset();
        keys.eosLogit.reset();
    } else if (!keys.transformerOut || !keys.eosLogit) {
        throw DiscoveryError::missingFlowLMOutputs(modelName, keys.transformerOut.has_value(), keys.eosLogit.has_value());
    }
    return keys;
}

// Builds names without reading any model: layers = 2 gives new_k_cache0/1, new_v_cache0/1 and
// new_position0/1. vCacheKeys is engaged only here, even when empty (layers ≤ 0 yields empty
// lists).
PocketTtsLayerKeys PocketTtsLayerKeys::aneKeys(std::int64_t layers, ModelKind kind) {
    PocketTtsLayerKeys keys;
    keys.vCacheKeys.emplace();
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        const std::string index = std::to_string(layer);
        keys.cacheKeys.push_back("new_k_cache" + index);
        keys.vCacheKeys->push_back("new_v_cache" + index);
        keys.positionKeys.push_back("new_position" + index);
    }
    if (kind == ModelKind::flowLM) {
        keys.transformerOut = "transformer_out";
        keys.eosLogit = "is_eos";
    }
    return keys;
}

// Walks characters backward while each one's first scalar has a numeric type, moving start to that
// character's byte offset in name; the characters point into name, so start always lands on a
// character boundary.
std::optional<std::int64_t> PocketTtsLayerKeys::trailingNumber(std::string_view name) {
    const auto characters = TextCharacters::characters(name);
    std::size_t start = name.size();
    for (auto character = characters.rbegin(); character != characters.rend(); ++character) {
        if (!platform::text::UnicodeScalar::hasNumericType(TextCharacters::firstScalar(*character))) break;
        start = static_cast<std::size_t>(character->data() - name.data());
    }
    // No numeric character at the end, as in "position", gives none.
    if (start == name.size()) return std::nullopt;
    const std::string_view run = name.substr(start);
    // Only ASCII digits parse; other numerals (Arabic-Indic, Roman) give none.
    if (run.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // Example: "layer_12" leaves run "12", which parses to 12.
    return decimalTokenId(run);
}

void PocketTtsLayerKeys::sortByTrailingNumber(std::vector<std::string>& names) { sortByKey(names, trailingNumber); }

}  // namespace tessaro
