/*
 * Each function builds one network's input set from shared multi-array pointers, keyed by the
 * names those inputs carry. The encoder gets mel features and their length, the decoder gets
 * targets, target length and both recurrent states, and the joint network gets one encoder step
 * and one decoder step.
 */
#include "engine/ASR/Parakeet/Unified/UnifiedFeatureProviders.hpp"

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::multiArrayFeatures;

namespace tessaro::UnifiedFeatureProviders {

MLDictionaryFeatureProvider encoder(Array mel, Array melLength) {
    return MLDictionaryFeatureProvider(multiArrayFeatures({{"mel", std::move(mel)}, {"mel_length", std::move(melLength)}}));
}

MLDictionaryFeatureProvider decoder(Array targets, Array targetLength, Array hIn, Array cIn) {
    return MLDictionaryFeatureProvider(multiArrayFeatures({{"targets", std::move(targets)},
                                                           {"target_length", std::move(targetLength)},
                                                           {"h_in", std::move(hIn)},
                                                           {"c_in", std::move(cIn)}}));
}

MLDictionaryFeatureProvider jointDecision(Array encoderStep, Array decoderStep) {
    return MLDictionaryFeatureProvider(
        multiArrayFeatures({{"encoder_step", std::move(encoderStep)}, {"decoder_step", std::move(decoderStep)}}));
}

}  // namespace tessaro::UnifiedFeatureProviders
