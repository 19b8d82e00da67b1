/*
 * Picks one reading for each polyphonic character with a g2pW model: disambiguate encodes the
 * whole character list once, then for each target runs the model at that character's token
 * position and takes the best-scoring candidate label from the catalog, returned as bopomofo keyed
 * by character position. runOne builds the model's four int32 inputs with makeInt32Array and turns
 * its logits into floats with flatten. The whole pass holds mutex_, so concurrent calls, including
 * through G2P copies sharing this model, run one at a time.
 */
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinG2pwModel.hpp"

#include "platform/ml/MLModel.hpp"

#include <cstring>
#include <functional>
#include <limits>
#include <numeric>

namespace tessaro {

namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Formats a shape for error messages, e.g. {1, 12} as "[1, 12]".
std::string bracketed(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t index = 0; index < shape.size(); ++index) {
        text += (index == 0 ? "" : ", ") + std::to_string(shape[index]);
    }
    return text + "]";
}

}  // namespace

MandarinG2pwModel::InferenceError::InferenceError(Case errorCase, const std::string& description)
    : std::runtime_error(description), case_(errorCase) {}

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::missingOutput(const std::string& name) {
    return InferenceError(Case::missingOutput, "g2pW model output '" + name + "' is missing");
}

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::shapeMismatch(const std::string& detail) {
    return InferenceError(Case::shapeMismatch, "g2pW shape mismatch: " + detail);
}

MandarinG2pwModel::MandarinG2pwModel(std::shared_ptr<const platform::ml::MLModel> model, MandarinBertTokenizer tokenizer,
                                     MandarinPolyphoneCatalog catalog, std::int64_t maxLength)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), catalog_(std::move(catalog)), maxLength_(maxLength) {}

std::map<std::int64_t, std::string> MandarinG2pwModel::disambiguate(const std::vector<std::string>& chars,
                                                                    const std::vector<std::int64_t>& targets) {
    std::map<std::int64_t, std::string> labels;
    // No targets means no tokenizing, no lock and no model run.
    if (targets.empty()) return labels;
    std::lock_guard lock(mutex_);
    const auto encoded = tokenizer_.encode(chars, maxLength_);
    const auto encodedCount = static_cast<std::int64_t>(encoded.tokenPositionForChar.size());
    for (const std::int64_t position : targets) {
        // Positions outside the characters or past the tokenizer's character-to-token map are
        // skipped, as are characters the catalog lists no candidates for.
        if (position < 0 || position >= static_cast<std::int64_t>(chars.size()) || position >= encodedCount) continue;
        const auto candidates = catalog_.candidates(chars[static_cast<std::size_t>(position)]);
        if (!candidates || candidates->empty()) continue;
        const auto logits = runOne(encoded, encoded.tokenPositionForChar[static_cast<std::size_t>(position)]);
        // choice returns a label only when its bopomofo lookup succeeded, so the dereference has a
        // value; a nullopt leaves that position out of the map.
        if (const auto label = choice(*candidates, logits)) labels[position] = *catalog_.bopomofo(*label);
    }
    return labels;
}

// The first candidate stands until one scores strictly higher, so ties keep
// the earlier one and NaN never wins.
std::optional<std::int64_t> MandarinG2pwModel::choice(std::span<const std::int64_t> candidates,
                                                      const std::vector<float>& logits) const {
    // disambiguate never passes an empty list, so front() has an element; if no candidate indexes
    // into the logits, the first is kept.
    std::int64_t best = candidates.front();
    float bestScore = -std::numeric_limits<float>::infinity();
    for (const std::int64_t label : candidates) {
        // Example: candidates {7, 3} with logits[7] = 0.5 and logits[3] = 1.1 give 3.
        if (label < 0 || label >= static_cast<std::int64_t>(logits.size())) continue;
        const float score = logits[static_cast<std::size_t>(label)];
        if (score > bestScore) {
            best = label;
            bestScore = score;
        }
    }
    // A winner with no bopomofo in the catalog yields no answer rather than another candidate.
    if (!catalog_.bopomofo(best)) return std::nullopt;
    return best;
}

std::vector<float> MandarinG2pwModel::runOne(const MandarinBertTokenizer::Encoded& encoded,
                                             std::int64_t targetPosition) const {
    // The three sequence inputs share the shape [1, n], one batch row of n tokens; the target
    // position is a one-element array.
    const std::vector<std::int64_t> row{1, static_cast<std::int64_t>(encoded.inputIds.size())};
    const MLDictionaryFeatureProvider input(
        {{"input_ids", MLFeatureValue(makeInt32Array(encoded.inputIds, row))},
         {"attention_mask", MLFeatureValue(makeInt32Array(encoded.attentionMask, row))},
         {"token_type_ids", MLFeatureValue(makeInt32Array(encoded.tokenTypeIds, row))},
         {"target_position", MLFeatureValue(makeInt32Array({static_cast<std::int32_t>(targetPosition)}, {1}))}});
    // An exception from the prediction, or missingOutput below, leaves disambiguate; MandarinG2P
    // catches it as std::exception and keeps its dictionary picks.
    const auto output = model_->prediction(input);
    const auto logits = output->featureValue("logits");
    if (!logits || !logits->multiArrayValue()) throw InferenceError::missingOutput("logits");
    return flatten(*logits->multiArrayValue());
}

std::shared_ptr<MLMultiArray> MandarinG2pwModel::makeInt32Array(const std::vector<std::int32_t>& values,
                                                                const std::vector<std::int64_t>& shape) {
    auto array = MLMultiArray::make(shape, MLMultiArrayDataType::int32);
    // The element count is the product of the shape, e.g. 12 for [1, 12]; a mismatch throws before
    // the copy, so memcpy writes exactly as many elements as the array holds.
    const auto expected = std::accumulate(shape.begin(), shape.end(), std::int64_t{1}, std::multiplies<>());
    if (expected != static_cast<std::int64_t>(values.size())) {
        throw InferenceError::shapeMismatch("expected " + std::to_string(expected) + " elements for shape " +
                                            bracketed(shape) + ", got " + std::to_string(values.size()));
    }
    std::memcpy(array->storage<std::int32_t>().data(), values.data(), values.size() * sizeof(std::int32_t));
    return array;
}

std::vector<float> MandarinG2pwModel::flatten(const MLMultiArray& array) {
    const auto count = static_cast<std::size_t>(array.count());
    // Dense float32 is copied directly and dense float64 narrowed element by element.
    if (array.isDense() && array.dataType() == MLMultiArrayDataType::float32) {
        const auto storage = array.storage<float>().first(count);
        return {storage.begin(), storage.end()};
    }
    std::vector<float> values(count);
    if (array.isDense() && array.dataType() == MLMultiArrayDataType::float64) {
        const auto storage = array.storage<double>().first(count);
        for (std::size_t index = 0; index < count; ++index) values[index] = static_cast<float>(storage[index]);
        return values;
    }
    // Other types, and arrays whose strides leave gaps, go through the logical index.
    for (std::size_t index = 0; index < count; ++index) {
        values[index] = static_cast<float>(array.value(static_cast<std::int64_t>(index)));
    }
    return values;
}

}  // namespace tessaro
