#pragma once

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaro {

class RnntDecoderError : public std::runtime_error {
public:
    static RnntDecoderError missingOutput(const std::string& name);
    const std::string& outputName() const { return outputName_; }

private:
    explicit RnntDecoderError(const std::string& name);
    std::string outputName_;
};

struct DecodeResult {
    std::vector<std::int64_t> tokenIds;     // neither blank nor end of utterance
    std::vector<std::int64_t> tokenFrames;  // frame of each token, from the output's first frame
    bool eouDetected = false;
    bool operator==(const DecodeResult&) const = default;
};

// Greedy RNN-T decoding of the end-of-utterance model's encoder frames, at
// most two tokens a frame, stopping at the end-of-utterance token. The
// prediction network's state carries over from call to call; a call that
// fails leaves it as it was before the call, so a retry decodes as afresh.
class RnntDecoder {
public:
    using Model = std::shared_ptr<const platform::ml::MLModel>;

    // With a fused model, it runs each step in place of the other two.
    // A zero state that cannot be allocated throws.
    RnntDecoder(Model decoderModel, Model jointModel, Model fusedModel = nullptr);

    // `encoderOutput` is float32 [1, H, T], read through its strides; frames
    // skipFrames ... min(T, validOutLen) - 1 are decoded.
    DecodeResult decodeWithEOU(const std::shared_ptr<platform::ml::MLMultiArray>& encoderOutput,
                               std::int64_t skipFrames, std::optional<std::int64_t> validOutLen);
    // Zero states and the blank as last token; an allocation failure throws
    // and keeps the old state.
    void resetState();

    bool usesFusedModel() const { return fusedModel_ != nullptr; }
    std::int32_t lastToken() const { return state_.lastToken; }
    const std::shared_ptr<platform::ml::MLMultiArray>& hState() const { return state_.h; }
    const std::shared_ptr<platform::ml::MLMultiArray>& cState() const { return state_.c; }

private:
    struct State {
        std::shared_ptr<platform::ml::MLMultiArray> h;
        std::shared_ptr<platform::ml::MLMultiArray> c;
        std::int32_t lastToken;
    };
    struct Step {
        std::int32_t token;
        std::shared_ptr<platform::ml::MLMultiArray> h;
        std::shared_ptr<platform::ml::MLMultiArray> c;
    };

    static State freshState();
    Step step(const State& state, const std::shared_ptr<platform::ml::MLMultiArray>& frame) const;
    Step fusedStep(const State& state, const std::shared_ptr<platform::ml::MLMultiArray>& frame) const;
    Step referenceStep(const State& state, const std::shared_ptr<platform::ml::MLMultiArray>& frame) const;

    Model decoderModel_;
    Model jointModel_;
    Model fusedModel_;
    State state_;
};

}  // namespace tessaro
