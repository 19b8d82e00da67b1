/*
 * Provides a scripted g2pW classifier that checks its inputs, records each accepted call, and
 * returns logits from a table keyed by target position. writeG2pwScriptedBundle registers the
 * model once and flattens the options into parameters, with "at:<target>" keys holding
 * comma-joined logits; the constructor parses them back. Runs go into a process-wide list guarded
 * by a mutex, which the two accessors copy and clear.
 */
#include "tests/support/G2pwScriptedModels.hpp"

#include "platform/ml/MLError.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/ScriptedModel.hpp"

#include <mutex>
#include <sstream>

using namespace platform::ml;

namespace testsupport {

namespace {

// Every token input is declared [1, 512], and the target must fall inside that length.
constexpr std::int64_t sequenceLength = 512;

std::mutex runsMutex;
std::vector<G2pwScriptedRun> runs;

std::vector<std::int32_t> values(const MLFeatureProvider& inputs, const std::string& name) {
    const auto& array = *inputs.featureValue(name)->multiArrayValue();
    std::vector<std::int32_t> found;
    // Values are truncated to int32 whatever the array's element type.
    for (std::int64_t index = 0; index < array.count(); ++index) found.push_back(static_cast<std::int32_t>(array.value(index)));
    return found;
}

std::string joined(const std::vector<double>& numbers) {
    std::ostringstream text;
    // The stream's default precision keeps six significant digits, so 1.23456789 is stored as
    // 1.23457.
    for (std::size_t index = 0; index < numbers.size(); ++index) text << (index == 0 ? "" : ",") << numbers[index];
    return text.str();
}

std::vector<double> parsed(const std::string& text) {
    std::vector<double> numbers;
    std::istringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');) {
        // Empty items are skipped; a non-numeric item throws from std::stod.
        if (!item.empty()) numbers.push_back(std::stod(item));
    }
    return numbers;
}

// Any unknown or empty name declares float32.
MLMultiArrayDataType typeNamed(const std::string& name) {
    if (name == "float64") return MLMultiArrayDataType::float64;
    if (name == "float16") return MLMultiArrayDataType::float16;
    if (name == "int32") return MLMultiArrayDataType::int32;
    return MLMultiArrayDataType::float32;
}

class Classifier : public ScriptedModel {
public:
    explicit Classifier(const ScriptedParameters& parameters)
        : labelCount_(parameters.integer("labelCount", 4)),
          logitsName_(parameters.text("logitsName", "logits")),
          fails_(parameters.text("fails") == "1"),
          failAt_(static_cast<std::int32_t>(parameters.integer("failAt", -1))) {
        for (const auto& [name, value] : parameters.values()) {
            // A key "at:3" becomes the logits row for target position 3.
            if (name.starts_with("at:")) table_[std::stoi(name.substr(3))] = parsed(value);
        }
        for (const char* name : {"input_ids", "attention_mask", "token_type_ids"}) {
            description_.inputDescriptionsByName.emplace(
                name, multiArrayFeature(name, MLMultiArrayDataType::int32, {1, sequenceLength}));
        }
        description_.inputDescriptionsByName.emplace(
            "target_position", multiArrayFeature("target_position", MLMultiArrayDataType::int32, {1}));
        description_.outputDescriptionsByName.emplace(
            logitsName_, multiArrayFeature(logitsName_, typeNamed(parameters.text("logitsType")), {1, labelCount_}));
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const auto ids = values(inputs, "input_ids");
        const auto mask = values(inputs, "attention_mask");
        const auto types = values(inputs, "token_type_ids");
        const std::int32_t target = values(inputs, "target_position").front();
        // The target must lie in 1 through 511, so position 0 is refused, and its mask entry must
        // be 1.
        bool right = target > 0 && target < sequenceLength && mask[static_cast<std::size_t>(target)] == 1;
        // Every position needs token type 0 and must be attended or hold id 0: id 0 with mask 0
        // passes, while id 5 with mask 0 fails.
        for (std::size_t index = 0; right && index < ids.size(); ++index) right = types[index] == 0 && (mask[index] == 1 || ids[index] == 0);
        if (!right) throw MLError(MLError::Code::predictionFailed, "The scripted g2pW model got inputs off the contract.");
        // The contract check runs first, so inputs that break it throw that message even when
        // fails is set.
        if (fails_ || target == failAt_) throw MLError(MLError::Code::predictionFailed, "The scripted g2pW model fails.");
        {
            std::lock_guard lock(runsMutex);
            // Only calls that pass both checks are recorded, and they are recorded before the
            // logits are written.
            runs.push_back({target, ids});
        }
        auto& logits = outputs.array(logitsName_, {1, labelCount_});
        const auto row = table_.find(target);
        // A target with no table row returns with the logits array created but none of its values
        // set.
        if (row == table_.end()) return;
        // A row shorter than labelCount sets only its own length, and longer rows are cut:
        // labelCount 4 with row {1,2} sets labels 0 and 1.
        for (std::int64_t label = 0; label < labelCount_ && label < static_cast<std::int64_t>(row->second.size()); ++label) {
            logits.setValue(label, row->second[static_cast<std::size_t>(label)]);
        }
    }

private:
    std::int64_t labelCount_;
    std::string logitsName_;
    bool fails_;
    std::int32_t failAt_;
    std::map<std::int32_t, std::vector<double>> table_;
};

}  // namespace

void writeG2pwScriptedBundle(const std::filesystem::path& bundle, const G2pwScriptedOptions& options) {
    static std::once_flag once;
    // Registration happens once per process, however many bundles are written.
    std::call_once(once, [] {
        ScriptedModelRegistry::add("G2pwScriptedClassifier", [](const ScriptedParameters& parameters) {
            return std::make_unique<Classifier>(parameters);
        });
    });
    std::map<std::string, std::string> parameters{{"labelCount", std::to_string(options.labelCount)},
                                                  {"logitsType", options.logitsType},
                                                  {"logitsName", options.logitsName},
                                                  {"fails", options.fails ? "1" : "0"},
                                                  {"failAt", std::to_string(options.failAt)}};
    for (const auto& [target, logits] : options.logitsByTarget) parameters["at:" + std::to_string(target)] = joined(logits);
    writeScriptedBundle(bundle, ScriptedFunction{"G2pwScriptedClassifier", ScriptedParameters(parameters)});
}

std::vector<G2pwScriptedRun> g2pwScriptedRuns() {
    std::lock_guard lock(runsMutex);
    // Returns a copy taken under the lock, so callers can read it while models keep appending.
    return runs;
}

void clearG2pwScriptedRuns() {
    std::lock_guard lock(runsMutex);
    runs.clear();
}

}  // namespace testsupport
