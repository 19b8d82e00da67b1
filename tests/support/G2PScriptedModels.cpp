/*
 * Defines the scripted G2P encoder and decoder, registers them once under their function names,
 * and writes bundles whose text parameters configure each instance when it is loaded. Options are
 * flattened into string maps, with lists as comma-joined ids and script entries as "after:" keys,
 * and the constructors parse them back. The encoder passes its ids through as hidden states. The
 * decoder checks positions and mask, then scores each row from the script, the echo or the
 * fallback. Process-wide counters record every construction.
 */
#include "tests/support/G2PScriptedModels.hpp"

#include "platform/ml/MLError.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/ScriptedModel.hpp"

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <sstream>

using namespace platform::ml;

namespace testsupport {

namespace {

// Incremented in the constructors, so each load of a bundle adds one, and never reset.
std::atomic<int> encoderLoads{0};
std::atomic<int> decoderLoads{0};

// A feature of rank shape.size() whose dimensions listed in `open` may have any size.
MLFeatureDescription flexible(const std::string& name, MLMultiArrayDataType type, const MLShape& shape,
                              const std::vector<std::size_t>& open) {
    // Open dimensions get the range 0 to unbounded and the others are pinned to their shape value;
    // shape {1,1,1} with open {1,2} gives [1,1], [0,∞), [0,∞).
    MLFeatureDescription description = multiArrayFeature(name, type, shape);
    for (std::size_t index = 0; index < shape.size(); ++index) {
        const bool isOpen = std::find(open.begin(), open.end(), index) != open.end();
        description.multiArrayConstraint->sizeRanges.push_back(isOpen ? MLSizeRange{0, std::nullopt}
                                                                      : MLSizeRange{shape[index], shape[index]});
    }
    return description;
}

std::vector<std::int32_t> ids(const MLMultiArray& array) {
    std::vector<std::int32_t> values;
    // Values are read as doubles and truncated to int32, so float hidden states that hold ids come
    // back as those ids.
    for (std::int64_t index = 0; index < array.count(); ++index) values.push_back(static_cast<std::int32_t>(array.value(index)));
    return values;
}

const MLMultiArray& input(const MLFeatureProvider& inputs, const std::string& name) {
    // Precondition: the feature is present and holds a multi-array; the result is dereferenced
    // unchecked.
    return *inputs.featureValue(name)->multiArrayValue();
}

std::string joined(const std::vector<std::int32_t>& values) {
    std::string text;
    // {3,5,7} becomes "3,5,7"; an empty list becomes "".
    for (const auto value : values) text += (text.empty() ? "" : ",") + std::to_string(value);
    return text;
}

std::vector<std::int32_t> parsed(const std::string& text) {
    std::vector<std::int32_t> values;
    std::istringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');) {
        // Empty items are skipped, so "" parses to an empty list and "3,,5" to {3,5}; a
        // non-numeric item throws from std::stoi.
        if (!item.empty()) values.push_back(std::stoi(item));
    }
    return values;
}

class Encoder : public ScriptedModel {
public:
    explicit Encoder(const ScriptedParameters& parameters)
        : outputName_(parameters.text("hiddenStatesName", "encoder_hidden_states")), fails_(parameters.text("fails") == "1") {
        // Counted before the description is built, so a model configured to fail still counts as a
        // load.
        ++encoderLoads;
        description_.inputDescriptionsByName = {
            {"input_ids", flexible("input_ids", MLMultiArrayDataType::int32, {1, 1}, {1})}};
        description_.outputDescriptionsByName = {
            {outputName_, flexible(outputName_, MLMultiArrayDataType::float32, {1, 1, 1}, {1})}};
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        if (fails_) throw MLError(MLError::Code::predictionFailed, "The scripted encoder fails.");
        const auto values = ids(input(inputs, "input_ids"));
        // The output length follows the input's element count: ids {4,9} give hidden [1,2,1]
        // holding 4 and 9 at flat indices 0 and 1.
        auto& hidden = outputs.array(outputName_, {1, static_cast<std::int64_t>(values.size()), 1});
        for (std::size_t index = 0; index < values.size(); ++index) hidden.setValue(static_cast<std::int64_t>(index), values[index]);
    }

private:
    std::string outputName_;
    bool fails_;
};

class Decoder : public ScriptedModel {
public:
    explicit Decoder(const ScriptedParameters& parameters)
        : echo_(parameters.text("echo") == "1"),
          otherwise_(static_cast<std::int32_t>(parameters.integer("otherwise", 2))),
          vocabularySize_(parameters.integer("vocabularySize", 64)),
          logitsName_(parameters.text("logitsName", "logits")),
          nanScores_(parameters.text("nanScores") == "1"),
          fails_(parameters.text("fails") == "1") {
        ++decoderLoads;
        for (const auto& [name, value] : parameters.values()) {
            // A key "after:3,5" becomes the script entry for prefix {3,5}; substr(6) strips the
            // "after:" tag.
            if (name.starts_with("after:")) script_[parsed(name.substr(6))] = std::stoi(value);
        }
        for (const auto tie : parsed(parameters.text("tiedWith"))) tiedWith_.push_back(tie);
        // Any logitsType other than exactly "float16", including empty, declares float32.
        const auto type = parameters.text("logitsType") == "float16" ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
        description_.inputDescriptionsByName = {
            {"decoder_input_ids", flexible("decoder_input_ids", MLMultiArrayDataType::int32, {1, 1}, {1})},
            {"encoder_hidden_states", flexible("encoder_hidden_states", MLMultiArrayDataType::float32, {1, 1, 1}, {1})},
            {"position_ids", flexible("position_ids", MLMultiArrayDataType::int32, {1, 1}, {1})},
            {"causal_mask", flexible("causal_mask", MLMultiArrayDataType::float32, {1, 1, 1}, {1, 2})}};
        description_.outputDescriptionsByName = {
            {logitsName_, flexible(logitsName_, type, {1, 1, vocabularySize_}, {1})}};
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        if (fails_) throw MLError(MLError::Code::predictionFailed, "The scripted decoder fails.");
        const auto sequence = ids(input(inputs, "decoder_input_ids"));
        const auto encoded = ids(input(inputs, "encoder_hidden_states"));
        const auto n = static_cast<std::int64_t>(sequence.size());
        // The check runs before any output is made, so a wrong position or mask yields no logits
        // at all.
        checkPositionsAndMask(input(inputs, "position_ids"), input(inputs, "causal_mask"), n);
        auto& logits = outputs.array(logitsName_, {1, n, vocabularySize_});
        for (std::int64_t row = 0; row < n; ++row) {
            // Row r sees the first r + 1 ids: for sequence {1,7}, row 0 scores after {1} and row 1
            // after {1,7}.
            const std::vector<std::int32_t> prefix(sequence.begin(), sequence.begin() + row + 1);
            const std::int64_t chosen = next(prefix, encoded);
            for (std::int64_t v = 0; v < vocabularySize_; ++v) {
                // Tied indices also score 1, so the row has several equal maxima; a chosen id
                // outside [0, V) scores nowhere.
                const bool high = v == chosen || std::find(tiedWith_.begin(), tiedWith_.end(), v) != tiedWith_.end();
                // With nanScores every entry that is neither chosen nor tied is NaN instead of 0.
                const double score = high ? 1.0 : nanScores_ ? std::numeric_limits<double>::quiet_NaN() : 0.0;
                logits.setValue(row * vocabularySize_ + v, score);
            }
        }
    }

private:
    std::int64_t next(const std::vector<std::int32_t>& prefix, const std::vector<std::int32_t>& encoded) const {
        // The script wins over echo, and echo wins over the otherwise id.
        if (const auto found = script_.find(prefix); found != script_.end()) return found->second;
        // For a prefix of k ids this returns encoded[k]; once the prefix is as long as the encoded
        // ids, the otherwise id is used.
        if (echo_ && prefix.size() < encoded.size()) return encoded[prefix.size()];
        return otherwise_;
    }

    static void checkPositionsAndMask(const MLMultiArray& positions, const MLMultiArray& mask, std::int64_t n) {
        // The positions must have n values and the mask the exact shape {1,n,n}. Positions must
        // read i + 2, so n = 3 needs {2,3,4}. The mask must be 0 on and below the diagonal and
        // -10000 above it.
        bool right = positions.count() == n && mask.shape() == MLShape{1, n, n};
        for (std::int64_t i = 0; right && i < n; ++i) {
            right = positions.value(i) == static_cast<double>(i + 2);
            for (std::int64_t j = 0; right && j < n; ++j) right = mask.value(i * n + j) == (j <= i ? 0.0 : -10000.0);
        }
        if (!right) throw MLError(MLError::Code::predictionFailed, "The scripted decoder got wrong positions or mask.");
    }

    std::map<std::vector<std::int32_t>, std::int32_t> script_;
    bool echo_;
    std::int32_t otherwise_;
    std::int64_t vocabularySize_;
    std::string logitsName_;
    std::vector<std::int64_t> tiedWith_;
    bool nanScores_;
    bool fails_;
};

}  // namespace

void registerG2PScriptedModels() {
    // call_once lets every call to writeG2PScriptedBundles register the models without adding them
    // twice.
    static std::once_flag once;
    std::call_once(once, [] {
        ScriptedModelRegistry::add("G2PScriptedEncoder", [](const ScriptedParameters& parameters) {
            return std::make_unique<Encoder>(parameters);
        });
        ScriptedModelRegistry::add("G2PScriptedDecoder", [](const ScriptedParameters& parameters) {
            return std::make_unique<Decoder>(parameters);
        });
    });
}

std::filesystem::path g2pModelFolder(const std::filesystem::path& cacheHome) {
    return cacheHome / "tessaro" / "Models" / "kokoro";
}

void writeG2PScriptedBundles(const std::filesystem::path& folder, const G2PScriptedOptions& options) {
    // Registration comes first so that the bundles written here can be loaded afterwards.
    registerG2PScriptedModels();
    writeScriptedBundle(folder / "G2PEncoder.mlmodelc",
                        ScriptedFunction{"G2PScriptedEncoder",
                                         {{"hiddenStatesName", options.hiddenStatesName},
                                          {"fails", options.encoderFails ? "1" : "0"}}});
    // Booleans are written as "1" or "0", and the constructors treat only "1" as true.
    std::map<std::string, std::string> decoder{{"echo", options.echo ? "1" : "0"},
                                               {"otherwise", std::to_string(options.otherwise)},
                                               {"vocabularySize", std::to_string(options.vocabularySize)},
                                               {"logitsType", options.logitsType},
                                               {"logitsName", options.logitsName},
                                               {"nanScores", options.nanScores ? "1" : "0"},
                                               {"fails", options.decoderFails ? "1" : "0"}};
    std::vector<std::int32_t> ties(options.tiedWith.begin(), options.tiedWith.end());
    decoder["tiedWith"] = joined(ties);
    // An empty prefix writes the key "after:", which parses to an empty prefix; decoder rows
    // always have at least one id, so that entry never matches.
    for (const auto& [prefix, token] : options.script) decoder["after:" + joined(prefix)] = std::to_string(token);
    writeScriptedBundle(folder / "G2PDecoder.mlmodelc", ScriptedFunction{"G2PScriptedDecoder", ScriptedParameters(decoder)});
}

// These count every model made since the process started, including models configured to fail.
int g2pScriptedEncoderLoads() { return encoderLoads.load(); }
int g2pScriptedDecoderLoads() { return decoderLoads.load(); }

}  // namespace testsupport
