/*
 * Runs the Canary recogniser on 16 kHz audio. Each window of up to 240,000 samples goes through
 * the preprocessor, the encoder and a greedy loop that calls the decoder and the projection once
 * per token. Longer audio is cut into overlapping windows, and each window's tokens join the
 * running stream at the longest run the two share. Both transcribe overloads hold mutex_ for the
 * whole call; the other methods read only the models and the prompt. Token ids become text through
 * the tokenizer, with "<|...|>" markers removed and spaces and tabs trimmed at the ends.
 */
#include "engine/ASR/Canary/CanaryManager.hpp"

#include "engine/ASR/Canary/CanaryConfig.hpp"
#include "engine/ASR/Paraformer/ModelFeatures.hpp"
#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/Shared/MLModelCompat.hpp"
#include "platform/dsp/HalfPrecision.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;

namespace tessaro {

namespace {

const AppLogger& logger() {
    // Built on first use and shared by every later call.
    static const AppLogger instance{std::string(LoggerCategories::canaryManager)};
    return instance;
}

constexpr std::int64_t hiddenSize = CanaryConfig::encoderHidden;
constexpr std::int64_t frames = CanaryConfig::encoderFrames;

using Arrays = std::map<std::string, std::shared_ptr<MLMultiArray>>;

// Wraps the named arrays as features and predicts with an empty option set.
std::shared_ptr<platform::ml::MLFeatureProvider> predict(const platform::ml::MLModel& model, const Arrays& inputs) {
    return compatPrediction(model, platform::ml::MLDictionaryFeatureProvider(platform::ml::multiArrayFeatures(inputs)),
                            {});
}

// `count` elements `step` apart from storage offset `start`, as float32.
void readFloats(const MLMultiArray& array, std::int64_t start, std::int64_t step, std::int64_t count, float* out) {
    switch (array.dataType()) {
        case MLMultiArrayDataType::float32: {
            const auto* values = static_cast<const float*>(array.dataPointer()) + start;
            if (step == 1) {
                std::memcpy(out, values, static_cast<std::size_t>(count) * sizeof(float));
            } else {
                for (std::int64_t i = 0; i < count; ++i) out[i] = values[i * step];
            }
            return;
        }
        case MLMultiArrayDataType::float16: {
            const auto* values = static_cast<const std::uint16_t*>(array.dataPointer()) + start;
            if (step == 1) {
                platform::dsp::HalfPrecision::halfToFloat(values, out, static_cast<std::size_t>(count));
            } else {
                for (std::int64_t i = 0; i < count; ++i) platform::dsp::HalfPrecision::halfToFloat(values + i * step, out + i, 1);
            }
            return;
        }
        case MLMultiArrayDataType::float64: {
            const auto* values = static_cast<const double*>(array.dataPointer()) + start;
            for (std::int64_t i = 0; i < count; ++i) out[i] = static_cast<float>(values[i * step]);
            return;
        }
        case MLMultiArrayDataType::int32: {
            const auto* values = static_cast<const std::int32_t*>(array.dataPointer()) + start;
            for (std::int64_t i = 0; i < count; ++i) out[i] = static_cast<float>(values[i * step]);
            return;
        }
    }
}

// [batch, rows, columns, ...] with at least `rows` and `columns`, so the reads stay inside the array.
void requireAtLeast(const MLMultiArray& array, std::int64_t rows, std::int64_t columns, const std::string& model,
                    const std::string& name, const std::string& expected) {
    const MLShape& shape = array.shape();
    // Requires rank at least 3, dimension 1 at least rows, dimension 2 at least columns and no
    // dimension below 1; any other shape goes to badShape.
    const bool fits = shape.size() >= 3 && shape[1] >= rows && shape[2] >= columns &&
                      std::ranges::all_of(shape, [](std::int64_t size) { return size >= 1; });
    if (!fits) ModelFeatures::badShape(model, name, shape, expected);
}

// The flat index of the largest score: NaN never wins, the first of equal
// scores does, and all scores at -infinity give 0.
std::int32_t argmax(const MLMultiArray& logits, std::vector<float>& scratch) {
    const std::int64_t count = logits.count();
    const float* values = nullptr;
    // Dense float32 logits are read in place. Any other layout or type is first copied to float32
    // in scratch, which the decode loop reuses across tokens.
    if (logits.dataType() == MLMultiArrayDataType::float32 && logits.isDense()) {
        values = static_cast<const float*>(logits.dataPointer());
    } else {
        scratch.resize(static_cast<std::size_t>(count));
        if (logits.isDense()) {
            readFloats(logits, 0, 1, count, scratch.data());
        } else {
            for (std::int64_t i = 0; i < count; ++i) scratch[static_cast<std::size_t>(i)] = static_cast<float>(logits.value(i));
        }
        values = scratch.data();
    }
    // Starting at lowest() with a strict >, neither NaN nor -infinity ever replaces the start
    // value. So [1, 3, 3] gives 1, and all -infinity gives 0.
    float best = std::numeric_limits<float>::lowest();
    std::int32_t index = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        if (values[i] > best) {
            best = values[i];
            index = static_cast<std::int32_t>(i);
        }
    }
    return index;
}

bool isSpaceOrTab(char32_t scalar) { return scalar == U' ' || scalar == U'\t'; }

// Removes every "<|...|>" (no "|" inside) in one pass. A start whose first "|"
// after it is not followed by ">" cannot match, and no start before that "|"
// can either, so the scan resumes there.
std::string withoutSpecialTokens(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    std::size_t i = 0;
    // Trace: "a<|en|>b" keeps a, drops <|en|> and keeps b, while "<|a<|b|>" keeps "<|a" and
    // removes the inner marker.
    while (i < text.size()) {
        if (text.compare(i, 2, "<|") != 0) {
            kept += text[i++];
            continue;
        }
        const std::size_t bar = text.find('|', i + 2);
        // No "|" follows, so nothing from here on can match; the tail is kept after the loop.
        if (bar == std::string_view::npos) break;
        if (bar + 1 < text.size() && text[bar + 1] == '>') {
            i = bar + 2;
            continue;
        }
        // Resuming at bar - 1 lets a "<" just before the bar start the next marker.
        const std::size_t resume = std::max(i + 1, bar - 1);
        kept.append(text.substr(i, resume - i));
        i = resume;
    }
    if (i < text.size()) kept.append(text.substr(i));
    return kept;
}

}  // namespace

CanaryManager::CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt)
    : models_(std::move(models)), prompt_(std::move(prompt)) {}

std::unique_ptr<CanaryManager> CanaryManager::load(CanaryPrecision precision, const ProgressHandler& progressHandler,
                                                   const HubTask& task) {
    auto models = CanaryModels::downloadAndLoad(precision, progressHandler, task);
    const auto& prompt = CanaryConfig::promptEnTranscribePnc;
    return std::make_unique<CanaryManager>(std::move(models), std::vector<std::int32_t>(prompt.begin(), prompt.end()));
}

std::string CanaryManager::transcribe(const std::filesystem::path& audioURL) {
    // The lock covers decoding the file as well as running the models.
    std::lock_guard lock(mutex_);
    const std::vector<float> samples = AudioConverter().resampleAudioFile(audioURL);
    return transcribeSamples(samples);
}

std::string CanaryManager::transcribe(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    return transcribeSamples(audio);
}

std::string CanaryManager::transcribeSamples(std::span<const float> audio) const {
    constexpr auto window = static_cast<std::size_t>(CanaryConfig::maxSamples);
    // Audio of up to 240,000 samples, empty audio included, is one window.
    if (audio.size() <= window) return detokenize(transcribeWindow(audio));
    std::vector<std::int32_t> stream;
    // Windows start 192,000 samples apart and overlap by 48,000. For example, 500,000 samples give
    // windows at 0, 192,000 and 384,000, the last one 116,000 samples long, and the loop stops
    // once a window reaches the end.
    for (std::size_t start = 0;; start += static_cast<std::size_t>(CanaryConfig::windowHopSamples)) {
        const std::size_t end = std::min(start + window, audio.size());
        // Each window's tokens join the stream through the last 32 tokens of each side, matched on
        // runs of at least 4.
        stream = mergeTokenStreams(stream, transcribeWindow(audio.subspan(start, end - start)), 32, 4);
        if (start + window >= audio.size()) break;
    }
    return detokenize(stream);
}

std::vector<std::int32_t> CanaryManager::transcribeWindow(std::span<const float> audio) const {
    const auto [mel, melLength] = runPreprocessor(audio);
    const EncoderOutput encoded = runEncoder(mel, melLength);
    return greedyDecode(makeDecoderContext(*encoded.encoder, encoded.length));
}

std::pair<std::shared_ptr<MLMultiArray>, std::int64_t> CanaryManager::runPreprocessor(
    std::span<const float> audio) const {
    // At most maxSamples go into the fixed-size signal, and audio_length gives the count actually
    // copied.
    const std::size_t copied = std::min(audio.size(), static_cast<std::size_t>(CanaryConfig::maxSamples));
    auto signal = MLMultiArray::make({1, CanaryConfig::maxSamples}, MLMultiArrayDataType::float32);
    std::copy_n(audio.begin(), copied, signal->storage<float>().begin());
    const auto outputs = predict(*models_.preprocessor,
                                 {{"audio_signal", signal},
                                  {"audio_length", ModelFeatures::int32Scalar(static_cast<std::int64_t>(copied))}});
    const std::string model = "Canary preprocessor";
    auto processed = ModelFeatures::required(*outputs, "processed", model);
    const auto length = outputs->featureValue("processed_length");
    if (!length || !length->multiArrayValue()) throw ASRError::processingFailed(model + " produced no `processed`");
    // The encoder receives the preprocessor's reported length, not the copied count.
    return {std::move(processed), static_cast<std::int64_t>(length->multiArrayValue()->value(0))};
}

CanaryManager::EncoderOutput CanaryManager::runEncoder(const std::shared_ptr<MLMultiArray>& mel,
                                                       std::int64_t melLength) const {
    const auto outputs =
        predict(*models_.encoder, {{"features", mel}, {"features_length", ModelFeatures::int32Scalar(melLength)}});
    auto encoder = ModelFeatures::required(*outputs, "encoder", "Canary encoder");
    const auto length = outputs->featureValue("encoder_length");
    // Without encoder_length, all 188 frames count as valid.
    if (!length || !length->multiArrayValue()) return {std::move(encoder), frames};
    return {std::move(encoder), static_cast<std::int64_t>(length->multiArrayValue()->value(0))};
}

CanaryManager::DecoderContext CanaryManager::makeDecoderContext(const MLMultiArray& encoder,
                                                                std::int64_t encoderLength) {
    // The reads below follow the array's strides, so the output may have any layout at least this
    // large.
    requireAtLeast(encoder, hiddenSize, frames, "Canary encoder", "encoder", "[1, 1024, 188]");
    auto embeddings = MLMultiArray::make({1, frames, hiddenSize}, MLMultiArrayDataType::float32);
    float* rows = embeddings->storage<float>().data();
    // Every frame is copied, whatever the encoder length: the mask hides the rest.
    for (std::int64_t t = 0; t < frames; ++t) {
        // Transposes hidden-by-frame data into frame-by-hidden rows: frame t starts at stride 2
        // times t and steps by stride 1 across its 1,024 values.
        readFloats(encoder, t * encoder.strides()[2], encoder.strides()[1], hiddenSize, rows + t * hiddenSize);
    }
    auto mask = MLMultiArray::make({1, frames}, MLMultiArrayDataType::float32);
    // Sets between 1 and 188 mask entries: a length of 0 gives 1, and 500 gives 188.
    const std::int64_t valid = std::clamp<std::int64_t>(encoderLength, 1, frames);
    std::fill_n(mask->storage<float>().begin(), valid, 1.0f);
    return {std::move(embeddings), std::move(mask)};
}

std::int64_t CanaryManager::decoderLength() const {
    // The last dimension of the decoder's declared input_ids shape, or 128 when none is declared.
    const auto& inputs = models_.decoder->modelDescription().inputDescriptionsByName;
    const auto declared = inputs.find("input_ids");
    if (declared == inputs.end() || !declared->second.multiArrayConstraint ||
        declared->second.multiArrayConstraint->shape.empty()) {
        return CanaryConfig::maxDecoderSteps;
    }
    return declared->second.multiArrayConstraint->shape.back();
}

std::vector<std::int32_t> CanaryManager::greedyDecode(const DecoderContext& context) const {
    const std::int64_t length = decoderLength();
    // Without a prompt there is no last position to read the next token from.
    if (prompt_.empty() || static_cast<std::int64_t>(prompt_.size()) >= length) return {};
    auto ids = MLMultiArray::make({1, length}, MLMultiArrayDataType::int32);
    auto mask = MLMultiArray::make({1, length}, MLMultiArrayDataType::float32);
    auto hidden = MLMultiArray::make({1, hiddenSize}, MLMultiArrayDataType::float32);
    auto idValues = ids->storage<std::int32_t>();
    auto maskValues = mask->storage<float>();
    // position always indexes the next free slot; the prompt fills the slots before it, each with
    // mask 1.
    auto position = static_cast<std::int64_t>(prompt_.size());
    std::copy_n(prompt_.begin(), position, idValues.begin());
    std::fill_n(maskValues.begin(), position, 1.0f);

    // These maps share the id, mask and hidden arrays, so writing through idValues, maskValues and
    // hidden changes the next prediction's inputs without rebuilding the maps.
    const Arrays decoderInputs{{"input_ids", ids},
                               {"decoder_mask", mask},
                               {"encoder_embeddings", context.embeddings},
                               {"encoder_mask", context.mask}};
    const Arrays projectionInputs{{"hidden", hidden}};
    const std::string expected = "[1, " + std::to_string(length) + ", 1024]";
    std::vector<float> scratch;
    std::vector<std::int32_t> tokens;
    while (true) {
        const auto decoded = ModelFeatures::required(*predict(*models_.decoder, decoderInputs), "decoder", "Canary decoder");
        requireAtLeast(*decoded, length, hiddenSize, "Canary decoder", "decoder", expected);
        // Reads the hidden state at the last filled position, position - 1, using the decoder
        // output's strides.
        readFloats(*decoded, (position - 1) * decoded->strides()[1], decoded->strides()[2], hiddenSize,
                   hidden->storage<float>().data());
        const auto logits =
            ModelFeatures::required(*predict(*models_.projection, projectionInputs), "logits", "Canary projection");
        // The flat argmax over the logits is taken as the token id.
        const std::int32_t token = argmax(*logits, scratch);
        // The end token ends the window and is not kept.
        if (token == CanaryConfig::eosId) return tokens;
        tokens.push_back(token);
        idValues[static_cast<std::size_t>(position)] = token;
        maskValues[static_cast<std::size_t>(position)] = 1.0f;
        // Stops once every position holds a token; only this path logs the warning.
        if (++position == length) break;
    }
    logger().warning("Canary window reached its " + std::to_string(length) +
                     " decoder positions without the end token; its text may be cut");
    return tokens;
}

std::string CanaryManager::detokenize(const std::vector<std::int32_t>& tokens) const {
    // Token ids widen to int64 for the tokenizer. Markers are removed, then only spaces and tabs
    // are trimmed from both ends.
    const std::string joined = models_.tokenizer->decode(std::vector<std::int64_t>(tokens.begin(), tokens.end()));
    return std::string(platform::text::UnicodeText::trim(withoutSpecialTokens(joined), &isSpaceOrTab));
}

std::vector<std::int32_t> CanaryManager::mergeTokenStreams(const std::vector<std::int32_t>& prefix,
                                                           const std::vector<std::int32_t>& suffix, int windowTokens,
                                                           int minMatch) {
    // If either side is empty, the other is returned as it is.
    if (prefix.empty()) return suffix;
    if (suffix.empty()) return prefix;
    // A negative window counts as 0: no overlap is searched and the streams are simply
    // concatenated.
    const auto window = static_cast<std::size_t>(std::max(windowTokens, 0));
    const std::size_t tailSize = std::min(window, prefix.size());
    const std::size_t headSize = std::min(window, suffix.size());
    const std::int32_t* tail = prefix.data() + (prefix.size() - tailSize);
    // runs[j + 1]: the run of equal tokens ending at the current tail position and head position j.
    std::vector<int> previous(headSize + 1, 0);
    std::vector<int> runs(headSize + 1, 0);
    // The strict > keeps the first longest run met, with tail positions scanned in the outer loop.
    int best = 0;
    std::size_t bestEnd = 0;
    for (std::size_t i = 0; i < tailSize; ++i) {
        for (std::size_t j = 0; j < headSize; ++j) {
            // previous[0] stays 0 across swaps, so a run starting at the first head token begins
            // at 1.
            runs[j + 1] = tail[i] == suffix[j] ? previous[j] + 1 : 0;
            if (runs[j + 1] > best) {
                best = runs[j + 1];
                bestEnd = j + 1;
            }
        }
        // The row just filled becomes previous; every entry but index 0 is overwritten on the next
        // pass.
        std::swap(previous, runs);
    }
    std::vector<std::int32_t> merged = prefix;
    // With prefix [1, 2, 3, 4, 5] and suffix [2, 3, 4, 5, 6, 7], the run 2 3 4 5 ends at suffix
    // index 3, so bestEnd is 4 and only [6, 7] is appended. A best run shorter than minMatch
    // appends the whole suffix.
    const std::size_t dropped = best < minMatch ? 0 : bestEnd;
    merged.insert(merged.end(), suffix.begin() + static_cast<std::ptrdiff_t>(dropped), suffix.end());
    return merged;
}

}  // namespace tessaro
