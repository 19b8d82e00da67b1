#pragma once

#include "engine/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace tessaro {

// Greedy RNN-T decoding over the unified prediction network and its
// single-step joint decision. The stored state is the one before the last
// token, so every call starts by re-running that one prediction step; a call
// that fails leaves the state as it was.
class UnifiedRnntDecoder {
public:
    using Model = std::shared_ptr<const platform::ml::MLModel>;
    using Array = std::shared_ptr<platform::ml::MLMultiArray>;

    struct Emission {
        std::int64_t token = 0;
        std::int64_t frame = 0;  // global encoder frame
        float prob = 0;          // 0 when the joint gives no "token_prob"
        bool operator==(const Emission&) const = default;
    };

    struct FrameRange {
        std::int64_t begin = 0;
        std::int64_t end = 0;
    };

    UnifiedRnntDecoder(Model decoderModel, Model jointDecisionModel, UnifiedConfig config);

    // Zero state, blank as the last token; an allocation failure keeps the old state.
    void reset();
    // `encoded` is the encoder's "encoder" [1, D, T]; frames of `frameRange`
    // must lie within T (ASRError.processingFailed otherwise).
    std::vector<Emission> decode(const Array& encoded, FrameRange frameRange, std::int64_t globalFrameOffset);

    std::int32_t lastToken() const { return lastToken_; }
    const Array& hState() const { return hState_; }
    const Array& cState() const { return cState_; }

private:
    struct DecoderStep {
        Array decoderOutput;
        Array hOut;
        Array cOut;
    };

    static Array zeroState(const UnifiedConfig& config);
    DecoderStep runDecoder(std::int32_t token, const Array& h, const Array& c) const;
    // The joint's token and its probability for one encoder frame.
    std::pair<std::int64_t, float> runJoint(const Array& encoderStep, const Array& decoderOutput) const;

    Model decoderModel_;
    Model jointDecisionModel_;
    UnifiedConfig config_;
    Array hState_;
    Array cState_;
    std::int32_t lastToken_;
};

}  // namespace tessaro
