/*
 * Supplies shared pieces for scripted models. A base class builds model descriptions, omitting
 * outputs or switching them to float16 by comma-wrapped name lists. It counts its own calls, can
 * throw at a chosen call, and adds to a process-wide tally keyed by log name and role. Scripts map
 * an integer pair to token lists; scriptText and parseScript convert between that map and
 * "first:second=t1,t2;..." text. ScriptPlayer replays a list one token per committed step.
 */
#include "tests/support/ScriptedStreamingModel.hpp"

#include <sstream>
#include <stdexcept>

using namespace platform::ml;

namespace testsupport {

namespace {

struct Counts {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::int64_t> calls;
};

// A function-local static, so all models in the process share one tally.
Counts& counts() {
    static Counts instance;
    return instance;
}

// Both sides are comma-wrapped, so "a" does not match inside ",ab,". nameList builds that form,
// e.g. ",a,,b,".
bool listed(const std::string& list, const std::string& name) { return list.find("," + name + ",") != std::string::npos; }

// Empty text gives an empty script. A malformed entry makes std::stoll throw.
FrameScript parseScript(const std::string& text) {
    FrameScript script;
    std::stringstream entries(text);
    for (std::string entry; std::getline(entries, entry, ';');) {
        const auto colon = entry.find(':');
        const auto equals = entry.find('=');
        auto& tokens = script[{std::stoll(entry.substr(0, colon)), std::stoll(entry.substr(colon + 1, equals))}];
        std::stringstream list(entry.substr(equals + 1));
        for (std::string token; std::getline(list, token, ',');) tokens.push_back(std::stoll(token));
    }
    return script;
}

}  // namespace

std::string nameList(const std::set<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += "," + name + ",";
    return text;
}

CountedScriptedModel::CountedScriptedModel(const ScriptedParameters& parameters, std::string role)
    : omit_(parameters.text("omit")),
      float16_(parameters.text("float16")),
      log_(parameters.text("log")),
      role_(std::move(role)),
      failAt_(parameters.text("failingModel") == role_ ? parameters.integer("failAtCall", 0) : 0) {}

void CountedScriptedModel::output(const std::string& name, MLMultiArrayDataType type, const MLShape& shape) {
    // float16 is applied before the omit check, so an omitted name is dropped either way.
    if (listed(float16_, name)) type = MLMultiArrayDataType::float16;
    if (!omits(name)) description_.outputDescriptionsByName.emplace(name, multiArrayFeature(name, type, shape));
}

void CountedScriptedModel::inputs(std::initializer_list<MLFeatureDescription> features) {
    for (const auto& feature : features) description_.inputDescriptionsByName.emplace(feature.name, feature);
}

bool CountedScriptedModel::omits(const std::string& name) const { return listed(omit_, name); }

// Omitted outputs give nullptr, and callers must skip writing them.
MLMultiArray* CountedScriptedModel::array(MLPredictionOutputs& outputs, const std::string& name,
                                          const MLShape& shape) const {
    return omits(name) ? nullptr : &outputs.array(name, shape);
}

void CountedScriptedModel::called() const {
    // Each instance counts every call, but only those with a log name add to the shared tally.
    // With failAt_ 3, the third call throws after being counted.
    const std::int64_t call = ++calls_;
    if (!log_.empty()) {
        std::lock_guard lock(counts().mutex);
        ++counts().calls[{log_, role_}];
    }
    if (call == failAt_) throw std::runtime_error("Scripted " + role_ + " failure at call " + std::to_string(call));
}

const MLMultiArray& input(const MLFeatureProvider& inputs, const std::string& name) {
    // The feature must exist and hold a multi-array.
    return *inputs.featureValue(name)->multiArrayValue();
}

std::int64_t scriptedCallCount(const std::string& log, const std::string& role) {
    std::lock_guard lock(counts().mutex);
    const auto found = counts().calls.find({log, role});
    return found == counts().calls.end() ? 0 : found->second;
}

// Writes entries in map order, in the form parseScript reads.
std::string scriptText(const FrameScript& script) {
    std::string text;
    for (const auto& [key, tokens] : script) {
        text += (text.empty() ? "" : ";") + std::to_string(key.first) + ":" + std::to_string(key.second) + "=";
        for (std::size_t i = 0; i < tokens.size(); ++i) text += (i ? "," : "") + std::to_string(tokens[i]);
    }
    return text;
}

ScriptPlayer::ScriptPlayer(const std::string& text, std::int64_t blank) : blank_(blank) {
    for (auto& [key, tokens] : parseScript(text)) script_[key].tokens = std::move(tokens);
}

// An unscripted pair returns blank without locking.
std::int64_t ScriptPlayer::token(std::int64_t first, std::int64_t second, std::int64_t committed) const {
    const auto found = script_.find({first, second});
    if (found == script_.end()) return blank_;
    std::lock_guard lock(mutex_);
    // A retry after a failure, or a stream started afresh, asks with the
    // count it had: the frame's first step again.
    auto& start = found->second.firstCommitted;
    // The smallest committed count seen marks step 0. For tokens [7, 9], first asked at 4: 4 gives
    // 7, 5 gives 9, 6 gives blank, and a retry at 4 gives 7 again.
    if (!start || committed < *start) start = committed;
    const auto step = static_cast<std::size_t>(committed - *start);
    const auto& tokens = found->second.tokens;
    return step < tokens.size() ? tokens[step] : blank_;
}

}  // namespace testsupport
