/*
 * Builds a scripted model for the option scorer's tests, whose declared inputs and outputs can be
 * bent by parameters so tests can see which shapes the scorer refuses. The constructor fills the
 * model description from the parameters. predict fills logits and probabilities either from a
 * given list or from counts of nonzero ids. registerOnce adds a factory named "vaz" to the
 * scripted registry. Each factory call raises a per-"id" load count, kept in one map shared by
 * every instance under one mutex, and throws invalidBundle while that count is below "failures";
 * loadsOf lets a test read the count back to see retries.
 */
#pragma once

#include "platform/ml/MLError.hpp"
#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/ScriptedModel.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace vaztest {

using platform::ml::MLMultiArrayDataType;
using platform::ml::multiArrayFeature;

// The option scorer's model. Logits come from "logits" (comma-separated, one per
// option) or else are minus the byte-length difference between each option and
// the context; "probabilities" is their softmax with zeros on padding.
// Variants: "fourthInput", "maskWidth" (31), "logitsType" float16,
// "omitProbabilities", "leak" (0.001 at position 5), "nan", "negative";
// "failures" refuses that many loads of the bundle named by "id".
class ScriptedVazModel : public platform::ml::ScriptedModel {
public:
    // omitProbabilities_ is read once here and used twice: to mark the output optional below and
    // to skip writing it in predict.
    explicit ScriptedVazModel(const platform::ml::ScriptedParameters& p)
        : parameters_(p.values()), omitProbabilities_(p.integer("omitProbabilities", 0) != 0) {
        auto& inputs = description_.inputDescriptionsByName;
        inputs.emplace("context_ids", multiArrayFeature("context_ids", MLMultiArrayDataType::int32, {1, 224}));
        inputs.emplace("option_ids", multiArrayFeature("option_ids", MLMultiArrayDataType::int32, {1, 32, 96}));
        // maskWidth defaults to 32; any other width, such as 31, gives a mask shape the scorer is
        // expected to refuse.
        inputs.emplace("option_mask",
                       multiArrayFeature("option_mask", MLMultiArrayDataType::int32, {1, p.integer("maskWidth", 32)}));
        if (p.integer("fourthInput", 0) != 0) {
            inputs.emplace("extra", multiArrayFeature("extra", MLMultiArrayDataType::int32, {1}));
        }
        // Any logitsType other than "float16", including none at all, gives float32.
        const auto logitsType = p.text("logitsType") == "float16" ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
        auto& outputs = description_.outputDescriptionsByName;
        outputs.emplace("logits", multiArrayFeature("logits", logitsType, {1, 32}));
        auto probabilities = multiArrayFeature("probabilities", MLMultiArrayDataType::float32, {1, 32});
        probabilities.isOptional = omitProbabilities_;
        outputs.emplace("probabilities", probabilities);
        // "hidden" is an output the scorer never asks for, so tests can check that a further
        // output is allowed.
        outputs.emplace("hidden", multiArrayFeature("hidden", MLMultiArrayDataType::float32, {1, 4}));
    }

    void predict(const platform::ml::MLFeatureProvider& inputs, platform::ml::MLState*,
                 platform::ml::MLPredictionOutputs& outputs) const override {
        const auto& context = *inputs.featureValue("context_ids")->multiArrayValue();
        const auto& options = *inputs.featureValue("option_ids")->multiArrayValue();
        const auto& mask = *inputs.featureValue("option_mask")->multiArrayValue();
        std::vector<double> logits = givenLogits();
        int live = 0;
        // live counts nonzero entries among all 32 mask values, not just a leading run; mask
        // {1,1,1,0,...} gives 3.
        for (std::int64_t i = 0; i < 32; ++i) live += mask.value(i) != 0 ? 1 : 0;
        if (logits.empty()) {
            const double contextLength = length(context, 0, 224);
            // Example: context "five" has 4 nonzero ids, and options of 20, 4 and 1 bytes give
            // logits -16, -0 and -3; fabs of zero negated is -0.0.
            for (int i = 0; i < live; ++i) logits.push_back(-std::fabs(length(options, i * 96, 96) - contextLength));
        }
        // Pads with zeros up to 32 entries, and cuts a given list longer than 32.
        logits.resize(32, 0.0);
        // Only the first logit becomes NaN, and the exp sums below then turn NaN as well.
        if (has("nan")) logits[0] = std::numeric_limits<double>::quiet_NaN();
        auto& logitArray = outputs.array("logits", {1, 32});
        for (std::int64_t i = 0; i < 32; ++i) logitArray.setValue(i, logits[static_cast<std::size_t>(i)]);
        outputs.array("hidden", {1, 4});
        if (omitProbabilities_) return;
        auto& probabilities = outputs.array("probabilities", {1, 32});
        double sum = 0;
        for (int i = 0; i < live; ++i) sum += std::exp(logits[static_cast<std::size_t>(i)]);
        for (int i = 0; i < live; ++i) probabilities.setValue(i, std::exp(logits[static_cast<std::size_t>(i)]) / sum);
        // leak and negative are written after the softmax, so they override it; index 5 counts as
        // padding whenever fewer than six options are live.
        if (has("leak")) probabilities.setValue(5, 0.001);
        if (has("negative")) probabilities.setValue(0, -0.1);
    }

    static void registerOnce() {
        static std::once_flag once;
        std::call_once(once, [] {
            platform::ml::ScriptedModelRegistry::add("vaz", [](const platform::ml::ScriptedParameters& p) {
                std::lock_guard lock(mutex());
                // Post-increment compares the count from before this load, so with failures 1 the
                // first load throws and the second succeeds; failed loads still raise the count.
                if (loads()[p.text("id")]++ < p.integer("failures", 0)) {
                    throw platform::ml::MLError(platform::ml::MLError::Code::invalidBundle, "The model cannot run here.");
                }
                // The explicit conversion to the base pointer gives the lambda the return type the
                // registry takes.
                return std::unique_ptr<platform::ml::ScriptedModel>(std::make_unique<ScriptedVazModel>(p));
            });
        });
    }
    // operator[] inserts a zero entry for an id never loaded, so unknown ids read as 0.
    static int loadsOf(const std::string& id) {
        std::lock_guard lock(mutex());
        return loads()[id];
    }

private:
    bool has(const std::string& name) const { return parameters_.contains(name); }

    // No "logits" parameter gives an empty list, which tells predict to derive logits; std::stod
    // throws on an item that is not a number.
    std::vector<double> givenLogits() const {
        std::vector<double> values;
        const auto found = parameters_.find("logits");
        if (found == parameters_.end()) return values;
        std::stringstream text(found->second);
        for (std::string item; std::getline(text, item, ',');) values.push_back(std::stod(item));
        return values;
    }

    // Counts nonzero ids in a window of the flat array and ignores the values themselves.
    static double length(const platform::ml::MLMultiArray& ids, std::int64_t from, std::int64_t count) {
        double n = 0;
        for (std::int64_t i = 0; i < count; ++i) n += ids.value(from + i) != 0 ? 1 : 0;
        return n;
    }

    // Function-local statics, so the lock and the counts are shared across all models and all
    // tests in the process.
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
    static std::map<std::string, int>& loads() {
        static std::map<std::string, int> instance;
        return instance;
    }

    std::map<std::string, std::string> parameters_;
    bool omitProbabilities_;
};

}  // namespace vaztest
