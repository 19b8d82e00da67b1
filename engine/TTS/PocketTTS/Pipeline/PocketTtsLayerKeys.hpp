#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ml {
class MLModel;
}

namespace tessaro {

// The output names of one flow-LM model (conditioner or flow-LM step), per
// transformer layer in layer order.
struct PocketTtsLayerKeys {
    enum class ModelKind { conditioner, flowLM };

    class DiscoveryError : public std::exception {
    public:
        enum class Case { shapeMismatch, positionMismatch, missingFlowLMOutputs };

        static DiscoveryError shapeMismatch(const std::string& modelName, std::int64_t expectedLayers,
                                            std::int64_t actualCaches);
        static DiscoveryError positionMismatch(const std::string& modelName, std::int64_t cacheCount,
                                               std::int64_t positionCount);
        static DiscoveryError missingFlowLMOutputs(const std::string& modelName, bool hasTransformer, bool hasEos);

        Case errorCase() const { return case_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        DiscoveryError(Case errorCase, std::string description)
            : case_(errorCase), description_(std::move(description)) {}

        Case case_;
        std::string description_;
    };

    std::vector<std::string> cacheKeys;  // the key caches of the Neural Engine models
    std::optional<std::vector<std::string>> vCacheKeys;  // Neural Engine models only
    std::vector<std::string> positionKeys;
    std::optional<std::string> transformerOut;  // flow-LM step only
    std::optional<std::string> eosLogit;        // flow-LM step only

    bool operator==(const PocketTtsLayerKeys&) const = default;

    // Classifies the model's outputs by shape; throws DiscoveryError.
    static PocketTtsLayerKeys discover(const platform::ml::MLModel& model, ModelKind kind, std::int64_t expectedLayers,
                                       const std::string& modelName);
    // The fixed names of the models converted for the Neural Engine.
    static PocketTtsLayerKeys aneKeys(std::int64_t layers, ModelKind kind);
    // The decimal number the name ends in: position12 → 12; none without one.
    static std::optional<std::int64_t> trailingNumber(std::string_view name);
    // Stable, by trailing number; names without one last, ties by name.
    static void sortByTrailingNumber(std::vector<std::string>& names);
};

}  // namespace tessaro
