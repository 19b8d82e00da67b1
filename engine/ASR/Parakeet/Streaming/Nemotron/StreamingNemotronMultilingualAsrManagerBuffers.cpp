// The chunk's mel window, encoder-frame access and the settings of the
// energy gate and the blank-span rescue.
#include "engine/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronTensors.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/text/UnicodeText.hpp"

#include <charconv>
#include <cmath>

using platform::foundation::Environment;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace tessaro {

namespace {

// The whole text as a number (a leading "+" allowed, as the C library's
// parsers allow it); nothing for any other text.
template <class T> std::optional<T> parseWhole(std::string_view text) {
    // std::from_chars accepts no leading "+", so one is dropped here; "+-1" is still refused, and
    // a lone "+" leaves empty text, which the check below refuses.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "0.5x" stops early and gives nothing, and so does empty
    // text. Leading or trailing spaces are refused too.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

[[noreturn]] void unreadable(const std::string& name, const MLMultiArray& array, const std::string& why) {
    throw ASRError::processingFailed("Unexpected " + name + " " + platform::ml::shapeText(array.shape()) + " " +
                                     platform::ml::dataTypeName(array.dataType()) + ": " + why);
}

// Copies the vector at `timeIndex` along `timeAxis` (the other axis of a
// rank-3 array is the width) into `target`, which holds `capacity` floats.
void copyVector(const std::string& name, const MLMultiArray& from, std::int64_t timeAxis, std::int64_t timeIndex,
                float* target, std::int64_t capacity) {
    const auto& shape = from.shape();
    // A rank-3 array with an empty first axis is refused. Only index 0 of that axis is ever read,
    // since the offset below never uses its stride.
    if (shape.size() != 3 || shape[0] < 1) unreadable(name, from, "rank 3 expected");
    // Only int32 is refused here; any other element type is read and turned into a float by
    // elementAt.
    if (from.dataType() == MLMultiArrayDataType::int32) unreadable(name, from, "floats expected");
    // With time on axis 2 the vector runs along axis 1 ([1, width, T]); otherwise time is axis 1
    // and the vector runs along axis 2 ([1, T, width]).
    const std::int64_t widthAxis = timeAxis == 2 ? 1 : 2;
    if (timeIndex < 0 || timeIndex >= shape[static_cast<std::size_t>(timeAxis)]) {
        unreadable(name, from, "no frame " + std::to_string(timeIndex));
    }
    const std::int64_t width = shape[static_cast<std::size_t>(widthAxis)];
    // The target must be exactly one vector wide, so a buffer built for another model width fails
    // loudly rather than being part filled or overrun.
    if (width != capacity) unreadable(name, from, "width " + std::to_string(capacity) + " expected");
    // Offsets are built from the strides, not from a packed layout. For [1, 640, T] with strides
    // {640·T, T, 1}, frame 5 reads offsets 5, 5+T, 5+2T and so on.
    const std::int64_t base = timeIndex * from.strides()[static_cast<std::size_t>(timeAxis)];
    const std::int64_t stride = from.strides()[static_cast<std::size_t>(widthAxis)];
    for (std::int64_t i = 0; i < width; ++i) target[i] = NemotronTensors::elementAt(from, base + i * stride);
}

StreamingNemotronMultilingualAsrManager::Array extractVector(const std::string& name, const MLMultiArray& from,
                                                              std::int64_t timeAxis, std::int64_t timeIndex) {
    const auto& shape = from.shape();
    if (shape.size() != 3 || shape[0] < 1) unreadable(name, from, "rank 3 expected");
    const std::int64_t width = shape[timeAxis == 2 ? 1 : 2];
    // The new array keeps the source's layout with a time length of 1, so its count equals the
    // width and copyVector's width check always passes.
    auto step = MLMultiArray::make(timeAxis == 2 ? platform::ml::MLShape{1, width, 1} : platform::ml::MLShape{1, 1, width},
                                   MLMultiArrayDataType::float32);
    copyVector(name, from, timeAxis, timeIndex, step->storage<float>().data(), step->count());
    return step;
}

}  // namespace

float StreamingNemotronMultilingualAsrManager::vadRmsThreshold() {
    const auto text = Environment::get("TESSARO_VAD_RMS_THRESHOLD");
    const auto value = text ? parseWhole<float>(*text) : std::nullopt;
    // Only values strictly between 0 and 1 are used. Unset, unparsable, 0, negative or ≥ 1 all
    // give 0.
    return value && *value > 0.0f && *value < 1.0f ? *value : 0.0f;
}

std::int64_t StreamingNemotronMultilingualAsrManager::vadHangoverChunks() {
    const auto text = Environment::get("TESSARO_VAD_HANGOVER_CHUNKS");
    const auto value = text ? parseWhole<std::int64_t>(*text) : std::nullopt;
    // Counts below 1, and text that is not a whole integer, fall back to 2.
    return value && *value >= 1 ? *value : 2;
}

float StreamingNemotronMultilingualAsrManager::rescueRmsThreshold() {
    const auto text = Environment::get("TESSARO_RESCUE_RMS_THRESHOLD");
    const auto value = text ? parseWhole<float>(*text) : std::nullopt;
    // Any parsed float is returned as it stands, including 0 or negatives; rescueActive treats
    // those as off.
    return value.value_or(0.0025f);
}

bool StreamingNemotronMultilingualAsrManager::blankRescueEnabled() {
    const auto text = Environment::get("TESSARO_DISABLE_BLANK_RESCUE");
    // An unset variable leaves the rescue on. A set one keeps it on only for "0", "false" or "no"
    // (any case), so "1", "yes" or "" turn it off.
    if (!text) return true;
    const auto lower = platform::text::UnicodeText::lowercased(*text);
    return lower == "0" || lower == "false" || lower == "no";
}

float StreamingNemotronMultilingualAsrManager::rootMeanSquare(std::span<const float> samples) {
    if (samples.empty()) return 0.0f;
    double sum = 0.0;
    // Squares are summed in double, so long float chunks lose little precision. For {0.3, -0.4}:
    // sum 0.25, mean 0.125, root ≈ 0.354.
    for (const float sample : samples) sum += static_cast<double>(sample) * static_cast<double>(sample);
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

bool StreamingNemotronMultilingualAsrManager::rescueActive() {
    return blankRescueEnabled() && rescueRmsThreshold() > 0.0f;
}

StreamingNemotronMultilingualAsrManager::Array StreamingNemotronMultilingualAsrManager::prependMelCachePure(
    const Array& melCache, const MLMultiArray& chunkMel, std::int64_t totalMelFrames, std::int64_t melFeatures,
    std::int64_t preEncodeCache) {
    // The Pure variants take every input as an argument; the member wrappers below feed them
    // melCache_ and the loaded config_.
    return NemotronTensors::melWindow(melCache.get(), chunkMel, melFeatures, totalMelFrames, preEncodeCache);
}

StreamingNemotronMultilingualAsrManager::Array StreamingNemotronMultilingualAsrManager::extractMelCachePure(
    const MLMultiArray& chunkMel, std::int64_t melFeatures, std::int64_t preEncodeCache) {
    return NemotronTensors::lastMelFrames(chunkMel, melFeatures, preEncodeCache);
}

StreamingNemotronMultilingualAsrManager::Array StreamingNemotronMultilingualAsrManager::prependMelCache(
    const MLMultiArray& chunkMel) const {
    return prependMelCachePure(melCache_, chunkMel, config_.totalMelFrames, config_.melFeatures,
                               config_.preEncodeCache);
}

StreamingNemotronMultilingualAsrManager::Array StreamingNemotronMultilingualAsrManager::extractMelCache(
    const MLMultiArray& chunkMel) const {
    return extractMelCachePure(chunkMel, config_.melFeatures, config_.preEncodeCache);
}

void StreamingNemotronMultilingualAsrManager::fillEncoderStep(MLMultiArray& into, const MLMultiArray& from,
                                                              std::int64_t timeIndex) {
    // Encoder output is read with time on axis 2 ([1, dim, T]). The step is written into a
    // caller-owned buffer, which must hold exactly dim floats.
    copyVector("encoded", from, 2, timeIndex, into.storage<float>().data(), into.count());
}

StreamingNemotronMultilingualAsrManager::Array StreamingNemotronMultilingualAsrManager::extractEncoderStep(
    const MLMultiArray& from, std::int64_t timeIndex) {
    // Allocates a fresh [1, dim, 1] array on each call, unlike fillEncoderStep, which reuses its
    // target.
    return extractVector("encoded", from, 2, timeIndex);
}

void StreamingNemotronMultilingualAsrManager::fillEncoderProjStep(MLMultiArray& into, const MLMultiArray& from,
                                                                  std::int64_t timeIndex) {
    // encoder_proj has time on axis 1 ([1, T, width]), the other layout from encoder output.
    copyVector("encoder_proj", from, 1, timeIndex, into.storage<float>().data(), into.count());
}

StreamingNemotronMultilingualAsrManager::Array StreamingNemotronMultilingualAsrManager::extractEncoderProjStep(
    const MLMultiArray& from, std::int64_t timeIndex) {
    return extractVector("encoder_proj", from, 1, timeIndex);
}

}  // namespace tessaro
