/*
 * Computes a speaker embedding in two model passes. The samples are scaled to 16-bit range and run
 * through the preprocessor, whose "features" output feeds the embedding network. The resulting
 * "embedding" array is flattened and divided by its Euclidean length. The mutex covers a whole
 * embed call, so the two predictions of one call never interleave with another call's. The file
 * overload resamples first and then takes the same path.
 */
#include "engine/Speaker/CampPlusEmbedder.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "platform/ml/MLFeatureProvider.hpp"

#include <algorithm>
#include <cmath>

namespace tessaro {

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// The waveform at the scale of 16-bit samples, which the preprocessor expects.
std::shared_ptr<MLMultiArray> waveform(std::span<const float> audio) {
    // Shape [1, N] is a batch of one row holding all N samples.
    auto array = MLMultiArray::make({1, static_cast<std::int64_t>(audio.size())}, MLMultiArrayDataType::float32);
    // For example, a sample of 0.5 becomes 16384.
    std::ranges::transform(audio, array->storage<float>().begin(), [](float sample) { return sample * 32768.0f; });
    return array;
}

std::shared_ptr<MLMultiArray> predicted(const platform::ml::MLModel& model, const std::string& inputName,
                                        std::shared_ptr<MLMultiArray> input, const std::string& outputName,
                                        const std::string& missing) {
    const platform::ml::MLDictionaryFeatureProvider inputs({{inputName, platform::ml::MLFeatureValue(std::move(input))}});
    const auto value = model.prediction(inputs)->featureValue(outputName);
    // A missing output and an output that is not an array both throw processingFailed with the
    // caller's message.
    if (!value || !value->multiArrayValue()) throw ASRError::processingFailed(missing);
    return value->multiArrayValue();
}

// In logical order whatever the layout; other element types read as numbers.
std::vector<float> flatValues(const MLMultiArray& array) {
    // The storage is read directly only for dense float32 arrays. Every other case goes element by
    // element through value(i) in logical index order.
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isDense()) {
        const auto values = array.storage<float>();
        return {values.begin(), values.begin() + array.count()};
    }
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    for (std::int64_t i = 0; i < array.count(); ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return values;
}

std::vector<float> unitLength(std::vector<float> values) {
    double squares = 0;
    for (const float value : values) squares += static_cast<double>(value) * value;
    const auto norm = static_cast<float>(std::sqrt(squares));
    // The floor of 1e-9 keeps an all-zero embedding at zeros instead of dividing by zero. For
    // example, [3, 4] has norm 5 and becomes [0.6, 0.8].
    const float divisor = norm > 1e-9f ? norm : 1e-9f;
    for (float& value : values) value /= divisor;
    return values;
}

}  // namespace

std::unique_ptr<CampPlusEmbedder> CampPlusEmbedder::load(const ProgressHandler& progressHandler, const HubTask& task) {
    return std::make_unique<CampPlusEmbedder>(CampPlusModels::downloadAndLoad(progressHandler, task));
}

std::vector<float> CampPlusEmbedder::embed(const std::filesystem::path& audioURL) {
    return embed(AudioConverter().resampleAudioFile(audioURL));
}

std::vector<float> CampPlusEmbedder::embed(std::span<const float> audio) {
    // An empty input array is refused by the runtime in words of its own; say it plainly.
    if (audio.empty()) throw ASRError::processingFailed("CAM++ needs at least one audio sample");
    // The lock is taken after the empty check and held across both predictions.
    const std::lock_guard lock(mutex_);
    auto features = predicted(*models_.preprocessor, "waveform", waveform(audio), "features",
                              "CAM++ preprocessor produced no `features`");
    const auto embedding =
        predicted(*models_.model, "feats", std::move(features), "embedding", "CAM++ produced no `embedding`");
    return unitLength(flatValues(*embedding));
}

float CampPlusEmbedder::cosine(std::span<const float> a, std::span<const float> b) {
    float sum = 0;
    // For example, with lengths 192 and 100, only the first 100 products are summed.
    const std::size_t count = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < count; ++i) sum += a[i] * b[i];
    return sum;
}

}  // namespace tessaro
