/*
 * Transcribes with SenseVoice under one mutex. The preprocessor turns audio into feature frames,
 * and at most 1800 of them go into an input sized by the bucket pickBucket chooses. The encoder
 * gets that input with the length, language and text-normalisation ids. The argmax of its CTC
 * logits is taken over the real frames plus the query positions, repeats and blanks are collapsed,
 * and the ids become text through the vocabulary before SenseVoiceTranscription parses it.
 */
#include "engine/ASR/SenseVoice/SenseVoiceManager.hpp"

#include "engine/ASR/Paraformer/ModelFeatures.hpp"
#include "engine/ASR/Paraformer/SpeechFeatureFrames.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.hpp"
#include "engine/ASR/SenseVoice/SenseVoiceConfig.hpp"
#include "engine/ASR/Shared/LogitsArgmax.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/Shared/MLModelCompat.hpp"

#include <algorithm>
#include <optional>

namespace tessaro {

namespace {

const AppLogger& logger() {
    static const AppLogger instance{std::string(LoggerCategories::senseVoiceManager)};
    return instance;
}

// Non-blank ids that differ from the position before; a blank between two
// equal ids lets the second one through.
std::vector<std::int64_t> collapsed(const std::vector<std::int64_t>& ids) {
    std::vector<std::int64_t> emitted;
    std::optional<std::int64_t> previous;
    for (const std::int64_t id : ids) {
        if (id != SenseVoiceConfig::blankId && id != previous) emitted.push_back(id);
        previous = id;
    }
    return emitted;
}

}  // namespace

std::unique_ptr<SenseVoiceManager> SenseVoiceManager::load(SenseVoiceEncoderPrecision precision,
                                                           const ProgressHandler& progressHandler,
                                                           const HubTask& task) {
    return std::make_unique<SenseVoiceManager>(SenseVoiceModels::downloadAndLoad(precision, progressHandler, task),
                                               SenseVoiceConfig::defaultLanguage, SenseVoiceConfig::defaultTextNorm);
}

std::string SenseVoiceManager::transcribe(const std::filesystem::path& audioURL) {
    return transcribeDetailed(AudioConverter().resampleAudioFile(audioURL)).text;
}

std::string SenseVoiceManager::transcribe(std::span<const float> audio) { return transcribeDetailed(audio).text; }

SenseVoiceTranscription SenseVoiceManager::transcribeDetailed(std::span<const float> audio) {
    // The lock covers the whole pass, from features to text.
    const std::lock_guard lock(mutex_);
    const auto features = SpeechFeatureFrames::extract(*models_.preprocessor, audio, "SenseVoice");
    const std::int64_t total = features.count();
    if (total > SenseVoiceConfig::maxFrames) {
        logger().warning("Audio exceeds max length; truncating " + std::to_string(total) + " \u2192 " +
                         std::to_string(SenseVoiceConfig::maxFrames) + " frames");
    }
    // Later frames are dropped, not decoded in further passes.
    const std::int64_t frames = std::min(total, SenseVoiceConfig::maxFrames);
    // Example: 300 frames use the 512 bucket; 2000 frames are cut to 1800 and use the 1800 bucket.
    const platform::ml::MLDictionaryFeatureProvider inputs(platform::ml::multiArrayFeatures(
        {{"speech", features.speechInput(frames, SenseVoiceConfig::pickBucket(frames))},
         {"speech_lengths", ModelFeatures::int32Scalar(frames)},
         {"language", ModelFeatures::int32Scalar(language_)},
         {"textnorm", ModelFeatures::int32Scalar(textNorm_)}}));
    const auto logits =
        ModelFeatures::required(*compatPrediction(*models_.encoder, inputs, {}), "ctc_logits", "SenseVoice encoder");
    if (logits->shape().size() < 3) {
        ModelFeatures::badShape("SenseVoice encoder", "ctc_logits", logits->shape(), "[1, S, V]");
    }
    // With 300 frames this reads 304 positions, unless the encoder returned fewer.
    const std::int64_t positions =
        std::clamp<std::int64_t>(frames + SenseVoiceConfig::numQueryTokens, 0, logits->shape()[1]);
    const auto ids = collapsed(LogitsArgmax::argmaxPerFrame(*logits, positions));
    return SenseVoiceTranscription::fromRawText(decodeCtcTokenIds(ids, models_.vocabulary));
}

}  // namespace tessaro
