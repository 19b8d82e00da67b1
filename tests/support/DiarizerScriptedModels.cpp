/*
 * Implements scripted diarizer models whose outputs follow from known speaker carriers in the
 * audio. The test conversation gives each speaker its own sine frequency. CarrierSums demodulates
 * each speaker's frequency over every frame span in one pass and turns the result into a share of
 * a full voice. The streaming segmentation and embedding models use those shares to pick powerset
 * classes and dominant speakers, and the embedding returns that speaker's orthogonal vector plus
 * seeded noise. The offline models take batches, time themselves into shared counters and can add
 * a busy wait per unit of work. In the offline fbank-to-embedding chain the shares travel as log
 * values, and a fixed seeded projection serves as PLDA. Registration runs once per process, and
 * the function builders turn option structs into text parameters for the bundles.
 */
#include "tests/support/DiarizerScriptedModels.hpp"

#include "engine/ModelNames.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/SyntheticConversation.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <mutex>
#include <numbers>
#include <random>
#include <span>
#include <stdexcept>

using namespace platform::ml;

namespace testsupport {

namespace {

// Every model here reads this many samples per window.
constexpr std::int64_t window = 160000;
constexpr std::int64_t embeddingSize = 256;
// A speaker counts as present in a frame once its share reaches 0.35; smaller shares are skipped.
constexpr double detectionShare = 0.35;

// Frames of `span` samples every `step` (the segmentation's frames by default).
struct FrameGeometry {
    std::int64_t frames = diarizerFrames;
    std::int64_t step = diarizerFrameStepSamples;
    std::int64_t span = diarizerFrameSpanSamples;
};

// Each speaker's carrier demodulated over every frame's span (cut at the
// window's end) of one signal, from running sums taken where
// spans begin and end.
class CarrierSums {
public:
    // Sums every speaker's carrier over the whole signal in one sweep, so each frame costs two
    // lookups and no sum of its own.
    template <class Sample>
    CarrierSums(std::span<const Sample> signal, int speakers, FrameGeometry geometry = {})
        : speakers_(static_cast<std::size_t>(speakers)), span_(geometry.span) {
        struct Mark {
            std::size_t position;
            std::size_t slot;  // frame * speakers, in atStart_ or atEnd_
            bool end;
        };
        std::vector<Mark> marks;
        for (std::size_t f = 0; f < static_cast<std::size_t>(geometry.frames); ++f) {
            const std::size_t begin = f * static_cast<std::size_t>(geometry.step);
            // The end is cut at the window and then at the signal, so a short signal gives short
            // or empty spans.
            const std::size_t end = std::min<std::size_t>(begin + static_cast<std::size_t>(geometry.span), window);
            marks.push_back({std::min(begin, signal.size()), f * speakers_, false});
            marks.push_back({std::min(end, signal.size()), f * speakers_, true});
        }
        // Sorting by position lets the sweep visit marks in step with n; a start and an end at the
        // same position both get the same running sum.
        std::sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.position < b.position; });
        atStart_.assign(marks.size() / 2 * speakers_, {});
        atEnd_.assign(marks.size() / 2 * speakers_, {});
        std::vector<std::complex<double>> sum(speakers_), phasor(speakers_), step(speakers_);
        for (std::size_t s = 0; s < speakers_; ++s) step[s] = std::polar(1.0, omega(s));
        auto mark = marks.begin();
        // Runs to n == size so that marks at the signal's end still receive the final sums before
        // the break.
        for (std::size_t n = 0; n <= signal.size(); ++n) {
            for (; mark != marks.end() && mark->position == n; ++mark) {
                // Each mark copies all speakers' sums into the frame's block, which starts at
                // frame * speakers.
                std::copy(sum.begin(), sum.end(), (mark->end ? atEnd_ : atStart_).begin() + static_cast<std::ptrdiff_t>(mark->slot));
            }
            if (n == signal.size()) break;
            for (std::size_t s = 0; s < speakers_; ++s) {
                // Re-anchored now and then so rounding does not drift.
                if (n % 4096 == 0) phasor[s] = std::polar(1.0, omega(s) * static_cast<double>(n));
                // Correlates the sample with e^(i omega n); a sine of amplitude A over N samples
                // adds up to a magnitude of about A * N / 2.
                sum[s] += static_cast<double>(signal[n]) * phasor[s];
                phasor[s] *= step[s];
            }
        }
    }

    // The carrier's magnitude over the frame's span as a share of a full voice.
    double share(int speaker, std::int64_t frame) const {
        // The difference of running sums is the correlation over that span only, and A * span / 2
        // scales a full voice to about 1. A span cut at the window's end still divides by the full
        // span, so its share comes out smaller.
        const std::size_t index = static_cast<std::size_t>(frame) * speakers_ + static_cast<std::size_t>(speaker);
        return std::abs(atEnd_[index] - atStart_[index]) /
               (SyntheticConversation::amplitude * static_cast<double>(span_) / 2.0);
    }

private:
    static double omega(std::size_t speaker) {
        // Radians per sample of the speaker's frequency at the conversation's sample rate.
        return 2 * std::numbers::pi * SyntheticConversation::speakerFrequency(static_cast<int>(speaker)) /
               SyntheticConversation::sampleRate;
    }

    std::size_t speakers_;
    std::int64_t span_;
    std::vector<std::complex<double>> atStart_;
    std::vector<std::complex<double>> atEnd_;
};

// The first `length` logical values; dense float arrays are read directly.
std::vector<double> row(const MLMultiArray& array, std::int64_t length) {
    // The fast path reads float32 storage directly; any other type or layout goes through value(i)
    // one element at a time.
    if (array.isDense() && array.dataType() == MLMultiArrayDataType::float32) {
        const auto values = array.storage<float>().first(static_cast<std::size_t>(length));
        return {values.begin(), values.end()};
    }
    std::vector<double> values(static_cast<std::size_t>(length));
    for (std::int64_t i = 0; i < length; ++i) values[static_cast<std::size_t>(i)] = array.value(i);
    return values;
}

// Class of a set of local speakers (at most two), as the powerset orders them.
std::int64_t powersetClass(const std::vector<std::int64_t>& local) {
    // Locals must be 0 to 2: one speaker k gives 1 + k, the pairs {0,1}, {0,2} and {1,2} give 4, 5
    // and 6, and all three give 7.
    if (local.empty()) return 0;
    if (local.size() == 1) return 1 + local[0];
    if (local.size() == 3) return 7;
    // The pair comes in speaker order and not local order, so min and max put it in order first.
    const auto a = std::min(local[0], local[1]);
    const auto b = std::max(local[0], local[1]);
    if (a == 0) return b == 1 ? 4 : 5;
    return 6;
}

class Segmentation : public ScriptedModel {
public:
    explicit Segmentation(const ScriptedParameters& parameters)
        : speakers_(static_cast<int>(parameters.integer("speakers", 10))),
          name_(parameters.text("segmentsName", "segments")),
          classes_(parameters.integer("classes", 7)),
          rank_(parameters.integer("rank", 3)) {
        description_.inputDescriptionsByName = {
            {"audio", multiArrayFeature("audio", MLMultiArrayDataType::float32, {1, 1, window})}};
        const auto type = parameters.text("type", "float32") == "float16" ? MLMultiArrayDataType::float16
                                                                          : MLMultiArrayDataType::float32;
        auto output = multiArrayFeature(name_, type, shape());
        // Any value but "1" clears the declared shape and leaves one unbounded range per
        // dimension, so the output shape is only known at prediction.
        if (parameters.text("declared", "1") != "1") {
            output.multiArrayConstraint->shape.clear();
            output.multiArrayConstraint->sizeRanges = std::vector<MLSizeRange>(shape().size(), MLSizeRange{});
        }
        description_.outputDescriptionsByName = {{name_, output}};
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const auto audio = row(*inputs.featureValue("audio")->multiArrayValue(), window);
        // The model reads the window as one mono signal; the batch and channel dimensions are both
        // 1.
        const CarrierSums sums(std::span<const double>(audio), speakers_);
        MLMultiArray& scores = outputs.array(name_, shape());
        // Speakers get local indices 0, 1 and 2 in the order they are first heard in the window;
        // any later speaker gets none and is ignored.
        std::vector<std::int64_t> localOf(static_cast<std::size_t>(speakers_), -1);
        std::int64_t numbered = 0;
        for (std::int64_t f = 0; f < diarizerFrames; ++f) {
            std::vector<std::int64_t> local;
            for (int s = 0; s < speakers_; ++s) {
                if (sums.share(s, f) < detectionShare) continue;
                auto& index = localOf[static_cast<std::size_t>(s)];
                if (index < 0 && numbered < 3) index = numbered++;
                // At most two locals per frame, taken in speaker index order, so this model never
                // reports class 7.
                if (index >= 0 && local.size() < 2) local.push_back(index);
            }
            const std::int64_t winner = std::min(powersetClass(local), classes_ - 1);
            // The winner gets 1.0 and no other element is written; the leading dimension of 1 adds
            // no offset.
            scores.setValue(f * classes_ + winner, 1.0);
        }
    }

private:
    MLShape shape() const {
        return rank_ == 2 ? MLShape{diarizerFrames, classes_} : MLShape{1, diarizerFrames, classes_};
    }

    int speakers_;
    std::string name_;
    std::int64_t classes_;
    std::int64_t rank_;
};

class Embedding : public ScriptedModel {
public:
    explicit Embedding(const ScriptedParameters& parameters)
        : speakers_(static_cast<int>(parameters.integer("speakers", 10))),
          name_(parameters.text("embeddingName", "embedding")),
          values_(parameters.integer("values", embeddingSize)),
          noise_(parameters.number("noise", 0.02)) {
        description_.inputDescriptionsByName = {
            {"waveform", multiArrayFeature("waveform", MLMultiArrayDataType::float32, {3, window})},
            {"mask", multiArrayFeature("mask", MLMultiArrayDataType::float32, {3, diarizerFrames})}};
        description_.outputDescriptionsByName = {
            {name_, multiArrayFeature(name_, MLMultiArrayDataType::float32, {3, values_})}};
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        // Only the first window's samples are read, that is, the first of the three waveform rows.
        const auto waveform = row(*inputs.featureValue("waveform")->multiArrayValue(), window);
        const CarrierSums sums(std::span<const double>(waveform), speakers_);
        // Likewise only the first mask row counts; a frame needs a mask above zero, and NaN fails
        // that test.
        const auto mask = row(*inputs.featureValue("mask")->multiArrayValue(), diarizerFrames);
        std::vector<double> energy(static_cast<std::size_t>(speakers_), 0.0);
        std::uint64_t seed = 17;
        for (std::int64_t f = 0; f < diarizerFrames; ++f) {
            if (!(mask[static_cast<std::size_t>(f)] > 0)) continue;
            // The seed depends only on which frames are masked, so the same mask always gives the
            // same noise.
            seed = seed * 1000003 + static_cast<std::uint64_t>(f);
            for (int s = 0; s < speakers_; ++s) energy[static_cast<std::size_t>(s)] += sums.share(s, f);
        }
        // Ties go to the lower speaker index, and an empty mask leaves all energies at 0, which
        // picks speaker 0.
        const auto dominant = static_cast<int>(std::max_element(energy.begin(), energy.end()) - energy.begin());
        auto vector = diarizerSpeakerVector(dominant);
        std::mt19937_64 random(seed);
        std::normal_distribution<double> gaussian(0.0, noise_);
        MLMultiArray& output = outputs.array(name_, {3, values_});
        // Only the first of the three output rows is written; values past 256 hold noise alone.
        for (std::int64_t i = 0; i < values_; ++i) {
            const double clean = i < embeddingSize ? vector[static_cast<std::size_t>(i)] : 0.0;
            output.setValue(i, clean + gaussian(random));
        }
    }

private:
    int speakers_;
    std::string name_;
    std::int64_t values_;
    double noise_;
};

constexpr std::int64_t rhoSize = 128;
constexpr std::int64_t maxBatch = 32;

// The sizes of a flexible batch dimension in front of `rest`.
MLFeatureDescription batchFeature(const std::string& name, MLMultiArrayDataType type, const MLShape& rest) {
    // E.g. rest {1, 160000} gives shape [32, 1, 160000], with the first dimension ranging over 1
    // to 32 and the rest fixed.
    MLShape shape{maxBatch};
    shape.insert(shape.end(), rest.begin(), rest.end());
    auto feature = multiArrayFeature(name, type, shape);
    feature.multiArrayConstraint->sizeRanges.push_back({1, maxBatch});
    for (const auto size : rest) feature.multiArrayConstraint->sizeRanges.push_back({size, size});
    return feature;
}

// Row `index` of a [N, ..., length] float32 input whose rows are contiguous, in place.
std::span<const float> floatRow(const MLMultiArray& array, std::int64_t index, std::int64_t length) {
    // Rows must be contiguous in their last dimension, or this throws; row index starts index *
    // strides[0] floats in.
    if (array.strides().back() != 1) throw std::invalid_argument("scripted model: rows must be contiguous");
    return {static_cast<const float*>(array.dataPointer()) + index * array.strides()[0], static_cast<std::size_t>(length)};
}

// Row `index` of a [N, ..., length] float32 input, read through its strides.
std::vector<double> batchRow(const MLMultiArray& array, std::int64_t index, std::int64_t length) {
    // Follows the last stride, so it also reads non-contiguous rows, copying them to double.
    const auto* base = static_cast<const float*>(array.dataPointer()) + index * array.strides()[0];
    const std::int64_t stride = array.strides().back();
    std::vector<double> values(static_cast<std::size_t>(length));
    for (std::int64_t i = 0; i < length; ++i) values[static_cast<std::size_t>(i)] = base[i * stride];
    return values;
}

// Nanoseconds spent inside each offline model's predictions.
std::array<std::atomic<std::int64_t>, 4>& predictionNanoseconds() {
    // One counter per OfflineScriptedModel value, shared by every instance in the process; atomic
    // because predictions may run on several threads.
    static std::array<std::atomic<std::int64_t>, 4> clocks{};
    return clocks;
}

// An offline scripted model whose predictions are timed, and cost a busy wait
// of "cost" seconds per unit of work on top of their own.
class TimedOfflineModel : public ScriptedModel {
public:
    TimedOfflineModel(const ScriptedParameters& parameters, OfflineScriptedModel model)
        : model_(model), cost_(parameters.number("cost", 0)) {}

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const final {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        // compute fills the outputs first, so the wait only pads: with cost 0.01 and 4 units,
        // predict returns no sooner than 40 ms after it started.
        const auto units = compute(inputs, outputs);
        const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(cost_ * static_cast<double>(units)));
        // Busy-waits instead of sleeping so the time counts as work; if compute ran past the
        // deadline, there is no wait.
        while (Clock::now() < due) {
        }
        // Adds the whole span, compute and wait together, to this model's counter.
        predictionNanoseconds()[static_cast<std::size_t>(model_)] +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    }

protected:
    // Fills the outputs; returns the units of work (windows, or 1).
    virtual std::int64_t compute(const MLFeatureProvider& inputs, MLPredictionOutputs& outputs) const = 0;

private:
    OfflineScriptedModel model_;
    double cost_;
};

class OfflineSegmentation : public TimedOfflineModel {
public:
    explicit OfflineSegmentation(const ScriptedParameters& parameters)
        : TimedOfflineModel(parameters, OfflineScriptedModel::segmentation),
          speakers_(static_cast<int>(parameters.integer("speakers", 10))),
          name_(parameters.text("segmentsName", "segments")),
          classes_(parameters.integer("classes", 8)),
          winnerClass_(parameters.integer("winnerClass", -1)),
          rank_(parameters.integer("rank", 3)),
          missingWindows_(parameters.integer("missingWindows", 0)) {
        description_.inputDescriptionsByName = {
            {"audio", batchFeature("audio", MLMultiArrayDataType::float32, {1, window})}};
        const auto type = parameters.text("type", "float32") == "float16" ? MLMultiArrayDataType::float16
                                                                          : MLMultiArrayDataType::float32;
        description_.outputDescriptionsByName = {
            {name_, rank_ == 2 ? multiArrayFeature(name_, type, {diarizerFrames, classes_})
                               : batchFeature(name_, type, {diarizerFrames, classes_})}};
    }

    std::int64_t compute(const MLFeatureProvider& inputs, MLPredictionOutputs& outputs) const override {
        const auto& audio = *inputs.featureValue("audio")->multiArrayValue();
        // missingWindows returns fewer windows than were given, never fewer than one; rank 2
        // always returns one window without a batch axis.
        const std::int64_t windows = rank_ == 2 ? 1 : std::max<std::int64_t>(1, audio.shape()[0] - missingWindows_);
        MLMultiArray& scores = outputs.array(
            name_, rank_ == 2 ? MLShape{diarizerFrames, classes_} : MLShape{windows, diarizerFrames, classes_});
        for (std::int64_t b = 0; b < windows; ++b) {
            const CarrierSums sums(floatRow(audio, b, window), speakers_);
            std::vector<std::int64_t> localOf(static_cast<std::size_t>(speakers_), -1);
            std::int64_t numbered = 0;
            for (std::int64_t f = 0; f < diarizerFrames; ++f) {
                std::vector<std::int64_t> local;
                for (int s = 0; s < speakers_; ++s) {
                    if (sums.share(s, f) < detectionShare) continue;
                    auto& index = localOf[static_cast<std::size_t>(s)];
                    if (index < 0 && numbered < 3) index = numbered++;
                    // Unlike the streaming model, there is no cap of two, so three speakers in one
                    // frame give class 7.
                    if (index >= 0) local.push_back(index);
                }
                std::int64_t winner = powersetClass(local);
                // A winnerClass of 0 or more replaces every non-silent class; silence stays class
                // 0.
                if (winnerClass_ >= 0 && winner > 0) winner = winnerClass_;
                // Clamped to the last class, e.g. 7 with the default 8 classes; the winner scores
                // 10.0.
                scores.setValue((b * diarizerFrames + f) * classes_ + std::min(winner, classes_ - 1), 10.0);
            }
        }
        // Charges for every window given, not only those written: a batch of 5 with 2 missing
        // writes 3 but costs 5 units.
        return audio.shape()[0];
    }

private:
    int speakers_;
    std::string name_;
    std::int64_t classes_;
    std::int64_t winnerClass_;
    std::int64_t rank_;
    std::int64_t missingWindows_;
};

// The spread of each projection weight: the default embedding noise (0.02 per
// component over 256) comes out with unit variance per rho value, as a PLDA
// whitens the spread within one speaker.
constexpr double pldaWeightDeviation = 1.0 / (0.02 * 16);

// A fixed seeded [128, 256] projection.
const std::vector<double>& pldaWeights() {
    // Built on first use from a fixed seed, so every call and every model sees the same [128, 256]
    // weights, laid out row j by component i.
    static const std::vector<double> weights = [] {
        std::mt19937_64 random(2026);
        std::normal_distribution<double> gaussian(0.0, pldaWeightDeviation);
        std::vector<double> made(static_cast<std::size_t>(rhoSize * embeddingSize));
        for (auto& weight : made) weight = gaussian(random);
        return made;
    }();
    return weights;
}

std::vector<double> project(const std::vector<double>& embedding, std::int64_t values) {
    std::vector<double> rho(static_cast<std::size_t>(values), 0.0);
    // Only the first 128 values are projections; any values beyond stay 0.
    for (std::int64_t j = 0; j < std::min(values, rhoSize); ++j) {
        double sum = 0;
        for (std::int64_t i = 0; i < embeddingSize; ++i) {
            sum += pldaWeights()[static_cast<std::size_t>(j * embeddingSize + i)] * embedding[static_cast<std::size_t>(i)];
        }
        // Each value is rounded through float, matching what a float32 output array would keep.
        rho[static_cast<std::size_t>(j)] = static_cast<float>(sum);
    }
    return rho;
}

class OfflinePldaRho : public TimedOfflineModel {
public:
    explicit OfflinePldaRho(const ScriptedParameters& parameters)
        : TimedOfflineModel(parameters, OfflineScriptedModel::pldaRho),
          name_(parameters.text("rhoName", "rho")), values_(parameters.integer("values", rhoSize)) {
        description_.inputDescriptionsByName = {
            {"embeddings", batchFeature("embeddings", MLMultiArrayDataType::float32, {embeddingSize})}};
        description_.outputDescriptionsByName = {
            {name_, batchFeature(name_, MLMultiArrayDataType::float32, {values_})}};
    }

    std::int64_t compute(const MLFeatureProvider& inputs, MLPredictionOutputs& outputs) const override {
        const auto& embeddings = *inputs.featureValue("embeddings")->multiArrayValue();
        const std::int64_t rows = embeddings.shape()[0];
        MLMultiArray& rho = outputs.array(name_, {rows, values_});
        for (std::int64_t r = 0; r < rows; ++r) {
            const auto projected = project(batchRow(embeddings, r, embeddingSize), values_);
            for (std::int64_t j = 0; j < values_; ++j) rho.setValue(r * values_ + j, projected[static_cast<std::size_t>(j)]);
        }
        // Counts as one unit whatever the number of rows.
        return 1;
    }

private:
    std::string name_;
    std::int64_t values_;
};

constexpr std::int64_t fbankBins = 80;
constexpr std::int64_t fbankFrames = 998;
// The log of 1e-4, about -9.21, is the value of a bin with no signal.
constexpr double fbankFloor = 1e-4;
// The last bin marks frames without a non-zero sample in their 400 samples
// from the frame's start: 0 where there is signal, the floor's log where not.
constexpr std::int64_t silenceBin = fbankBins - 1;
constexpr std::int64_t fbankFrameSamples = 400;

// Every logical value of an array, read straight from dense float storage.
std::vector<double> allValues(const MLMultiArray& array) {
    if (array.isDense() && array.dataType() == MLMultiArrayDataType::float32) {
        const auto values = array.storage<float>().first(static_cast<std::size_t>(array.count()));
        return {values.begin(), values.end()};
    }
    std::vector<double> values(static_cast<std::size_t>(array.count()));
    for (std::int64_t i = 0; i < array.count(); ++i) values[static_cast<std::size_t>(i)] = array.value(i);
    return values;
}

MLFeatureDescription flexibleFeature(const std::string& name, const std::string& variant, std::int64_t size) {
    auto feature = multiArrayFeature(name, MLMultiArrayDataType::float32, {1, size});
    auto& constraint = *feature.multiArrayConstraint;
    // For a window of 160000: "wide" declares [1, 240000], "flexible" declares [160000, -1] with
    // an open second range, "ranges" declares only ranges [1, 1] and [160000, 160000], and
    // "unusable" declares neither shape nor ranges.
    if (variant == "wide") constraint.shape = {1, size + size / 2};
    if (variant == "flexible") {
        constraint.shape = {size, -1};
        constraint.sizeRanges = {{size, size}, {1, std::nullopt}};
    }
    if (variant == "ranges") {
        constraint.shape.clear();
        constraint.sizeRanges = {{1, 1}, {size, size}};
    }
    if (variant == "unusable") {
        constraint.shape.clear();
        constraint.sizeRanges.clear();
    }
    return feature;
}

class OfflineFbank : public TimedOfflineModel {
public:
    explicit OfflineFbank(const ScriptedParameters& parameters)
        : TimedOfflineModel(parameters, OfflineScriptedModel::fbank),
          speakers_(static_cast<int>(parameters.integer("speakers", 10))) {
        // "audio" or "fbank_features" left out of the description, so tests can give the model an
        // incomplete interface.
        const auto omit = parameters.text("omit");
        if (omit != "audio") {
            description_.inputDescriptionsByName = {{"audio", flexibleFeature("audio", parameters.text("audio"), window)}};
        }
        if (omit != "fbank_features") {
            description_.outputDescriptionsByName = {{"fbank_features", multiArrayFeature("fbank_features", MLMultiArrayDataType::float32,
                                                                                          {1, 1, fbankBins, fbankFrames})}};
        }
    }

    std::int64_t compute(const MLFeatureProvider& inputs, MLPredictionOutputs& outputs) const override {
        const auto& audio = *inputs.featureValue("audio")->multiArrayValue();
        // The window's samples in place when dense, else copied (a short input is zero-filled).
        std::vector<float> copied;
        // A copy is made for any layout or type other than dense float32, and for short input;
        // resizing pads short input with zeros and cuts long input to the window.
        if (!audio.isDense() || audio.dataType() != MLMultiArrayDataType::float32 || audio.count() < window) {
            for (const double value : allValues(audio)) copied.push_back(static_cast<float>(value));
            copied.resize(static_cast<std::size_t>(window), 0.0f);
        }
        const std::span<const float> samples =
            copied.empty() ? audio.storage<float>().first(static_cast<std::size_t>(window)) : std::span<const float>(copied);
        // Spans longer than a frame tell neighbouring carriers apart.
        const CarrierSums sums(samples, speakers_, {fbankFrames, 160, diarizerFrameSpanSamples});
        std::vector<float> values(static_cast<std::size_t>(fbankBins * fbankFrames), static_cast<float>(std::log(fbankFloor)));
        for (std::int64_t f = 0; f < fbankFrames; ++f) {
            // Frame f covers samples 160f to 160f + 400, clipped to the window; frame 997 ends at
            // 159920.
            const auto first = samples.begin() + std::min<std::int64_t>(160 * f, window);
            const auto last = samples.begin() + std::min<std::int64_t>(160 * f + fbankFrameSamples, window);
            if (std::all_of(first, last, [](float sample) { return sample == 0; })) continue;  // silent: every bin at the floor
            // Bin b carries speaker b's log share with a floor of 1e-4, so a full voice gives
            // about 0 and an absent one -9.21; bins between the speakers and the last one stay at
            // the floor.
            for (int b = 0; b < speakers_; ++b) {
                values[static_cast<std::size_t>(b * fbankFrames + f)] =
                    static_cast<float>(std::log(std::max(sums.share(b, f), fbankFloor)));
            }
            // Signal frames mark the last bin with 0, against about -9.21 in silent frames.
            values[static_cast<std::size_t>(silenceBin * fbankFrames + f)] = 0;
        }
        MLMultiArray& features = outputs.array("fbank_features", {1, 1, fbankBins, fbankFrames});
        if (features.isDense() && features.dataType() == MLMultiArrayDataType::float32) {
            // The values are bin-major, bin * 998 + frame, the same order as [1, 1, 80, 998].
            std::copy(values.begin(), values.end(), features.storage<float>().begin());
        } else {
            for (std::size_t i = 0; i < values.size(); ++i) features.setValue(static_cast<std::int64_t>(i), values[i]);
        }
        return 1;
    }

private:
    int speakers_;
};

class OfflineEmbedding : public TimedOfflineModel {
public:
    explicit OfflineEmbedding(const ScriptedParameters& parameters)
        : TimedOfflineModel(parameters, OfflineScriptedModel::embedding),
          speakers_(static_cast<int>(parameters.integer("speakers", 10))),
          values_(parameters.integer("values", embeddingSize)),
          noise_(parameters.number("noise", 0.02)) {
        const auto omit = parameters.text("omit");
        if (omit != "fbank_features") {
            description_.inputDescriptionsByName["fbank_features"] =
                multiArrayFeature("fbank_features", MLMultiArrayDataType::float32, {1, 1, fbankBins, fbankFrames});
        }
        if (omit != "weights") {
            description_.inputDescriptionsByName["weights"] =
                flexibleFeature("weights", parameters.text("weights"), diarizerFrames);
        }
        if (omit != "embedding") {
            description_.outputDescriptionsByName = {
                {"embedding", multiArrayFeature("embedding", MLMultiArrayDataType::float32, {1, values_})}};
        }
    }

    std::int64_t compute(const MLFeatureProvider& inputs, MLPredictionOutputs& outputs) const override {
        const auto& array = *inputs.featureValue("fbank_features")->multiArrayValue();
        // Read in place when dense: a window's features are 80 thousand values.
        std::vector<float> copied;
        // Dense float32 features are read in place; any other type or layout is copied to float
        // first.
        if (!array.isDense() || array.dataType() != MLMultiArrayDataType::float32) {
            for (const double value : allValues(array)) copied.push_back(static_cast<float>(value));
        }
        const std::span<const float> features =
            copied.empty() ? array.storage<float>().first(static_cast<std::size_t>(array.count())) : std::span<const float>(copied);
        const auto weights = allValues(*inputs.featureValue("weights")->multiArrayValue());
        // The extractor re-centres every bin on the frames with signal; a
        // silent frame, whose bins all held the floor, gives the shift back.
        std::vector<double> shift(static_cast<std::size_t>(fbankBins), 0.0);
        for (std::int64_t f = 0; f < fbankFrames; ++f) {
            // A frame counts as silent when its last bin is below about -4.6, half the floor's
            // log; the first such frame sets the shift, and without one the shift stays 0.
            if (features[static_cast<std::size_t>(silenceBin * fbankFrames + f)] >= std::log(fbankFloor) / 2) continue;
            for (std::int64_t b = 0; b < fbankBins; ++b)
                shift[static_cast<std::size_t>(b)] =
                    std::log(fbankFloor) - features[static_cast<std::size_t>(b * fbankFrames + f)];
            break;
        }
        std::vector<double> mean(static_cast<std::size_t>(embeddingSize), 0.0);
        std::uint64_t seed = 23;
        for (std::size_t j = 0; j < weights.size(); ++j) {
            if (!(weights[j] > 0)) continue;
            // The seed depends only on which weights are above zero, and NaN weights are skipped
            // like zeros.
            seed = seed * 1000003 + j;
            // Weight j reads frame (270j + 295) / 160, capped at 997; e.g. j = 0 reads frame 1 and
            // j = 10 reads 2995 / 160 = 18.
            const auto frame = std::min<std::int64_t>(fbankFrames - 1, (270 * static_cast<std::int64_t>(j) + 295) / 160);
            // The loudest bin, when it stands out from the next one.
            int speaker = -1;
            double loudest = -INFINITY, next = -INFINITY;
            for (int b = 0; b < speakers_; ++b) {
                const double value = features[static_cast<std::size_t>(b * fbankFrames + frame)] + shift[static_cast<std::size_t>(b)];
                if (value > loudest) {
                    next = loudest;
                    loudest = value;
                    speaker = b;
                } else if (value > next) {
                    next = value;
                }
            }
            // The loudest speaker must beat the second by more than 1 in log, a factor of e in
            // share; otherwise the weight adds nothing.
            if (loudest - next <= 1) speaker = -1;
            if (speaker < 0) continue;
            const auto vector = diarizerSpeakerVector(speaker);
            for (std::size_t i = 0; i < mean.size(); ++i) mean[i] += weights[j] * vector[i];
        }
        double norm = 0;
        for (const double value : mean) norm += value * value;
        std::mt19937_64 random(seed);
        std::normal_distribution<double> gaussian(0.0, noise_);
        MLMultiArray& output = outputs.array("embedding", {1, values_});
        for (std::int64_t i = 0; i < values_; ++i) {
            // The mean is scaled to unit length; if no weight named a speaker, the norm is 0 and
            // the output is noise alone.
            const double clean = i < embeddingSize && norm > 0 ? mean[static_cast<std::size_t>(i)] / std::sqrt(norm) : 0.0;
            output.setValue(i, clean + gaussian(random));
        }
        return 1;
    }

private:
    int speakers_;
    std::int64_t values_;
    double noise_;
};

// Registers a factory that builds Model from the bundle's parameters under the given name.
template <class Model>
void add(const char* name) {
    ScriptedModelRegistry::add(name, [](const ScriptedParameters& parameters) { return std::make_unique<Model>(parameters); });
}

}  // namespace

// This once_flag is separate from the streaming one, so either set can be registered without the
// other.
void registerOfflineDiarizerScriptedModels() {
    static std::once_flag once;
    std::call_once(once, [] {
        add<OfflineSegmentation>("OfflineDiarScriptedSegmentation");
        add<OfflinePldaRho>("OfflineDiarScriptedPldaRho");
        add<OfflineFbank>("OfflineDiarScriptedFbank");
        add<OfflineEmbedding>("OfflineDiarScriptedEmbedding");
    });
}

ScriptedFunction offlineSegmentationFunction(const OfflineScriptedOptions& options) {
    // Numbers go through std::to_string, doubles with six decimals, so a cost or noise below
    // 0.0000005 arrives as 0.
    return {"OfflineDiarScriptedSegmentation",
            {{"speakers", std::to_string(options.speakers)},
             {"segmentsName", options.segmentsName},
             {"classes", std::to_string(options.classes)},
             {"winnerClass", std::to_string(options.winnerClass)},
             {"rank", std::to_string(options.segmentsRank)},
             {"type", options.segmentsType},
             {"missingWindows", std::to_string(options.missingWindows)},
             {"cost", std::to_string(options.segmentationCostSeconds)}}};
}

ScriptedFunction offlinePldaRhoFunction(const OfflineScriptedOptions& options) {
    return {"OfflineDiarScriptedPldaRho",
            {{"rhoName", options.rhoName},
             {"values", std::to_string(options.rhoValues)},
             {"cost", std::to_string(options.embeddingCostSeconds)}}};
}

ScriptedFunction offlineFbankFunction(const OfflineScriptedOptions& options) {
    return {"OfflineDiarScriptedFbank",
            {{"speakers", std::to_string(options.speakers)},
             {"audio", options.fbankAudio},
             {"omit", options.omit},
             {"cost", std::to_string(options.embeddingCostSeconds)}}};
}

ScriptedFunction offlineEmbeddingFunction(const OfflineScriptedOptions& options) {
    return {"OfflineDiarScriptedEmbedding",
            {{"speakers", std::to_string(options.speakers)},
             {"weights", options.embeddingWeights},
             {"values", std::to_string(options.embeddingValues)},
             {"noise", std::to_string(options.noise)},
             {"omit", options.omit},
             {"cost", std::to_string(options.embeddingCostSeconds)}}};
}

std::vector<double> offlinePldaProjection(const std::vector<float>& embedding) {
    // Uses the same fixed weights and float rounding as the PLDA model, so tests can predict its
    // rho values.
    return project({embedding.begin(), embedding.end()}, rhoSize);
}

double offlinePredictionSeconds(OfflineScriptedModel model) {
    // Returns the total since the last reset, summed over every instance of that model.
    return static_cast<double>(predictionNanoseconds()[static_cast<std::size_t>(model)]) / 1e9;
}

void resetOfflinePredictionSeconds() {
    // Zeroes all four counters; time still being counted by a prediction in flight is added after
    // the reset.
    for (auto& clock : predictionNanoseconds()) clock = 0;
}

std::vector<double> offlinePldaPsi() {
    // A unit speaker vector projects to values of the weights' variance.
    return std::vector<double>(static_cast<std::size_t>(rhoSize), pldaWeightDeviation * pldaWeightDeviation);
}

void registerDiarizerScriptedModels() {
    static std::once_flag once;
    std::call_once(once, [] {
        add<Segmentation>("DiarScriptedSegmentation");
        add<Embedding>("DiarScriptedEmbedding");
    });
}

ScriptedFunction diarizerSegmentationFunction(const DiarizerScriptedOptions& options) {
    return {"DiarScriptedSegmentation",
            {{"speakers", std::to_string(options.speakers)},
             {"segmentsName", options.segmentsName},
             {"declared", options.declaredShape ? "1" : "0"},
             {"classes", std::to_string(options.classes)},
             {"rank", std::to_string(options.segmentsRank)},
             {"type", options.segmentsType}}};
}

ScriptedFunction diarizerEmbeddingFunction(const DiarizerScriptedOptions& options) {
    return {"DiarScriptedEmbedding",
            {{"speakers", std::to_string(options.speakers)},
             {"embeddingName", options.embeddingName},
             {"values", std::to_string(options.embeddingValues)},
             {"noise", std::to_string(options.noise)}}};
}

tessaro::DiarizerModels loadScriptedDiarizerModels(const std::filesystem::path& folder,
                                                   const DiarizerScriptedOptions& options) {
    // Registers first, because loading a bundle needs its model name already in the registry.
    registerDiarizerScriptedModels();
    const auto segmentation = folder / tessaro::ModelNames::Diarizer::segmentationFile;
    const auto embedding = folder / tessaro::ModelNames::Diarizer::embeddingFile;
    // Both bundles go under the diarizer's own model file names in the folder, replacing any
    // earlier files there.
    writeScriptedBundle(segmentation, diarizerSegmentationFunction(options));
    writeScriptedBundle(embedding, diarizerEmbeddingFunction(options));
    return tessaro::DiarizerModels::load(segmentation, embedding);
}

std::vector<float> diarizerSpeakerVector(int speaker) {
    // Sixteen disjoint blocks of sixteen components: distinct speakers are orthogonal.
    std::vector<float> vector(static_cast<std::size_t>(embeddingSize), 0.0f);
    // Speaker 3 fills components 48 to 63; speaker indices wrap every 16, so 17 matches 1 and -1
    // matches 15.
    const auto block = static_cast<std::size_t>(((speaker % 16) + 16) % 16) * 16;
    // Sixteen components of 0.25 give unit length.
    std::fill_n(vector.begin() + static_cast<std::ptrdiff_t>(block), 16, 0.25f);
    return vector;
}

}  // namespace testsupport
