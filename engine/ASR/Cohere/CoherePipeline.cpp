/*
 * Turns audio into token ids and text with an encoder model and a greedy decoder that is called
 * once per token, with its key and value caches held here and passed in on every call. Each window
 * goes through transcribeWindow: mel features padded to fixedMelFrames, runEncoder, then
 * decodeCacheExternal. transcribe runs one window. transcribeLong slides windows of
 * Config::maxSamples samples by windowHopSamples and joins their token streams with
 * mergeTokenStreams. Both public calls hold mutex_ for the whole call, so they share the one mel
 * extractor one at a time; convertTokensToText turns the ids into text last.
 */
#include "engine/ASR/Cohere/CoherePipeline.hpp"

#include "engine/ASR/Cohere/CohereAsrError.hpp"
#include "engine/ModelNames.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/Shared/MLModelCompat.hpp"
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerArrays.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace tessaro {

namespace fs = std::filesystem;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureDictionary;
using platform::ml::MLFeatureValue;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
namespace Config = CohereAsrConfig;
namespace Files = ModelNames::CohereTranscribe;

namespace {

// Written into every attention-mask slot that must be hidden; slots left alone keep the value the
// new array was made with.
constexpr double maskedValue = -10000.0;
// Set on banned ids so that any unbanned id with a score above it wins the argmax.
constexpr float bannedScore = -1000000000.0f;
// convertTokensToText turns each of these markers into a space, then trims the ends.
constexpr std::string_view wordStart = "\xE2\x96\x81";  // "▁"

const AppLogger& pipelineLogger() {
    // A function-local static, so the logger is built once on first use.
    static const AppLogger logger{std::string(LoggerCategories::coherePipeline)};
    return logger;
}

double now() {
    static const platform::runtime::SystemClock clock;
    // Only differences of these readings are used, as the per-stage times in the results.
    return clock.uptime();
}

std::shared_ptr<MLMultiArray> int32Scalar(int value) {
    // Shape {1, 1}, used for input_id and position_id on every decoder step.
    auto array = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
    array->storage<std::int32_t>()[0] = value;
    return array;
}

// Elements begin ... end - 1 of a new dense array set to the masked value.
void mask(MLMultiArray& array, std::int64_t begin, std::int64_t end) {
    // Float16 and float32 arrays are filled through their storage; any other type goes element by
    // element through setValue. begin and end are flat indices, and callers keep 0 <= begin <= end
    // <= element count.
    switch (array.dataType()) {
        case MLMultiArrayDataType::float16: {
            auto values = array.storage<_Float16>();
            std::fill(values.begin() + begin, values.begin() + end, static_cast<_Float16>(maskedValue));
            break;
        }
        case MLMultiArrayDataType::float32: {
            auto values = array.storage<float>();
            std::fill(values.begin() + begin, values.begin() + end, static_cast<float>(maskedValue));
            break;
        }
        default:
            for (std::int64_t index = begin; index < end; ++index) array.setValue(index, maskedValue);
    }
}

// The type the decoder declares for its caches; half precision when it says none.
MLMultiArrayDataType cacheType(const MLModel& decoder) {
    const auto& inputs = decoder.modelDescription().inputDescriptionsByName;
    const auto found = inputs.find("k_cache_0");
    // Only k_cache_0 is checked; every cache and both masks are then made in this one type.
    if (found == inputs.end() || !found->second.multiArrayConstraint) return MLMultiArrayDataType::float16;
    return found->second.multiArrayConstraint->dataType;
}

std::shared_ptr<MLMultiArray> output(const platform::ml::MLFeatureProvider& outputs, const std::string& name) {
    const auto value = outputs.featureValue(name);
    // Null when the output is absent; callers turn a null into a CohereAsrError naming the output.
    return value ? value->multiArrayValue() : nullptr;
}

TokenVocabulary loadVocabulary(const fs::path& file) {
    auto vocabulary = parseIdObjectVocabulary(platform::foundation::FileSystem::readFile(file));
    // An empty optional from the parser becomes modelNotFound rather than a JSON error.
    if (!vocabulary) throw CohereAsrError::modelNotFound("Invalid vocab.json format");
    pipelineLogger().info("Loaded vocabulary with " + std::to_string(vocabulary->size()) + " tokens");
    return std::move(*vocabulary);
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that itself contains `from` is
    // not scanned again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

int hexDigit(char character) {
    if (character >= '0' && character <= '9') return character - '0';
    if (character >= 'a' && character <= 'f') return character - 'a' + 10;
    if (character >= 'A' && character <= 'F') return character - 'A' + 10;
    // -1 marks a non-hex character, which parseByteFallback rejects.
    return -1;
}

}  // namespace

CoherePipeline::CoherePipeline(std::shared_ptr<CohereMelSpectrogram> mel) : melExtractor_(std::move(mel)) {}

std::string_view CoherePipeline::compiledFileName(DecoderVariant variant) {
    return variant == DecoderVariant::v2 ? Files::decoderCacheExternalV2CompiledFile
                                         : Files::decoderCacheExternalCompiledFile;
}

// v2 gets a fixed-length self mask of maxSeqLen with the future masked; v1 gets one that grows by
// a slot each step.
bool CoherePipeline::usesStaticSelfMask(DecoderVariant variant) { return variant == DecoderVariant::v2; }

std::string_view CoherePipeline::name(DecoderVariant variant) { return variant == DecoderVariant::v2 ? "v2" : "v1"; }

CoherePipeline::LoadedModels CoherePipeline::loadModels(const fs::path& encoderDir, const fs::path& decoderDir,
                                                        const fs::path& vocabDir, DecoderVariant decoderVariant,
                                                        platform::ml::MLComputeUnits computeUnits) {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    const fs::path encoderPath = encoderDir / Files::encoderCompiledFile;
    const fs::path decoderPath = decoderDir / compiledFileName(decoderVariant);
    // With an error_code, exists does not throw; a path that cannot be checked counts as missing.
    std::error_code ignored;
    // The decoder is checked before any model is loaded, so a missing variant fails before the
    // slow loads; the encoder has no such check and its load errors pass through.
    if (!fs::exists(decoderPath, ignored)) {
        throw CohereAsrError::modelNotFound("Decoder not found at " + decoderPath.string() +
                                            " (variant: " + std::string(name(decoderVariant)) + ").");
    }
    pipelineLogger().info("Loading encoder from " + encoderPath.string());
    auto encoder = MLModel::load(encoderPath, configuration);
    pipelineLogger().info("Loading decoder from " + decoderPath.string());
    auto decoder = MLModel::load(decoderPath, configuration);
    // decodeCacheExternal and cacheType both rely on the decoder taking k_cache_0 as an input.
    if (!decoder->modelDescription().inputDescriptionsByName.contains("k_cache_0")) {
        throw CohereAsrError::decodingFailed("Decoder at " + decoderPath.string() +
                                             " is not cache-external (missing k_cache_0).");
    }
    // The vocabulary is read only after both models have loaded.
    return {std::move(encoder), std::move(decoder), loadVocabulary(vocabDir / Files::vocab), decoderVariant};
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribe(std::span<const float> audio,
                                                               const LoadedModels& models,
                                                               Config::Language language, int maxNewTokens,
                                                               float repetitionPenalty, int noRepeatNgram) {
    std::lock_guard lock(mutex_);
    const double start = now();
    // Only a warning: the whole span still reaches the mel front end, and padOrTruncate drops
    // frames past fixedMelFrames.
    if (audio.size() > static_cast<std::size_t>(Config::maxSamples)) {
        pipelineLogger().warning("Audio of " + std::to_string(audio.size()) +
                                 " samples is longer than one 35 s window; only the first 35 s are transcribed");
    }
    const Settings settings{language, maxNewTokens, repetitionPenalty, noRepeatNgram};
    auto window = transcribeWindow(audio, models, settings);
    // totalSeconds also covers mel extraction and text conversion, so it exceeds encoder plus
    // decoder time.
    return {convertTokensToText(window.tokens, models.vocabulary), std::move(window.tokens), window.encoderSeconds,
            window.decoderSeconds, now() - start};
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribeLong(std::span<const float> audio,
                                                                   const LoadedModels& models,
                                                                   Config::Language language, int maxNewTokens,
                                                                   float repetitionPenalty, int noRepeatNgram) {
    // Calls transcribeWindow rather than transcribe, since transcribe would try to lock the same
    // non-recursive mutex again.
    std::lock_guard lock(mutex_);
    const double start = now();
    const Settings settings{language, maxNewTokens, repetitionPenalty, noRepeatNgram};
    const std::size_t windowSamples = Config::maxSamples;
    TranscriptionResult result;
    // Windows start 0, hop, 2*hop, and the loop stops after the first window that reaches the end.
    // With 1,000,000 samples and a window of, say, 560000: 0..560000 first, then 480000 with count
    // min(520000, 560000) = 520000, and 480000 + 560000 >= 1,000,000 ends it.
    for (std::size_t first = 0;; first += windowHopSamples) {
        const std::size_t count = std::min(audio.size() - first, windowSamples);
        auto window = transcribeWindow(audio.subspan(first, count), models, settings);
        // The first window meets an empty prefix, so its tokens are taken whole.
        result.tokenIds = mergeTokenStreams(result.tokenIds, window.tokens, mergeWindowTokens, mergeMinMatch);
        result.encoderSeconds += window.encoderSeconds;
        result.decoderSeconds += window.decoderSeconds;
        if (first + windowSamples >= audio.size()) break;
    }
    result.text = convertTokensToText(result.tokenIds, models.vocabulary);
    result.totalSeconds = now() - start;
    return result;
}

CoherePipeline::Window CoherePipeline::transcribeWindow(std::span<const float> audio, const LoadedModels& models,
                                                        const Settings& settings) {
    auto computed = melExtractor_->compute(audio);
    // featureLength is the number of frames that hold audio, at most fixedMelFrames.
    const auto features = CohereMelSpectrogram::padOrTruncate(std::move(computed.mel), computed.validFrames,
                                                              fixedMelFrames);
    // Fires when no frame holds audio, before any model runs.
    if (features.featureLength < 1) throw CohereAsrError::invalidInput("Audio too short to extract mel features");
    Window window;
    const double encoderStart = now();
    const Encoded encoded = runEncoder(features, *models.encoder);
    const double decoderStart = now();
    window.encoderSeconds = decoderStart - encoderStart;
    // The variant decides only the self-attention mask shape.
    auto decoded = decodeCacheExternal(encoded, settings, *models.decoder, usesStaticSelfMask(models.decoderVariant));
    window.decoderSeconds = now() - decoderStart;
    // The tokens are kept and returned even when the budget cut decoding short.
    if (decoded.reachedBudget) {
        pipelineLogger().warning("Decoding stopped at the step budget after " + std::to_string(decoded.tokens.size()) +
                                 " tokens; the window's text may be cut");
    }
    window.tokens = std::move(decoded.tokens);
    return window;
}

CoherePipeline::Encoded CoherePipeline::runEncoder(const CohereMelSpectrogram::Padded& features,
                                                   const MLModel& encoder) {
    const std::size_t bands = Config::numMelBins;
    // Needs at least numMelBins bands; any bands past that are not copied.
    if (features.mel.size() < bands) {
        throw CohereAsrError::invalidInput("Mel front end gives " + std::to_string(features.mel.size()) +
                                           " bands; the encoder needs " + std::to_string(bands));
    }
    // Band-major float32 of shape [1, bands, fixedMelFrames]; band b starts at b * fixedMelFrames.
    auto input = MLMultiArray::make({1, Config::numMelBins, fixedMelFrames}, MLMultiArrayDataType::float32);
    float* values = input->storage<float>().data();
    for (std::size_t band = 0; band < bands; ++band) {
        const auto& row = features.mel[band];
        // min keeps the copy inside the band's slot even if a row is longer than fixedMelFrames.
        std::copy_n(row.begin(), std::min<std::size_t>(row.size(), fixedMelFrames), values + band * fixedMelFrames);
    }
    auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    // Tells the encoder how many of the fixedMelFrames frames hold audio.
    length->storage<std::int32_t>()[0] = features.featureLength;
    const MLDictionaryFeatureProvider inputs(
        platform::ml::multiArrayFeatures({{"input_features", input}, {"feature_length", length}}));
    const auto outputs = compatPrediction(encoder, inputs, {});
    auto hidden = output(*outputs, "hidden_states");
    if (!hidden) throw CohereAsrError::encodingFailed("Encoder output missing 'hidden_states'");
    if (hidden->shape().size() < 2) {
        throw CohereAsrError::encodingFailed("Encoder output 'hidden_states' has " +
                                             std::to_string(hidden->shape().size()) + " dimensions; at least 2 needed");
    }
    // Dimension 1 of hidden_states is taken as the encoder's time axis.
    const auto seqLen = static_cast<int>(hidden->shape().at(1));
    return {std::move(hidden), encoderValidFrames(features.featureLength, seqLen, fixedMelFrames, encoderFrames)};
}

CoherePipeline::Decoded CoherePipeline::decodeCacheExternal(const Encoded& encoded, const Settings& settings,
                                                            const MLModel& decoder, bool useStaticSelfMask) {
    const MLMultiArrayDataType type = cacheType(decoder);
    // One K and one V array of [1, heads, maxSeqLen, headDim] per layer, made fresh for each call,
    // so windows never share cache state.
    const platform::ml::MLShape cacheShape{1, Config::numDecoderHeads, Config::maxSeqLen, Config::headDim};
    std::vector<std::string> cacheNames;
    std::map<std::string, std::shared_ptr<MLMultiArray>> caches;
    for (int layer = 0; layer < Config::numDecoderLayers; ++layer) {
        for (const char* kind : {"k_cache_", "v_cache_"}) {
            cacheNames.push_back(kind + std::to_string(layer));
            caches[cacheNames.back()] = MLMultiArray::make(cacheShape, type);
        }
    }
    // Built once per window and reused on every step; it hides encoder frames past
    // encoderValidFrames.
    const auto crossMask = buildCrossAttentionMask(encoded.hidden->shape().at(1), encoded.encoderValidFrames, type);
    const std::vector<int> prompt = Config::promptSequence(settings.language);
    // The loop runs at most budget steps. A negative maxNewTokens adds nothing, and the cap keeps
    // position_id below maxSeqLen, the cache length. Example: a 4-token prompt with maxNewTokens
    // 100 gives 104, so step 103 is the last.
    const std::int64_t budget =
        std::min<std::int64_t>(static_cast<std::int64_t>(prompt.size()) + std::max(settings.maxNewTokens, 0),
                               Config::maxSeqLen);
    Decoded decoded;
    std::vector<int> history;
    int token = prompt[0];
    // Each step feeds one token at position step. While the prompt is being fed the argmax is
    // worked out but thrown away and the next prompt token is forced, yet the caches still
    // advance.
    for (int step = 0;; ++step) {
        MLFeatureDictionary inputs{
            {"input_id", MLFeatureValue(int32Scalar(token))},
            {"position_id", MLFeatureValue(int32Scalar(step))},
            {"encoder_hidden_states", MLFeatureValue(encoded.hidden)},
            {"cross_attention_mask", MLFeatureValue(crossMask)},
            {"attention_mask", MLFeatureValue(buildSelfAttentionMask(step, useStaticSelfMask, type))}};
        // Adds each k_cache_i and v_cache_i by name from the map.
        for (const auto& [name, cache] : caches) inputs.emplace(name, MLFeatureValue(cache));
        const auto outputs = compatPrediction(decoder, MLDictionaryFeatureProvider(std::move(inputs)), {});
        const auto logits = output(*outputs, "logits");
        if (!logits) throw CohereAsrError::decodingFailed("Decoder output missing 'logits'");
        std::vector<float> scores = copyLogitsFloat32(*logits);
        // history holds the tokens fed at earlier steps, prompt included; this step's token is
        // appended only after scoring.
        applyRepetitionPenalty(scores, history, settings.repetitionPenalty);
        applyNoRepeatNgram(scores, history, settings.noRepeatNgram);
        // max_element returns the first maximum, so ties go to the lowest id.
        const int best = static_cast<int>(std::max_element(scores.begin(), scores.end()) - scores.begin());
        history.push_back(token);
        if (step < static_cast<int>(prompt.size()) - 1) {
            token = prompt[static_cast<std::size_t>(step) + 1];
        } else if (best == Config::SpecialTokens::eosToken) {
            return decoded;
        } else {
            decoded.tokens.push_back(best);
            token = best;
        }
        // This step's _out arrays become the next step's cache inputs; without this every step
        // would see empty history.
        for (int layer = 0; layer < Config::numDecoderLayers; ++layer) {
            const std::string index = std::to_string(layer);
            auto keys = output(*outputs, "k_cache_" + index + "_out");
            auto values = output(*outputs, "v_cache_" + index + "_out");
            if (!keys || !values) throw CohereAsrError::decodingFailed("Missing updated cache for layer " + index);
            caches["k_cache_" + index] = std::move(keys);
            caches["v_cache_" + index] = std::move(values);
        }
        // Checked after the cache update, so the last budgeted token is kept before returning.
        if (step + 1 == budget) {
            decoded.reachedBudget = true;
            return decoded;
        }
    }
}

int CoherePipeline::encoderValidFrames(int featureLength, int encoderSeqLen, int melFrames, int encoderFrames) {
    // Scales the valid mel frames to encoder frames, rounded up and clamped to [1, encoderSeqLen].
    // Example: 1000 * 438 / 3500 = 125.14 gives 126; 3500 gives 438; 0 gives 1.
    const double scaled = std::ceil(static_cast<double>(featureLength) * encoderFrames / melFrames);
    return static_cast<int>(std::max(1.0, std::min(static_cast<double>(encoderSeqLen), scaled)));
}

std::shared_ptr<MLMultiArray> CoherePipeline::buildCrossAttentionMask(std::int64_t encoderSeqLen,
                                                                      std::int64_t encoderValid,
                                                                      MLMultiArrayDataType dtype) {
    auto array = MLMultiArray::make({1, 1, 1, encoderSeqLen}, dtype);
    // The clamp keeps the start in range: a valid count past the length masks nothing and a
    // negative one masks all.
    mask(*array, std::clamp<std::int64_t>(encoderValid, 0, encoderSeqLen), encoderSeqLen);
    return array;
}

std::shared_ptr<MLMultiArray> CoherePipeline::buildSelfAttentionMask(int step, bool useStatic,
                                                                     MLMultiArrayDataType dtype) {
    // Unstatic mask: step + 1 slots, none masked.
    if (!useStatic) return MLMultiArray::make({1, 1, 1, step + 1}, dtype);
    auto array = MLMultiArray::make({1, 1, 1, Config::maxSeqLen}, dtype);
    // Static mask: at step 5, slots 0..5 stay and 6 up to maxSeqLen - 1 are masked; min keeps the
    // start within the array once step reaches maxSeqLen.
    mask(*array, std::min(step + 1, Config::maxSeqLen), Config::maxSeqLen);
    return array;
}

std::vector<float> CoherePipeline::copyLogitsFloat32(const MLMultiArray& logits) {
    return DudevaRerArrays::readFloats(logits);
}

void CoherePipeline::applyRepetitionPenalty(std::vector<float>& scores, const std::vector<int>& history,
                                            float penalty) {
    if (penalty == 1.0f || history.empty()) return;
    // Deduplicated so a token seen many times is penalised only once.
    std::vector<int> distinct = history;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (const int id : distinct) {
        if (id < 0 || static_cast<std::size_t>(id) >= scores.size()) continue;
        float& score = scores[static_cast<std::size_t>(id)];
        // Dividing positives and multiplying negatives lowers both when penalty > 1: with 1.2, 3.0
        // becomes 2.5 and -2.0 becomes -2.4.
        score = score >= 0 ? score / penalty : score * penalty;
    }
}

void CoherePipeline::applyNoRepeatNgram(std::vector<float>& scores, const std::vector<int>& history, int n) {
    const auto length = static_cast<std::int64_t>(history.size());
    // Returns with n below 1 or with fewer than n - 1 tokens of history.
    if (n < 1 || length < n - 1) return;
    const auto ban = [&](int id) {
        if (id >= 0 && static_cast<std::size_t>(id) < scores.size()) scores[static_cast<std::size_t>(id)] = bannedScore;
    };
    if (n == 1) {
        // n == 1 bans every token already in history.
        for (const int id : history) ban(id);
        return;
    }
    const auto suffix = history.end() - (n - 1);
    // Compares every earlier n-gram's first n - 1 tokens with the last n - 1 and bans the token
    // that completed it. Example: n = 3, history [5,7,9,5,7]: suffix [5,7] matches the gram at 0,
    // so 9 is banned.
    for (std::int64_t start = 0; start + n <= length; ++start) {
        const auto gram = history.begin() + start;
        if (std::equal(gram, gram + (n - 1), suffix)) ban(gram[n - 1]);
    }
}

std::optional<std::uint8_t> CoherePipeline::parseByteFallback(std::string_view text) {
    // Accepts exactly six characters, "<0x", two hex digits of either case, ">"; "<0x41>" gives 4
    // * 16 + 1 = 65.
    if (text.size() != 6 || !text.starts_with("<0x") || !text.ends_with(">")) return std::nullopt;
    const int high = hexDigit(text[3]);
    const int low = hexDigit(text[4]);
    if (high < 0 || low < 0) return std::nullopt;
    return static_cast<std::uint8_t>(high * 16 + low);
}

std::string CoherePipeline::convertTokensToText(const std::vector<int>& ids, const TokenVocabulary& vocabulary) {
    using platform::text::UnicodeText;
    std::string text;
    std::string bytes;
    const auto flush = [&] {
        text += UnicodeText::repairedUtf8(bytes);
        bytes.clear();
    };
    for (const int id : ids) {
        // Ids at or below startToken are dropped without a lookup, as are unknown ids, empty
        // pieces and pieces starting "<|".
        if (id <= Config::SpecialTokens::startToken) continue;
        const auto found = vocabulary.find(id);
        if (found == vocabulary.end() || found->second.empty() || found->second.starts_with("<|")) continue;
        if (const auto byte = parseByteFallback(found->second)) {
            // Byte-fallback pieces gather in `bytes` and are repaired together, so a character
            // split over several byte tokens is rebuilt before any repair.
            bytes.push_back(static_cast<char>(*byte));
            continue;
        }
        // A normal piece first flushes the pending bytes, keeping text order.
        flush();
        text += UnicodeText::repairedUtf8(found->second);
    }
    flush();
    replaceAll(text, wordStart, " ");
    return std::string(UnicodeText::trimHorizontalWhitespace(text));
}

std::vector<int> CoherePipeline::mergeTokenStreams(const std::vector<int>& prefix, const std::vector<int>& suffix,
                                                   int windowTokens, int minMatch) {
    if (prefix.empty()) return suffix;
    if (suffix.empty()) return prefix;
    // A negative window counts as 0, which leaves the spans empty and gives plain concatenation.
    const std::size_t window = static_cast<std::size_t>(std::max(windowTokens, 0));
    const std::span<const int> tail(prefix.end() - static_cast<std::ptrdiff_t>(std::min(window, prefix.size())),
                                    prefix.end());
    // Only the last windowTokens of prefix and the first windowTokens of suffix are compared.
    const std::span<const int> head(suffix.begin(),
                                    suffix.begin() + static_cast<std::ptrdiff_t>(std::min(window, suffix.size())));
    std::vector<int> joined = prefix;
    if (tail.empty() || head.empty()) {
        joined.insert(joined.end(), suffix.begin(), suffix.end());
        return joined;
    }
    // run[i][j]: the common run ending at tail[i] and head[j].
    std::vector<std::vector<int>> run(tail.size(), std::vector<int>(head.size(), 0));
    int best = 0;
    std::size_t end = 0;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        for (std::size_t j = 0; j < head.size(); ++j) {
            if (tail[i] != head[j]) continue;
            run[i][j] = (i > 0 && j > 0 ? run[i - 1][j - 1] : 0) + 1;
            // Strict > keeps the first longest run found in i-then-j order.
            if (run[i][j] > best) {
                best = run[i][j];
                end = j + 1;
            }
        }
    }
    // A run shorter than minMatch counts as no overlap. Example with minMatch 4: prefix ending
    // [8,9,10,11,12] and suffix [9,10,11,12,13,14] share a run of 4 ending at head[3], so end is 4
    // and only [13,14] is appended.
    const std::size_t skip = best < minMatch ? 0 : end;
    joined.insert(joined.end(), suffix.begin() + static_cast<std::ptrdiff_t>(skip), suffix.end());
    return joined;
}

}  // namespace tessaro
