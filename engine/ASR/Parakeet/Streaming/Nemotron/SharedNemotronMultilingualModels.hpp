#pragma once

#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <memory>

namespace tessaro {

// One variant folder's models, configuration and vocabulary, loaded once and
// adopted read-only by any number of recognisers; copies share the objects.
struct SharedNemotronMultilingualModels {
    using Model = std::shared_ptr<const platform::ml::MLModel>;

    Model encoder;
    Model decoder;
    Model joint;
    Model decoderJoint;
    Model decoderJointArgmax;
    Model decoderJointNoEncProj;
    Model jointNoEncProjBatched;
    // Each adopter makes its own state.
    bool encoderIsStateful = false;
    NemotronMultilingualStreamingConfig config;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    platform::ml::MLModelConfiguration mlConfiguration;
};

}  // namespace tessaro
