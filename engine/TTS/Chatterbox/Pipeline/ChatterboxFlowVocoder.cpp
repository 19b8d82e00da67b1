/*
 * Turns speech tokens into audio in two model calls that share one SplitMix64. runFlow lays the
 * voice's prompt tokens and the speech tokens into a bucket-sized int32 array and adds the prompt
 * features, speaker embedding and Gaussian noise. It returns the flow's mel output. runVocoder
 * copies each band's frames after the prompt's to the start of a fresh bucket and adds random
 * harmonic phases and noise. It then runs the vocoder and trims and fades the audio. The draws
 * come in a fixed order, flow before vocoder, so one seed gives one result.
 */
#include "engine/TTS/Chatterbox/Pipeline/ChatterboxFlowVocoder.hpp"

#include "engine/TTS/Chatterbox/ChatterboxError.hpp"
#include "engine/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tessaro::ChatterboxFlowVocoder {
namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

constexpr std::int64_t bands = 80;
constexpr std::int64_t embeddingValues = 192;
constexpr std::int64_t harmonics = 9;
// 480 samples per mel frame is 20 ms at 24 kHz.
constexpr std::int64_t samplesPerMelFrame = 480;
// One unit in the last place below single-precision π, as the vocoder was trained with.
const float pi1 = std::bit_cast<float>(0x40490FDAU);

std::shared_ptr<MLMultiArray> floats(const platform::ml::MLShape& shape) {
    return MLMultiArray::make(shape, MLMultiArrayDataType::float32);
}

// The first 20 ms silenced, the next 20 ms faded in with a raised cosine.
void shapeOnset(std::vector<float>& audio) {
    // Samples 0..479 are zeroed. The next 480 are scaled by (cos(pi1 − i·pi1/479) + 1) / 2, which
    // rises from 0 at i = 0 to 1 at i = 479. Shorter audio is shaped only as far as it goes.
    const auto frame = static_cast<std::size_t>(samplesPerMelFrame);
    std::fill_n(audio.begin(), std::min(frame, audio.size()), 0.0F);
    for (std::size_t i = 0; i < frame && frame + i < audio.size(); ++i) {
        audio[frame + i] *= (std::cos(static_cast<float>(i) * pi1 / -479.0F + pi1) + 1.0F) * 0.5F;
    }
}

}  // namespace

std::shared_ptr<MLMultiArray> runFlow(platform::ml::MLModel& flow, const ChatterboxTables::Voice& voice,
                                      const std::vector<std::int64_t>& speechTokens, Buckets buckets,
                                      SplitMix64& rng) {
    const auto p = static_cast<std::int64_t>(voice.promptTokens.size());
    const auto b = p + static_cast<std::int64_t>(speechTokens.size());
    auto tokens = MLMultiArray::make({1, buckets.tokens}, MLMultiArrayDataType::int32);
    auto tokenValues = tokens->storage<std::int32_t>();
    std::copy(voice.promptTokens.begin(), voice.promptTokens.end(), tokenValues.begin());
    std::transform(speechTokens.begin(), speechTokens.end(), tokenValues.begin() + p,
                   [](std::int64_t token) { return static_cast<std::int32_t>(token); });
    auto promptFeat = floats({1, buckets.melFrames, bands});
    std::copy(voice.promptFeat.values.begin(), voice.promptFeat.values.end(), promptFeat->storage<float>().begin());
    auto embedding = floats({1, embeddingValues});
    std::copy(voice.embedding.begin(), voice.embedding.end(), embedding->storage<float>().begin());
    auto z = floats({1, bands, buckets.melFrames});
    float* noise = z->storage<float>().data();
    for (std::int64_t band = 0; band < bands; ++band) {
        // z holds band-major rows of melFrames. Only 2 frames per token are drawn: b = 100 fills
        // frames 0..199 in each of the 80 bands.
        for (std::int64_t frame = 0; frame < 2 * b; ++frame) noise[band * buckets.melFrames + frame] = rng.gaussian();
    }
    const auto outputs = flow.prediction(MLDictionaryFeatureProvider(platform::ml::multiArrayFeatures(
        {{"tokens", tokens},
         {"token_len", ChatterboxMLSupport::int32Scalar(b)},
         {"prompt_len", ChatterboxMLSupport::int32Scalar(p)},
         {"prompt_feat", promptFeat},
         {"embedding", embedding},
         {"z", z}})));
    return ChatterboxMLSupport::requiredOutput(*outputs, "mel", "flow output missing");
}

std::vector<float> runVocoder(platform::ml::MLModel& vocoder, const MLMultiArray& mel, std::int64_t promptTokens,
                              std::int64_t melFrames, Buckets buckets, SplitMix64& rng) {
    // The prompt takes two mel frames per token at the start of each band's row.
    const std::int64_t promptFrames = 2 * promptTokens;
    // The minimum reaches the end of the new frames in band 79's row: a 1000-frame bucket with 150
    // prompt frames and 300 new ones needs 79450 values.
    const auto m = ChatterboxMLSupport::floatBuffer(mel, "mel", "flow",
                                                    (bands - 1) * buckets.melFrames + promptFrames + melFrames);
    auto melInput = floats({1, bands, buckets.melFrames});
    float* voiced = melInput->storage<float>().data();
    for (std::int64_t band = 0; band < bands; ++band) {
        const auto from = m.begin() + band * buckets.melFrames + promptFrames;
        // Moves each band's new frames to frame 0 of the vocoder's input.
        std::copy(from, from + melFrames, voiced + band * buckets.melFrames);
    }
    auto phases = floats({1, harmonics, 1});
    auto phaseValues = phases->storage<float>();
    // Harmonic 0 gets no draw. The others map u to 2·pi1·u − pi1, so u = 0.5 gives 0.
    for (std::int64_t harmonic = 1; harmonic < harmonics; ++harmonic) {
        const auto u = static_cast<float>(rng.uniform());
        phaseValues[static_cast<std::size_t>(harmonic)] = 2.0F * pi1 * u - pi1;
    }
    auto noise = floats({1, harmonics, buckets.melFrames * samplesPerMelFrame});
    // Noise for the whole bucket is drawn after the phases; reordering these draws changes the
    // audio produced for a given seed.
    for (float& value : noise->storage<float>()) value = rng.gaussian();
    const auto outputs = vocoder.prediction(MLDictionaryFeatureProvider(
        platform::ml::multiArrayFeatures({{"mel", melInput}, {"phase_vec", phases}, {"noise", noise}})));
    auto audio = ChatterboxMLSupport::floatBuffer(
        *ChatterboxMLSupport::requiredOutput(*outputs, "audio", "vocoder output missing"));
    // Keeps melFrames × 480 samples, which is 144000 for 300 frames; shorter output is left as it
    // is.
    audio.resize(std::min(audio.size(), static_cast<std::size_t>(melFrames * samplesPerMelFrame)));
    shapeOnset(audio);
    return audio;
}

}  // namespace tessaro::ChatterboxFlowVocoder
