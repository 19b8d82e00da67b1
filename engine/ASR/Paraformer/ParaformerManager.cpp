/*
 * Runs the Paraformer pipeline on one clip. The preprocessor turns samples into feature frames,
 * the encoder gives a 512-wide row per frame and the alphas model gives a firing weight per frame.
 * Integrate-and-fire then turns the rows into one embedding per token, and the decoder scores
 * every token in one pass, taking the argmax at each position. Both public transcriptions hold
 * mutex_ around decode. transcribe drops special ids and decodes the text, while
 * transcribeWithTimestamps hands the tokens and weights to ParaformerTimestamps.
 */
#include "engine/ASR/Paraformer/ParaformerManager.hpp"

#include "engine/ASR/Paraformer/ModelFeatures.hpp"
#include "engine/ASR/Paraformer/ParaformerCif.hpp"
#include "engine/ASR/Paraformer/ParaformerConfig.hpp"
#include "engine/ASR/Paraformer/ParaformerTimestamps.hpp"
#include "engine/ASR/Paraformer/SpeechFeatureFrames.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.hpp"
#include "engine/ASR/Shared/LogitsArgmax.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/Shared/MLModelCompat.hpp"
#include "platform/dsp/HalfPrecision.hpp"

#include <algorithm>

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace tessaro {

namespace {

const AppLogger& logger() {
    static const AppLogger instance{std::string(LoggerCategories::paraformerManager)};
    return instance;
}

constexpr std::int64_t firstTextId = 3;  // below: blank, start and end of sentence
const std::string family = "Paraformer";

std::shared_ptr<MLMultiArray> predicted(const platform::ml::MLModel& model,
                                        const std::map<std::string, std::shared_ptr<MLMultiArray>>& inputs,
                                        const std::string& output, const std::string& modelName) {
    // The named arrays become the model's input features. The output must then exist as a
    // multi-array, otherwise an ASRError names the model.
    const platform::ml::MLDictionaryFeatureProvider provider(platform::ml::multiArrayFeatures(inputs));
    return ModelFeatures::required(*compatPrediction(model, provider, {}), output, modelName);
}

// The first `frames` weights of [1, >=F, ...] "alphas".
std::vector<float> firingWeights(const MLMultiArray& alphas, std::int64_t frames) {
    const auto& shape = alphas.shape();
    if (shape.size() < 2 || shape[1] < frames) {
        ModelFeatures::badShape("Paraformer CifAlphas", "alphas", shape, "[1, " + std::to_string(frames) + "]");
    }
    std::vector<float> weights(static_cast<std::size_t>(frames));
    // Every index stays 0 except dimension 1, so for shape [1, F] this reads alphas[0][i], and any
    // trailing dimension is read at position 0.
    platform::ml::MLShape index(shape.size(), 0);
    for (std::int64_t i = 0; i < frames; ++i) {
        index[1] = i;
        weights[static_cast<std::size_t>(i)] = static_cast<float>(alphas.valueAt(index));
    }
    return weights;
}

// The first `frames` rows of 512 values of [1, >=F, >=512] "enc_out", through its strides.
std::vector<std::vector<float>> encoderRows(const MLMultiArray& encoded, std::int64_t frames) {
    const auto& shape = encoded.shape();
    constexpr std::int64_t width = ParaformerConfig::encoderDim;
    if (shape.size() != 3 || shape[1] < frames || shape[2] < width) {
        ModelFeatures::badShape("Paraformer encoder", "enc_out", shape, "[1, " + std::to_string(frames) + ", 512]");
    }
    // The shape check allows rows wider than 512 and more frames than used, so rows are located by
    // stride rather than by 512.
    const std::int64_t rowStride = encoded.strides()[1];
    const std::int64_t step = encoded.strides()[2];
    std::vector<std::vector<float>> rows(static_cast<std::size_t>(frames), std::vector<float>(width));
    for (std::int64_t i = 0; i < frames; ++i) {
        auto& row = rows[static_cast<std::size_t>(i)];
        const std::int64_t start = i * rowStride;
        // float32 is read through the strides directly. float16 with a contiguous last dimension
        // is converted in bulk. Any other layout or type is read element by element through
        // valueAt.
        if (encoded.dataType() == MLMultiArrayDataType::float32) {
            const auto* values = static_cast<const float*>(encoded.dataPointer()) + start;
            for (std::int64_t d = 0; d < width; ++d) row[static_cast<std::size_t>(d)] = values[d * step];
        } else if (encoded.dataType() == MLMultiArrayDataType::float16 && step == 1) {
            platform::dsp::HalfPrecision::halfToFloat(static_cast<const std::uint16_t*>(encoded.dataPointer()) + start,
                                                      row.data(), row.size());
        } else {
            for (std::int64_t d = 0; d < width; ++d) row[static_cast<std::size_t>(d)] = static_cast<float>(encoded.valueAt({0, i, d}));
        }
    }
    return rows;
}

// [1, rows, 512] holding the given rows, the rest zero.
std::shared_ptr<MLMultiArray> zeroPadded(const std::vector<std::vector<float>>& values, std::size_t used,
                                         std::int64_t rows) {
    auto array = MLMultiArray::make({1, rows, ParaformerConfig::encoderDim}, MLMultiArrayDataType::float32);
    float* destination = array->storage<float>().data();
    for (std::size_t i = 0; i < used; ++i) {
        // Each row supplies its first 512 values, so rows need at least 512 values and used must
        // not exceed rows.
        std::copy_n(values[i].data(), ParaformerConfig::encoderDim, destination + i * ParaformerConfig::encoderDim);
    }
    return array;
}

}  // namespace

std::unique_ptr<ParaformerManager> ParaformerManager::load(ParaformerPrecision precision,
                                                           const ProgressHandler& progressHandler,
                                                           const HubTask& task) {
    return std::make_unique<ParaformerManager>(ParaformerModels::downloadAndLoad(precision, progressHandler, task));
}

std::string ParaformerManager::transcribe(const std::filesystem::path& audioURL) {
    // The file is resampled by AudioConverter and then goes through the sample-span overload.
    return transcribe(AudioConverter().resampleAudioFile(audioURL));
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(const std::filesystem::path& audioURL) {
    return transcribeWithTimestamps(AudioConverter().resampleAudioFile(audioURL));
}

std::string ParaformerManager::transcribe(std::span<const float> audio) {
    const std::lock_guard lock(mutex_);
    Decoding decoding = decode(audio);
    // Ids below 3 (blank, start and end) are removed before the ids are turned into text.
    std::erase_if(decoding.ids, [](std::int64_t id) { return id < firstTextId; });
    return decodeCtcTokenIds(decoding.ids, models_.vocabulary);
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(std::span<const float> audio) {
    const std::lock_guard lock(mutex_);
    const Decoding decoding = decode(audio);
    std::vector<std::string> tokens;
    for (const std::int64_t id : decoding.ids) {
        const auto text = models_.vocabulary.find(id);
        // An id counts only if it is a text id with a non-empty vocabulary entry, so tokens can be
        // fewer than decoding.ids; unknown ids are skipped, not reported.
        if (id >= firstTextId && text != models_.vocabulary.end() && !text->second.empty()) tokens.push_back(text->second);
    }
    return ParaformerTimestamps::segments(tokens, decoding.alphas, audio);
}

ParaformerManager::Decoding ParaformerManager::decode(std::span<const float> audio) const {
    const auto features = SpeechFeatureFrames::extract(*models_.preprocessor, audio, family);
    const std::int64_t total = features.count();
    // The decoder's enc input holds exactly 512 rows, so longer audio keeps only its first 512
    // feature frames.
    if (total > ParaformerConfig::decoderEncFrames) {
        logger().warning("audio too long (" + std::to_string(total) + " frames); truncating to " +
                         std::to_string(ParaformerConfig::decoderEncFrames));
    }
    const std::int64_t frames = std::min(total, ParaformerConfig::decoderEncFrames);
    // For example, 300 frames select bucket 512 for the speech input, while speech_lengths carries
    // the real count of 300.
    const std::int64_t bucket = ParaformerConfig::pickEncoderBucket(frames);

    const auto encoded = predicted(*models_.encoder,
                                   {{"speech", features.speechInput(frames, bucket)}, {"speech_lengths", ModelFeatures::int32Scalar(frames)}},
                                   "enc_out", "Paraformer encoder");
    const auto rows = encoderRows(*encoded, frames);
    Decoding decoding;
    decoding.alphas =
        firingWeights(*predicted(*models_.cifAlphas, {{"enc_out", encoded}}, "alphas", "Paraformer CifAlphas"), frames);
    const auto fired = ParaformerCif::integrateAndFireWithFireFrames(rows, decoding.alphas);
    // The token count is the number of fired embeddings, capped at the 128 positions of the
    // decoder's ac input; embeddings past the cap are not passed on.
    const auto tokens = std::min<std::int64_t>(static_cast<std::int64_t>(fired.embeds.size()),
                                               ParaformerConfig::decoderMaxTokens);
    // With nothing fired the decoder is skipped: ids stay empty while alphas are still returned
    // for the caller.
    if (tokens == 0) return decoding;

    const auto logits = predicted(*models_.decoder,
                                  {{"enc", zeroPadded(rows, rows.size(), ParaformerConfig::decoderEncFrames)},
                                   {"elen", ModelFeatures::int32Scalar(frames)},
                                   {"ac", zeroPadded(fired.embeds, static_cast<std::size_t>(tokens),
                                                     ParaformerConfig::decoderMaxTokens)},
                                   {"tn", ModelFeatures::int32Scalar(tokens)}},
                                  "logits", "Paraformer decoder");
    if (logits->shape().size() < 3 || logits->shape()[1] < tokens) {
        ModelFeatures::badShape("Paraformer decoder", "logits", logits->shape(),
                               "[1, " + std::to_string(tokens) + ", V]");
    }
    // One id per token position, taken as the argmax over the first tokens rows of logits.
    decoding.ids = LogitsArgmax::argmaxPerFrame(*logits, tokens);
    return decoding;
}

}  // namespace tessaro
