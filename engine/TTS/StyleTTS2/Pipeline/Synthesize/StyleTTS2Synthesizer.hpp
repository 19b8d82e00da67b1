#pragma once

#include "engine/Shared/AppLogger.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessaro {

class StyleTTS2ModelStore;

// One token sequence and a reference mel to 24 kHz samples, through the eight
// StyleTTS2 stages: text encoder, BERT, reference encoder, fused diffusion
// sampler, duration predictor, fused F0/N/harmonic source, decoder front and
// decoder upsampler. Channel counts come from the outputs' sizes; every size
// the chain relies on is checked before it is read. One synthesis runs at a
// time.
class StyleTTS2Synthesizer {
public:
    explicit StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store);

    // `referenceMel` is 80 x `referenceMelFrames`, band-major. Throws StyleTTS2Error
    // (and the store's download and load errors).
    std::vector<float> synthesize(const std::vector<std::int32_t>& tokenIds, const std::vector<float>& referenceMel,
                                  int referenceMelFrames, float alpha, float beta, std::uint64_t noiseSeed);

private:
    using Model = std::shared_ptr<platform::ml::MLModel>;
    using Features = std::shared_ptr<platform::ml::MLFeatureProvider>;

    struct BertOutputs {
        std::vector<float> bertDur;  // T x C_b
        std::vector<float> dEn;      // C_d x N
    };
    struct DurationOutputs {
        std::vector<float> d;  // N x C_p
        std::vector<int> durations;
    };
    struct SourceOutputs {
        std::vector<float> f0;
        std::vector<float> n;
        std::vector<float> har;
    };

    std::vector<float> runTextEncoder(const std::vector<std::int32_t>& tokenIds, int realN);
    BertOutputs runBert(const std::vector<std::int32_t>& tokenIds, int realN, int paddedT);
    std::vector<float> runRefEncoder(const std::vector<float>& mel, int frames);
    std::vector<float> runFusedSampler(const std::vector<float>& bertDur, int bertDurChannels, int paddedT,
                                       const std::vector<float>& refS, std::uint64_t noiseSeed, int tokenCount);
    DurationOutputs runDurationPredictor(const std::vector<float>& dEn, int dEnChannels, int realN,
                                         const std::vector<float>& s);
    SourceOutputs runFusedF0nHarSource(const std::vector<float>& en, int enChannels, int totalFrames,
                                       const std::vector<float>& s);
    std::vector<float> runDecoderPre(const std::vector<float>& asr, int asrChannels, int totalFrames,
                                     const std::vector<float>& f0Pred, const std::vector<float>& nPred,
                                     const std::vector<float>& ref);
    std::vector<float> runDecoderUpsample(const std::vector<float>& xPre, int xPreChannels, int xPreFrames,
                                          const std::vector<float>& ref, const std::vector<float>& harSource);

    static Features predict(const Model& model, const platform::ml::MLFeatureDictionary& inputs,
                            const std::string& stage);
    static std::vector<std::string> orderedOutputs(const Model& model);
    // The values of the model's one output.
    static std::vector<float> singleOutput(const Model& model, const Features& outputs, const std::string& stage);
    // The outputs in ascending name order; exactly `count` of them.
    static std::vector<std::shared_ptr<platform::ml::MLMultiArray>> outputsInOrder(const Model& model,
                                                                                   const Features& outputs,
                                                                                   std::size_t count,
                                                                                   const std::string& stage);

    const AppLogger logger_;
    const std::shared_ptr<StyleTTS2ModelStore> store_;
    std::mutex runMutex_;
};

}  // namespace tessaro
