/*
 * Defines two scripted grapheme-to-phoneme models, registers them under fixed names and writes
 * bundles that name them. The encoder turns each id into a hidden value of 1000 plus the id. The
 * decoder reads the ids back from those values and answers with one-hot logits for a scripted or
 * derived id sequence. Registration must happen before a bundle is loaded, so the bundle writer
 * registers first. The load counters and the last encoder input length are process-wide atomics
 * that are never reset.
 */
#include "tests/support/MultilingualG2PScriptedModels.hpp"

#include "platform/ml/MLError.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/ScriptedModel.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <sstream>

using namespace platform::ml;

namespace testsupport {

namespace {

// The encoder adds this and the decoder subtracts it, so both classes must use the same value.
constexpr double hiddenOffset = 1000.0;
// A byte b becomes id b + 3, which keeps 0 for the decoder's start and 1 for the end id.
constexpr std::int32_t byteOffset = 3;
constexpr std::int32_t endId = 1;

std::atomic<int> encoderLoads{0};
std::atomic<int> decoderLoads{0};
std::atomic<std::int64_t> lastInputLength{0};

// Open dimensions get the range [0, unbounded) and the others stay fixed at the declared size;
// e.g. shape {1, 1} with open {1} accepts [1, L] for any L.
MLFeatureDescription flexible(const std::string& name, MLMultiArrayDataType type, const MLShape& shape,
                              const std::vector<std::size_t>& open) {
    MLFeatureDescription description = multiArrayFeature(name, type, shape);
    for (std::size_t index = 0; index < shape.size(); ++index) {
        const bool isOpen = std::find(open.begin(), open.end(), index) != open.end();
        description.multiArrayConstraint->sizeRanges.push_back(isOpen ? MLSizeRange{0, std::nullopt}
                                                                      : MLSizeRange{shape[index], shape[index]});
    }
    return description;
}

const MLMultiArray& input(const MLFeatureProvider& inputs, const std::string& name) {
    return *inputs.featureValue(name)->multiArrayValue();
}

// The shape must be exactly [1, length], and each value must be 1.
bool allOnes(const MLMultiArray& mask, std::int64_t length) {
    if (mask.shape() != MLShape{1, length}) return false;
    for (std::int64_t index = 0; index < length; ++index) {
        if (mask.value(index) != 1.0) return false;
    }
    return true;
}

std::string joined(const std::vector<std::int32_t>& values) {
    std::string text;
    // E.g. {3, 4, 5} gives "3,4,5"; an empty list gives "".
    for (const auto value : values) text += (text.empty() ? "" : ",") + std::to_string(value);
    return text;
}

std::vector<std::int32_t> parsed(const std::string& text) {
    std::vector<std::int32_t> values;
    std::istringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');) {
        // Empty items are skipped, so "" gives no ids; a non-numeric item makes std::stoi throw.
        if (!item.empty()) values.push_back(std::stoi(item));
    }
    return values;
}

class Encoder : public ScriptedModel {
public:
    explicit Encoder(const ScriptedParameters& parameters) : fails_(parameters.text("fails") == "1") {
        // Counted per construction, so this counts loads, not predictions.
        ++encoderLoads;
        description_.inputDescriptionsByName = {
            {"input_ids", flexible("input_ids", MLMultiArrayDataType::int32, {1, 1}, {1})},
            {"attention_mask", flexible("attention_mask", MLMultiArrayDataType::int32, {1, 1}, {1})}};
        description_.outputDescriptionsByName = {
            {"last_hidden_state", flexible("last_hidden_state", MLMultiArrayDataType::float32, {1, 1, 1}, {1})}};
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        if (fails_) throw MLError(MLError::Code::predictionFailed, "The scripted encoder fails.");
        const auto& ids = input(inputs, "input_ids");
        const auto length = ids.count();
        if (!allOnes(input(inputs, "attention_mask"), length)) {
            throw MLError(MLError::Code::predictionFailed, "The scripted encoder got a wrong attention mask.");
        }
        // Recorded only after the mask check passes.
        lastInputLength = length;
        auto& hidden = outputs.array("last_hidden_state", {1, length, 1});
        // E.g. id 100 gives the hidden value 1100.
        for (std::int64_t index = 0; index < length; ++index) hidden.setValue(index, hiddenOffset + ids.value(index));
    }

private:
    bool fails_;
};

class Decoder : public ScriptedModel {
public:
    explicit Decoder(const ScriptedParameters& parameters)
        : neverEnds_(parameters.text("neverEnds") == "1"),
          vocabularySize_(parameters.integer("vocabularySize", 300)),
          fails_(parameters.text("fails") == "1") {
        ++decoderLoads;
        for (const auto& [name, value] : parameters.values()) {
            // The 7 characters of "answer:" are dropped, so "answer:3,4" maps the text ids {3, 4}
            // to the ids in its value.
            if (name.starts_with("answer:")) answers_[parsed(name.substr(7))] = parsed(value);
        }
        // Any logitsType other than "float16" declares float32.
        const auto type = parameters.text("logitsType") == "float16" ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
        description_.inputDescriptionsByName = {
            {"decoder_input_ids", flexible("decoder_input_ids", MLMultiArrayDataType::int32, {1, 1}, {1})},
            {"encoder_hidden_states", flexible("encoder_hidden_states", MLMultiArrayDataType::float32, {1, 1, 1}, {1})},
            {"encoder_attention_mask", flexible("encoder_attention_mask", MLMultiArrayDataType::int32, {1, 1}, {1})}};
        description_.outputDescriptionsByName = {{"logits", flexible("logits", type, {1, 1, vocabularySize_}, {1})}};
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        if (fails_) throw MLError(MLError::Code::predictionFailed, "The scripted decoder fails.");
        const auto text = encodedIds(input(inputs, "encoder_hidden_states"));
        if (!allOnes(input(inputs, "encoder_attention_mask"), static_cast<std::int64_t>(text.size()))) {
            throw MLError(MLError::Code::predictionFailed, "The scripted decoder got a mask that is not the encoder's.");
        }
        const auto& sequence = input(inputs, "decoder_input_ids");
        const auto n = sequence.count();
        // Each call gets the whole decoder sequence so far, and it must start with the start id 0.
        if (sequence.value(0) != 0.0) throw MLError(MLError::Code::predictionFailed, "The decoder must start with 0.");
        const auto answer = answerFor(text);
        auto& logits = outputs.array("logits", {1, n, vocabularySize_});
        for (std::int64_t row = 0; row < n; ++row) {
            const auto step = static_cast<std::size_t>(row);
            // Row i takes answer[i]; past the answer it takes the end id 1, or 'a' + 3 = 100 when
            // neverEnds. E.g. answer {10, 11} with n = 4 chooses 10, 11, 1, 1.
            const std::int32_t chosen = step < answer.size() ? answer[step] : neverEnds_ ? 'a' + byteOffset : endId;
            // One-hot row: the chosen id scores 1 and every other id scores 0 at flat index row ×
            // V + v.
            for (std::int64_t v = 0; v < vocabularySize_; ++v) logits.setValue(row * vocabularySize_ + v, v == chosen ? 1.0 : 0.0);
        }
    }

private:
    // The hidden states must be the encoder's: 1000 + an id each.
    static std::vector<std::int32_t> encodedIds(const MLMultiArray& hidden) {
        std::vector<std::int32_t> ids;
        if (hidden.shape().size() != 3 || hidden.shape()[2] != 1) {
            throw MLError(MLError::Code::predictionFailed, "The scripted decoder got foreign hidden states.");
        }
        for (std::int64_t index = 0; index < hidden.count(); ++index) {
            const double id = hidden.value(index) - hiddenOffset;
            // Byte ids span 3 to 258; any value outside it cannot have come from the encoder.
            if (id < byteOffset || id > byteOffset + 255) {
                throw MLError(MLError::Code::predictionFailed, "The scripted decoder got foreign hidden states.");
            }
            ids.push_back(static_cast<std::int32_t>(id));
        }
        return ids;
    }

    // Unscripted, the bytes after the language prefix come back.
    std::vector<std::int32_t> answerFor(const std::vector<std::int32_t>& text) const {
        if (const auto found = answers_.find(text); found != answers_.end()) return found->second;
        // An exact match of the whole id list wins. Otherwise the text runs from the first space
        // id (' ' + 3) onward, e.g. "<fra>: ab" gives 100, 101. With no space, the whole text is
        // used.
        const auto prefixEnd = std::find(text.begin(), text.end(), ' ' + byteOffset);
        return {prefixEnd == text.end() ? text.begin() : prefixEnd + 1, text.end()};
    }

    std::map<std::vector<std::int32_t>, std::vector<std::int32_t>> answers_;
    bool neverEnds_;
    std::int64_t vocabularySize_;
    bool fails_;
};

}  // namespace

void registerMultilingualG2PScriptedModels() {
    static std::once_flag once;
    // call_once keeps repeated calls, including those from each bundle write, from adding the
    // names twice.
    std::call_once(once, [] {
        ScriptedModelRegistry::add("MultilingualG2PScriptedEncoder", [](const ScriptedParameters& parameters) {
            return std::make_unique<Encoder>(parameters);
        });
        ScriptedModelRegistry::add("MultilingualG2PScriptedDecoder", [](const ScriptedParameters& parameters) {
            return std::make_unique<Decoder>(parameters);
        });
    });
}

std::vector<std::int32_t> multilingualByteIds(const std::string& text) {
    std::vector<std::int32_t> ids;
    // The unsigned char cast maps bytes 0x80 and up to 131 … 258 instead of negative ids.
    for (const char byte : text) ids.push_back(static_cast<unsigned char>(byte) + byteOffset);
    return ids;
}

void writeMultilingualG2PScriptedBundles(const std::filesystem::path& folder,
                                         const MultilingualG2PScriptedOptions& options, bool brokenDecoder) {
    registerMultilingualG2PScriptedModels();
    writeScriptedBundle(folder / "MultilingualG2PEncoder.mlmodelc",
                        ScriptedFunction{"MultilingualG2PScriptedEncoder", {{"fails", options.encoderFails ? "1" : "0"}}});
    std::map<std::string, std::string> decoder{{"neverEnds", options.neverEnds ? "1" : "0"},
                                               {"vocabularySize", std::to_string(options.vocabularySize)},
                                               {"logitsType", options.logitsType},
                                               {"fails", options.decoderFails ? "1" : "0"}};
    // Answer keys are the text's byte ids, which are what the decoder reads back from the hidden
    // states.
    for (const auto& [text, ids] : options.answers) decoder["answer:" + joined(multilingualByteIds(text))] = joined(ids);
    writeScriptedBundle(folder / "MultilingualG2PDecoder.mlmodelc",
                        ScriptedFunction{brokenDecoder ? "NoSuchScriptedModel" : "MultilingualG2PScriptedDecoder",
                                         ScriptedParameters(decoder)});
}

int multilingualG2PEncoderLoads() { return encoderLoads.load(); }
int multilingualG2PDecoderLoads() { return decoderLoads.load(); }
std::int64_t multilingualG2PLastInputLength() { return lastInputLength.load(); }

}  // namespace testsupport
