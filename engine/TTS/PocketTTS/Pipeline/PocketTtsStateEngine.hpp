#pragma once

#include "engine/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsStateModels.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace platform::ml {
class MLState;
}

namespace tessaro {

// Owns the key-value cache that the stateful model keeps in its own state
// buffers: restores and captures it as half-precision snapshots, conditions it
// and steps it. Operations run one at a time.
class PocketTtsStateEngine {
public:
    struct Fp16Snapshot {
        std::vector<std::vector<std::uint16_t>> kBuffers;  // per layer, 512 × 1024 half-float bit patterns
        std::vector<std::vector<std::uint16_t>> vBuffers;
        float position = 0;
        bool operator==(const Fp16Snapshot&) const = default;
    };

    // Carries its details; no description text of its own.
    class StateError : public std::exception {
    public:
        enum class Case { stateBufferMismatch, unsupportedStateLayout, missingOutput };

        static StateError stateBufferMismatch(std::string name, std::int64_t expected, std::int64_t actual);
        static StateError unsupportedStateLayout(std::string name);
        static StateError missingOutput(std::string name);

        Case errorCase() const { return case_; }
        const std::string& name() const { return name_; }
        std::int64_t expected() const { return expected_; }
        std::int64_t actual() const { return actual_; }
        const char* what() const noexcept override { return "PocketTtsStateEngine.StateError"; }

    private:
        StateError(Case errorCase, std::string name, std::int64_t expected, std::int64_t actual)
            : case_(errorCase), name_(std::move(name)), expected_(expected), actual_(actual) {}

        Case case_;
        std::string name_;
        std::int64_t expected_;
        std::int64_t actual_;
    };

    struct Frame {
        std::vector<float> latent;  // 32 values
        float eosLogit = 0;
    };

    PocketTtsStateEngine(PocketTtsStateModels models, int layers);

    float position() const;
    void reset(const Fp16Snapshot& snapshot);
    void resetToZero();
    Fp16Snapshot captureSnapshot();
    void prefill(std::span<const float> flatConditioning, int tokenCount);
    Frame generateFrame(std::span<const float> sequence, std::span<const float> noise);

    // Keys and values converted to IEEE half precision, rounding to nearest even.
    static Fp16Snapshot fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers);

private:
    void writeStateBuffer(std::span<const std::uint16_t> values, const std::string& name);
    std::vector<std::uint16_t> readStateBuffer(const std::string& name);

    const PocketTtsStateModels models_;
    const std::shared_ptr<platform::ml::MLState> mlState_;
    const int layers_;
    mutable std::mutex mutex_;
    float position_ = 0;
};

}  // namespace tessaro
