/*
 * Runs one speech synthesis through a chain of models held by name. Albert, bucketed when a bucket
 * fits, feeds PostAlbert for durations; Alignment and Prosody then give F0 and N. Next comes
 * either a bucketed Decoder plus SourceGenerator fed by the processor-side harmonic source, or
 * Noise plus Vocoder, followed by Tail whenever the last stage still yields x_pre. The constructor
 * loads every model up front from three folders. synthesize validates the request, holds lock_ for
 * the whole run and builds a Run that carries the stop token, the optional sample sink and
 * per-model timings.
 */
#include "engine/TTS/DudevaRer/V3/DudevaRerV3Pipeline.hpp"

#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerArrays.hpp"
#include "engine/TTS/DudevaRer/V3/DudevaRerV3Arrays.hpp"
#include "engine/TTS/DudevaRer/V3/DudevaRerV3Error.hpp"
#include "engine/TTS/DudevaRer/V3/DudevaRerV3ModelFolder.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace tessaro {
namespace {

namespace Arrays = DudevaRerV3Arrays;
using platform::ml::MLComputeUnits;
using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;
using Inputs = std::map<std::string, std::shared_ptr<MLMultiArray>>;

constexpr std::size_t maxTokens = 512;
// Ids must lie in 0...177; casting to unsigned in validRequest turns a negative id into a large
// value, so one comparison rejects both.
constexpr std::uint32_t vocabularySize = 178;
// The 256 style values split in two: the first 128 are style_timbre, the last 128 are style_s.
constexpr std::size_t styleLength = 256;
constexpr std::size_t styleHalf = 128;
// Width of each token's bert_dur row; a bucketed Albert's output is cut to tokens × 768 values.
constexpr std::int64_t bertWidth = 768;
// Upper bound on each token's predicted duration; it also keeps the int32 cast in roundedDurations
// in range.
constexpr double maxDuration = 2000;
// Limit on the summed durations, in acoustic frames.
constexpr std::int64_t maxFrames = 2000;
// Audio samples per acoustic frame: 100 frames make 60000 samples.
constexpr std::int64_t samplesPerFrame = 600;
// The har input's rows: 11 magnitudes, then 11 phases, as spectrum lays them out.
constexpr std::int64_t spectrumRows = 22;
// 2^-10: the source generator's fixed mixing weights.
constexpr float sourceWeight = 0.0009765625f;

bool validRequest(std::span<const std::int32_t> ids, std::span<const float> style, float speed) {
    // Between 2 and 512 ids, each below vocabularySize.
    const bool tokens = ids.size() >= 2 && ids.size() <= maxTokens &&
                        std::all_of(ids.begin(), ids.end(),
                                    [](std::int32_t id) { return static_cast<std::uint32_t>(id) < vocabularySize; });
    const bool styleValid = style.size() == styleLength &&
                            std::all_of(style.begin(), style.end(), [](float value) { return std::isfinite(value); });
    // The smallest positive and the largest finite half-precision values.
    const bool speedValid = std::isfinite(speed) && speed >= 0x1p-24f && speed <= 65504.0f;
    return tokens && styleValid && speedValid;
}

// Throws missingOutput when the feature is absent or holds no multi-array.
std::shared_ptr<MLMultiArray> output(const MLFeatureProvider& outputs, const std::string& name) {
    const auto value = outputs.featureValue(name);
    if (!value || !value->multiArrayValue()) throw DudevaRerV3Error::missingOutput(name);
    return value->multiArrayValue();
}

// Null when absent, so sourceGenerator can probe several output names.
std::shared_ptr<MLMultiArray> optionalOutput(const MLFeatureProvider& outputs, const std::string& name) {
    const auto value = outputs.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

// Shape-preserving conversions, used to match an input's declared type.
std::shared_ptr<MLMultiArray> half(const MLMultiArray& array) { return Arrays::float16Array(array.shape(), array); }
std::shared_ptr<MLMultiArray> single(const MLMultiArray& array) { return Arrays::float32Array(array.shape(), array); }

// `count` half-precision values: `value` at the first `filled`, zero after.
std::shared_ptr<MLMultiArray> halves(const MLShape& shape, std::size_t count, std::size_t filled, float value) {
    // For a bucket of 256 and 200 frames: 200 ones, then 56 zeros, which is the decoder mask.
    std::vector<float> values(count, 0.0f);
    std::fill_n(values.begin(), filled, value);
    return Arrays::float16Array(shape, values);
}

// "har", a Float32 [1, 22, F] array over the spectrum's own storage, which it
// keeps: tens of megabytes are not copied.
std::shared_ptr<MLMultiArray> harmonicArray(std::int64_t frames, std::vector<float> spectrum) {
    // The empty deleter captures owner, so the vector stays alive as long as that deleter is kept.
    auto owner = std::make_shared<std::vector<float>>(std::move(spectrum));
    return MLMultiArray::wrap(owner->data(), owner->size() * sizeof(float), {1, spectrumRows, frames},
                              MLMultiArrayDataType::float32, {spectrumRows * frames, frames, 1}, [owner](void*) {});
}

// The audio output into its room, which must hold exactly its samples.
void writeAudio(const MLMultiArray& audio, std::span<float> room) {
    // With 100 frames the room holds 60000 samples, and an output of any other count throws.
    if (static_cast<std::size_t>(audio.count()) != room.size()) {
        throw DudevaRerV3Error::invalidInput("Invalid audio output");
    }
    DudevaRerArrays::readFloats(audio, room);
}

// Float32 arrays filled with one value, used for the all-ones masks.
std::shared_ptr<MLMultiArray> singles(const MLShape& shape, std::size_t count, float value) {
    return Arrays::float32Array(shape, std::vector<float>(count, value));
}

// The first bucket not shorter than `length`.
std::optional<std::int64_t> bucketFor(const std::vector<std::int64_t>& buckets, std::int64_t length) {
    // Buckets must be ascending. For {32, 64, 128}, length 50 gives 64, length 64 gives 64, and
    // length 200 gives nullopt, which selects the unbucketed path.
    const auto found = std::lower_bound(buckets.begin(), buckets.end(), length);
    if (found == buckets.end()) return std::nullopt;
    return *found;
}

std::vector<std::int32_t> roundedDurations(const std::vector<float>& values, std::size_t tokens) {
    // An empty duration list passes here whatever the token count; its frame sum of zero is
    // rejected in run.
    const bool valid = (values.empty() || values.size() == tokens) &&
                       std::all_of(values.begin(), values.end(), [](float value) {
                           return std::isfinite(value) && value >= 0 && value <= maxDuration;
                       });
    if (!valid) throw DudevaRerV3Error::invalidInput("Invalid predicted durations");
    std::vector<std::int32_t> durations;
    durations.reserve(values.size());
    // Rounding is half away from zero with a floor of one frame: 0.4 becomes 1 and 2.5 becomes 3.
    for (float value : values) durations.push_back(std::max<std::int32_t>(1, static_cast<std::int32_t>(std::round(value))));
    return durations;
}

}  // namespace

// One synthesis: the stop token and the timings of the models that ran.
class DudevaRerV3Pipeline::Run {
public:
    // Holds a reference to the pipeline, so a Run must not outlive it; synthesize makes one per
    // call under the lock.
    Run(const DudevaRerV3Pipeline& pipeline, std::stop_token stop, DudevaRerSampleSink* sink)
        : pipeline_(pipeline), stop_(std::move(stop)), sink_(sink) {}

    // Inputs of a declared floating type other than their own are converted first.
    std::shared_ptr<MLFeatureProvider> predict(const std::string& name, Inputs inputs) {
        const auto found = pipeline_.models_.find(name);
        if (found == pipeline_.models_.end()) throw DudevaRerV3Error::missingModel(name);
        // Checked before each prediction, so a stop takes effect between stages, not within one.
        throwIfCancelled(stop_);
        const auto& declared = found->second->modelDescription().inputDescriptionsByName;
        for (auto& [input, array] : inputs) {
            const auto description = declared.find(input);
            // Inputs without a declaration or multi-array constraint pass unchanged.
            if (description == declared.end() || !description->second.multiArrayConstraint) continue;
            const MLMultiArrayDataType type = description->second.multiArrayConstraint->dataType;
            if (type == array->dataType()) continue;
            // Declared types other than these two leave the array as given.
            if (type == MLMultiArrayDataType::float16) array = half(*array);
            if (type == MLMultiArrayDataType::float32) array = single(*array);
        }
        const platform::ml::MLDictionaryFeatureProvider provider(platform::ml::multiArrayFeatures(inputs));
        const auto start = std::chrono::steady_clock::now();
        auto outputs = found->second->prediction(provider);
        // Adds to the total, so a model run twice reports the sum. Only the prediction is timed,
        // not the conversions.
        timings[name] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return outputs;
    }

    // Lets a caller inspect declared inputs without running the model, as sourceGenerator does.
    const platform::ml::MLModelDescription& description(const std::string& name) const {
        const auto found = pipeline_.models_.find(name);
        if (found == pipeline_.models_.end()) throw DudevaRerV3Error::missingModel(name);
        return found->second->modelDescription();
    }

    Result run(std::span<const std::int32_t> inputIds, std::span<const float> style, float speed);

    // Milliseconds per model name plus "NativeSource"; moved into the Result when the run ends.
    std::map<std::string, double> timings;

private:
    std::shared_ptr<MLMultiArray> encode(std::span<const std::int32_t> inputIds,
                                         const std::shared_ptr<MLMultiArray>& ids,
                                         const std::shared_ptr<MLMultiArray>& ones);
    // The vocoder's inputs other than the style, and "F0" as predicted.
    struct Acoustics {
        // asr, f0Half and nHalf are half-precision copies; f0 keeps the type Prosody produced.
        std::shared_ptr<MLMultiArray> asr, f0, f0Half, nHalf;
    };

    Acoustics acoustics(const MLFeatureProvider& postAlbert, const MLShape& tokenShape,
                        const std::vector<std::int32_t>& durations, const std::shared_ptr<MLMultiArray>& styleS);
    std::shared_ptr<MLMultiArray> sourceGenerator(const MLMultiArray& f0, Inputs decoder, std::int64_t frames,
                                                  std::int64_t bucket, std::span<const float> style,
                                                  std::span<float> audio);
    std::span<float> audioRoom(std::int64_t frames, Result& result);
    std::shared_ptr<MLMultiArray> fallback(const MLMultiArray& f0, Inputs vocoder, std::span<const float> style);

    const DudevaRerV3Pipeline& pipeline_;
    std::stop_token stop_;
    DudevaRerSampleSink* sink_;
};

std::span<float> DudevaRerV3Pipeline::Run::audioRoom(std::int64_t frames, Result& result) {
    // 2000 frames gives 1.2 million samples.
    const auto count = static_cast<std::size_t>(samplesPerFrame * frames);
    // With a sink the samples go into its room and result.samples stays empty.
    if (sink_) return sink_->room(count);
    result.samples.resize(count);
    return result.samples;
}

std::shared_ptr<MLMultiArray> DudevaRerV3Pipeline::Run::encode(std::span<const std::int32_t> inputIds,
                                                               const std::shared_ptr<MLMultiArray>& ids,
                                                               const std::shared_ptr<MLMultiArray>& ones) {
    const auto tokens = static_cast<std::int64_t>(inputIds.size());
    const auto bucket = bucketFor(pipeline_.albertBuckets_, tokens);
    // No bucket holds this many tokens: the unbucketed Albert runs on the ids and an all-ones
    // mask.
    if (!bucket) {
        return half(*output(*predict("Albert", {{"input_ids", ids}, {"attention_mask", ones}}), "bert_dur"));
    }
    // 50 tokens in a 64 bucket: 14 zero ids are appended, and the mask is 50 ones followed by 14
    // zeros.
    std::vector<std::int32_t> padded(static_cast<std::size_t>(*bucket), 0);
    std::copy(inputIds.begin(), inputIds.end(), padded.begin());
    std::vector<std::int32_t> mask(padded.size(), 0);
    std::fill_n(mask.begin(), inputIds.size(), 1);
    const MLShape shape{1, *bucket};
    const auto outputs = predict("Albert_" + std::to_string(*bucket),
                                 {{"input_ids", Arrays::int32Array(shape, padded)},
                                  {"attention_mask", Arrays::int32Array(shape, mask)}});
    std::vector<float> values = Arrays::readFloats(*output(*outputs, "bert_dur"));
    // The flat output is taken token-major, so the first 50 × 768 = 38400 values are the real
    // tokens' rows.
    const auto kept = static_cast<std::size_t>(tokens * bertWidth);
    if (values.size() < kept) throw DudevaRerV3Error::invalidInput("Invalid bert_dur output");
    values.resize(kept);
    return Arrays::float16Array({1, tokens, bertWidth}, values);
}

// Each stage's inputs are let go once it has run: a full chunk's arrays add up.
DudevaRerV3Pipeline::Run::Acoustics DudevaRerV3Pipeline::Run::acoustics(const MLFeatureProvider& postAlbert,
                                                                        const MLShape& tokenShape,
                                                                        const std::vector<std::int32_t>& durations,
                                                                        const std::shared_ptr<MLMultiArray>& styleS) {
    Acoustics acoustics;
    std::shared_ptr<MLMultiArray> en;
    {
        const auto alignment = predict("Alignment", {{"pred_dur", Arrays::int32Array(tokenShape, durations)},
                                                     {"d", half(*output(postAlbert, "d"))},
                                                     {"t_en", half(*output(postAlbert, "t_en"))}});
        acoustics.asr = half(*output(*alignment, "asr"));
        en = half(*output(*alignment, "en"));
    }
    const auto prosody = predict("Prosody", {{"en", std::move(en)}, {"style_s", styleS}});
    // F0 stays in its own type because the native source and Noise read it; the half copies feed
    // the decoder or vocoder.
    acoustics.f0 = output(*prosody, "F0");
    const auto n = output(*prosody, "N");
    acoustics.f0Half = half(*acoustics.f0);
    acoustics.nHalf = half(*n);
    return acoustics;
}

std::shared_ptr<MLMultiArray> DudevaRerV3Pipeline::Run::sourceGenerator(const MLMultiArray& f0, Inputs decoder,
                                                                        std::int64_t frames, std::int64_t bucket,
                                                                        std::span<const float> style,
                                                                        std::span<float> audio) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<float> curve = Arrays::readFloats(f0);
    // Prosody gives two F0 values per frame: 100 frames must give 200.
    if (static_cast<std::int64_t>(curve.size()) != 2 * frames) {
        throw DudevaRerV3Error::invalidInput("Invalid F0 output");
    }
    // 2F F0 values give 300 × 2F = 600F samples, and spectrum makes 600F / 5 + 1 = 120F + 1
    // frames; 100 frames give 12001.
    const std::int64_t harmonicFrames = 120 * frames + 1;
    const auto har = harmonicArray(harmonicFrames, pipeline_.source_.spectrum(pipeline_.source_.waveform(curve)));
    // Assigned, not added, and it covers reading F0, the waveform and the spectrum.
    timings["NativeSource"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    // Taken before decoder is moved, for reuse as a SourceGenerator input.
    const auto styleTimbre = decoder.at("style_timbre");
    // Ones over the first `frames` positions of the bucket mark the frames that are real.
    decoder["mask"] = halves({1, 1, bucket}, static_cast<std::size_t>(bucket), static_cast<std::size_t>(frames), 1.0f);
    // The bucket-length features are cut back to 2 × frames columns.
    const auto features =
        resizeTime(*output(*predict("Decoder_" + std::to_string(bucket), std::move(decoder)), "features"), 2 * frames);

    const auto& declared = description("SourceGenerator").inputDescriptionsByName;
    Inputs inputs{{"features", features}, {"har", har}, {"style_timbre", styleTimbre}};
    // A SourceGenerator that declares ref_s takes another input set: x_pre, the full 256-value
    // style as Float32, and all-ones masks of 2F, 20F and 120F + 1 columns (200, 2000 and 12001
    // for 100 frames).
    if (declared.contains("ref_s")) {
        inputs = {{"x_pre", features},
                  {"har", har},
                  {"ref_s", Arrays::float32Array({1, static_cast<std::int64_t>(styleLength)}, style)},
                  {"mask", singles({1, 1, 2 * frames}, static_cast<std::size_t>(2 * frames), 1.0f)},
                  {"mask_x10", singles({1, 1, 20 * frames}, static_cast<std::size_t>(20 * frames), 1.0f)},
                  {"mask_x60", singles({1, 1, harmonicFrames}, static_cast<std::size_t>(harmonicFrames), 1.0f)}};
    }
    // When weights_x10 is declared, weights_x10 (20F values) and weights_x60 (120F + 1 values) are
    // added, each value 2^-10.
    if (const auto weights = declared.find("weights_x10"); weights != declared.end()) {
        const auto& constraint = weights->second.multiArrayConstraint;
        if (!constraint || constraint->shape.size() < 2) {
            throw DudevaRerV3Error::invalidInput("Invalid weights_x10 declaration");
        }
        // A second dimension of 1 selects [1, 1, count]; any other value selects [1, count, 1].
        const bool channelFirst = constraint->shape[1] == 1;
        for (const auto& [name, count] : {std::pair{"weights_x10", 20 * frames}, std::pair{"weights_x60", harmonicFrames}}) {
            const MLShape shape = channelFirst ? MLShape{1, 1, count} : MLShape{1, count, 1};
            inputs[name] = halves(shape, static_cast<std::size_t>(count), static_cast<std::size_t>(count), sourceWeight);
        }
    }
    const auto outputs = predict("SourceGenerator", inputs);
    // "audio" is tried before "waveform"; the first found is written, and null tells run that Tail
    // is not needed.
    for (const char* name : {"audio", "waveform"}) {
        if (const auto samples = optionalOutput(*outputs, name)) {
            writeAudio(*samples, audio);
            return nullptr;
        }
    }
    // With neither audio output, x_pre is required and its absence throws missingOutput.
    return output(*outputs, "x_pre");
}

std::shared_ptr<MLMultiArray> DudevaRerV3Pipeline::Run::fallback(const MLMultiArray& f0, Inputs vocoder,
                                                                 std::span<const float> style) {
    {
        // Noise gets F0 as Float32 and the first 128 style values; its outputs are released when
        // the block ends, before Vocoder runs.
        const auto noise = predict("Noise", {{"F0_curve", single(f0)},
                                             {"style_timbre", Arrays::float32Array({1, 128}, style.first(styleHalf))}});
        vocoder["x_source_0"] = half(*output(*noise, "x_source_0"));
        vocoder["x_source_1"] = half(*output(*noise, "x_source_1"));
    }
    return output(*predict("Vocoder", std::move(vocoder)), "x_pre");
}

DudevaRerV3Pipeline::Result DudevaRerV3Pipeline::Run::run(std::span<const std::int32_t> inputIds,
                                                          std::span<const float> style, float speed) {
    const auto tokens = static_cast<std::int64_t>(inputIds.size());
    const MLShape tokenShape{1, tokens};
    const auto ids = Arrays::int32Array(tokenShape, inputIds);
    const auto ones = Arrays::int32Array(tokenShape, std::vector<std::int32_t>(inputIds.size(), 1));
    // The second half of the style is style_s and the first half style_timbre.
    const auto styleS = Arrays::float16Array({1, 128}, style.subspan(styleHalf));
    const auto styleTimbre = Arrays::float16Array({1, 128}, style.first(styleHalf));
    // validRequest has already kept speed within the half-precision range.
    const auto speedArray = Arrays::float16Array({1}, std::span<const float>(&speed, 1));

    Result result;
    std::span<float> audio;
    Acoustics acoustic;
    {
        // PostAlbert's outputs are released when this block ends, once acoustics has taken what it
        // needs.
        const auto postAlbert = predict("PostAlbert", {{"bert_dur", encode(inputIds, ids, ones)},
                                                       {"input_ids", ids},
                                                       {"attention_mask", ones},
                                                       {"style_s", styleS},
                                                       {"speed", speedArray}});
        result.predictedDurations =
            roundedDurations(Arrays::readFloats(*output(*postAlbert, "duration")), inputIds.size());
        for (std::int32_t duration : result.predictedDurations) result.acousticFrames += duration;
        // Sums below 2 or above 2000 frames throw, an empty duration list included.
        if (result.acousticFrames < 2 || result.acousticFrames > maxFrames) {
            throw DudevaRerV3Error::invalidInput("Audio exceeds 2000-frame limit");
        }
        // The room is taken before Alignment runs, sized from the durations alone.
        audio = audioRoom(result.acousticFrames, result);
        acoustic = acoustics(*postAlbert, tokenShape, result.predictedDurations, styleS);
    }
    const std::int64_t frames = result.acousticFrames;
    // This copy keeps F0 alive once acoustic is cleared.
    const auto f0 = acoustic.f0;

    std::shared_ptr<MLMultiArray> xPre;
    if (const auto bucket = bucketFor(pipeline_.decoderBuckets_, frames)) {
        result.usedFastVocoder = true;
        // asr is resized to the bucket, and F0 and N to twice it: 150 frames in a 256 bucket give
        // asr 256 and F0 512 columns.
        Inputs decoder{{"asr", resizeTime(*acoustic.asr, *bucket)},
                       {"F0_curve", resizeTime(*acoustic.f0Half, 2 * *bucket)},
                       {"N_pred", resizeTime(*acoustic.nHalf, 2 * *bucket)},
                       {"style_timbre", styleTimbre}};
        // Clearing releases the unresized arrays before the decoder and source generator run.
        acoustic = {};
        xPre = sourceGenerator(*f0, std::move(decoder), frames, *bucket, style, audio);
    } else {
        xPre = fallback(*f0,
                        {{"asr", std::move(acoustic.asr)},
                         {"F0_curve", std::move(acoustic.f0Half)},
                         {"N_pred", std::move(acoustic.nHalf)},
                         {"style_timbre", styleTimbre}},
                        style);
    }
    // Only a stage that returned x_pre needs Tail; x_pre is converted to Float32 and released
    // before Tail runs.
    if (xPre) {
        auto tailInput = single(*xPre);
        xPre.reset();
        writeAudio(*output(*predict("Tail", {{"x_pre", std::move(tailInput)}}), "audio"), audio);
    }

    // The whole room is checked, including a sink's room.
    if (!std::all_of(audio.begin(), audio.end(), [](float sample) { return std::isfinite(sample); })) {
        throw DudevaRerV3Error::invalidInput("Invalid audio output");
    }
    result.timings = std::move(timings);
    return result;
}

DudevaRerV3Pipeline::DudevaRerV3Pipeline(const std::filesystem::path& baseDirectory,
                                         const std::filesystem::path& fastDirectory,
                                         const std::filesystem::path& decoderDirectory)
    : source_(fastDirectory / "native-source.json"),
      albertBuckets_(DudevaRerV3ModelFolder::buckets(fastDirectory, "KokoroAlbert_")),
      decoderBuckets_(DudevaRerV3ModelFolder::buckets(decoderDirectory, "KokoroDecoderPre_")) {
    // Each of the two bucket lists must be non-empty, or construction fails.
    if (albertBuckets_.empty() || decoderBuckets_.empty()) throw DudevaRerV3Error::missingModel("Static buckets");
    for (const char* key : {"Albert", "PostAlbert", "Alignment", "Prosody", "Noise", "Vocoder", "Tail"}) {
        const std::string name = key;
        // Prosody, Noise and Tail load "_v2" files, e.g. KokoroProsody_v2. Noise and Tail run on
        // CPU and GPU; the other four run on CPU and Neural Engine, all with low-precision
        // accumulation.
        const bool versioned = name == "Noise" || name == "Prosody" || name == "Tail";
        const bool gpu = name == "Noise" || name == "Tail";
        load(baseDirectory, name, "Kokoro" + name + (versioned ? "_v2" : ""),
             gpu ? MLComputeUnits::cpuAndGPU : MLComputeUnits::cpuAndNeuralEngine, true);
    }
    // Key "Albert_64" for file stem "KokoroAlbert_64", matching the names encode requests.
    for (std::int64_t bucket : albertBuckets_) {
        load(fastDirectory, "Albert_" + std::to_string(bucket), "KokoroAlbert_" + std::to_string(bucket),
             MLComputeUnits::cpuAndNeuralEngine, false);
    }
    for (std::int64_t bucket : decoderBuckets_) {
        // Key "Decoder_N", matching the names sourceGenerator requests.
        load(decoderDirectory, "Decoder_" + std::to_string(bucket), "KokoroDecoderPre_" + std::to_string(bucket),
             MLComputeUnits::cpuAndNeuralEngine, false);
    }
    load(fastDirectory, "SourceGenerator", "KokoroSourceGenerator", MLComputeUnits::cpuAndGPU, false);
}

void DudevaRerV3Pipeline::load(const std::filesystem::path& directory, const std::string& key,
                               const std::string& stem, MLComputeUnits units, bool lowPrecision) {
    // A repeated key replaces the earlier model.
    models_[key] = DudevaRerV3ModelFolder::open(directory, stem, units, lowPrecision);
}

DudevaRerV3Pipeline::Result DudevaRerV3Pipeline::synthesize(std::span<const std::int32_t> inputIds,
                                                            std::span<const float> style, float speed,
                                                            std::stop_token stop, DudevaRerSampleSink* sink) {
    // Validation runs before the lock is taken.
    if (!validRequest(inputIds, style, speed)) {
        throw DudevaRerV3Error::invalidInput("Expected 2...512 valid tokens, finite 256-value style and positive speed");
    }
    // One synthesis at a time per pipeline; the Run and its timings live only inside this lock.
    const std::lock_guard hold(lock_);
    return Run(*this, std::move(stop), sink).run(inputIds, style, speed);
}

std::shared_ptr<MLMultiArray> DudevaRerV3Pipeline::resizeTime(const MLMultiArray& array, std::int64_t length) {
    const MLShape& shape = array.shape();
    // Only float16 arrays of rank 2 or 3 with a leading 1 are accepted.
    if (shape.size() < 2 || shape.size() > 3 || shape[0] != 1 || array.dataType() != MLMultiArrayDataType::float16) {
        throw DudevaRerV3Error::invalidInput("Invalid resize shape");
    }
    const std::shared_ptr<MLMultiArray> dense =
        DudevaRerArrays::isContiguous(array) ? nullptr : half(array);
    const MLMultiArray& source = dense ? *dense : array;
    MLShape resizedShape = shape;
    resizedShape.back() = length;
    auto resized = MLMultiArray::make(resizedShape, MLMultiArrayDataType::float16);
    const std::int64_t time = shape.back();
    // Every axis but the last counts as rows: [1, 512, 150] gives 512 rows of 150.
    const std::int64_t rows = array.count() / std::max<std::int64_t>(time, 1);
    // Each row keeps min(time, length) values, so shrinking truncates the end of each row.
    const auto kept = static_cast<std::size_t>(std::min(time, length)) * sizeof(std::uint16_t);
    const auto* from = static_cast<const std::uint16_t*>(source.dataPointer());
    auto* to = static_cast<std::uint16_t*>(resized->dataPointer());
    // Source rows are `time` apart and destination rows `length` apart.
    for (std::int64_t row = 0; row < rows; ++row) std::memcpy(to + row * length, from + row * time, kept);
    return resized;
}

}  // namespace tessaro
