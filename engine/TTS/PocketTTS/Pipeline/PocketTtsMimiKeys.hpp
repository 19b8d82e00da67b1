#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace platform::ml {
class MLModel;
}

namespace tessaro {

// The Mimi decoder's audio output and, for each recurrent state input, the
// output that carries its next value.
struct PocketTtsMimiKeys {
    struct StatePair {
        std::string input;
        std::string output;
        bool operator==(const StatePair&) const = default;
    };

    class DiscoveryError : public std::exception {
    public:
        enum class Case { unmatchedStateInput, missingAudioOutput };

        static DiscoveryError unmatchedStateInput(const std::string& name, const std::vector<std::int64_t>& shape);
        static DiscoveryError missingAudioOutput();

        Case errorCase() const { return case_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        DiscoveryError(Case errorCase, std::string description)
            : case_(errorCase), description_(std::move(description)) {}

        Case case_;
        std::string description_;
    };

    std::string audioOutput;                // shape [1, 1, 1920]
    std::vector<StatePair> stateMapping;    // in the decoder's canonical state order
    std::map<std::string, std::vector<std::int64_t>> stateShapes;  // every input but "latent"

    bool operator==(const PocketTtsMimiKeys&) const = default;

    // Pairs by name where input and output agree, else by shape; throws DiscoveryError.
    static PocketTtsMimiKeys discover(const platform::ml::MLModel& model);
};

}  // namespace tessaro
