#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerText.hpp"
#include "engine/Shared/AudioWAV.hpp"
#include "engine/TTS/Shared/SampleReservation.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesisSupport.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "engine/TTS/PocketTTS/PocketTtsConstants.hpp"

#include <algorithm>
#include <chrono>

namespace tessaro {
namespace {

using Clock = std::chrono::steady_clock;
using rescorer_text::twoDecimals;

// 1 / (1 + 2π · 80 / 24000): an 80 Hz corner.
constexpr float highPassCoefficient = 0.9794857F;

// First order; the first sample passes unchanged.
struct HighPass {
    float previousIn;
    float previousOut = 0;

    float operator()(float in) {
        const float out = highPassCoefficient * (previousOut + in - previousIn);
        previousIn = in;
        previousOut = out;
        return out;
    }
};

// A biquad in transposed direct form II.
struct ShelfCut {
    static constexpr float b0 = 0.84139514F;
    static constexpr float b1 = 0.085031606F;
    static constexpr float b2 = 0.14581876F;
    static constexpr float a1 = -0.10106043F;
    static constexpr float a2 = 0.17330593F;
    float z1 = 0;
    float z2 = 0;

    float operator()(float in) {
        const float out = b0 * in + z1;
        z1 = z2 + (b1 * in - a1 * out);
        z2 = b2 * in - a2 * out;
        return out;
    }
};

// The whole text's samples, joined frame by frame. Once a chunk has been spoken,
// room is reserved for the chunks still to come at the rate so far, with one
// chunk more for the estimate's error, so that the samples are not moved and
// held twice as they grow; the first chunk grows as a vector does.
class JoinedSamples {
public:
    void append(const PocketTtsSynthesizer::AudioFrame& frame) {
        if (frame.chunkIndex != chunk_) {
            chunk_ = frame.chunkIndex;
            chunkStart_ = samples_.size();
        }
        if (chunk_ > 0) SampleReservation::reserveAhead(samples_, frame.samples.size(), expectedAfter(frame));
        samples_.insert(samples_.end(), frame.samples.begin(), frame.samples.end());
    }

    std::vector<float> take() { return std::move(samples_); }

private:
    std::size_t expectedAfter(const PocketTtsSynthesizer::AudioFrame& frame) const {
        const auto chunksLeft = static_cast<std::size_t>(std::max(frame.chunkCount - chunk_, 0)) + 1;
        const std::size_t expected =
            SampleReservation::expectedRemainder(chunkStart_, static_cast<std::size_t>(chunk_), chunksLeft);
        const std::size_t written = samples_.size() - chunkStart_ + frame.samples.size();
        return expected > written ? expected - written : 0;
    }

    std::vector<float> samples_;
    int chunk_ = 0;
    std::size_t chunkStart_ = 0;
};

}  // namespace

// Each high-passed sample goes straight into the shelf: one pass whose two
// recurrences overlap, with the arithmetic of one whole pass after the other.
void PocketTtsSynthesizer::deEss(std::span<float> samples) {
    if (samples.size() < 2) return;
    HighPass highPass{samples[0]};
    if (samples.size() == 2) {
        samples[1] = highPass(samples[1]);
        return;
    }
    ShelfCut shelfCut;
    samples[0] = shelfCut(samples[0]);
    for (float& sample : samples.subspan(1)) sample = shelfCut(highPass(sample));
}

PocketTtsSynthesizer::SynthesisResult PocketTtsSynthesizer::synthesize(std::string_view text, std::string_view voice,
                                                                       float temperature,
                                                                       std::optional<std::uint64_t> seed, bool deEss,
                                                                       int maxTokensPerChunk,
                                                                       PocketTtsLanguage language) {
    const auto voiceData = PocketTtsSynthesisSupport::requireModelStore()->voiceData(voice);
    return synthesize(text, voiceData, temperature, seed, deEss, maxTokensPerChunk, language);
}

PocketTtsSynthesizer::SynthesisResult PocketTtsSynthesizer::synthesize(std::string_view text,
                                                                       const PocketTtsVoiceData& voiceData,
                                                                       float temperature,
                                                                       std::optional<std::uint64_t> seed,
                                                                       bool deEssing, int maxTokensPerChunk,
                                                                       PocketTtsLanguage language) {
    // The user's words stay out of the log.
    logger().info("PocketTTS synthesizing with custom voice: '" + rescorer_text::lengthOnly(text) + "'");
    const auto start = Clock::now();
    auto stream = synthesizeStreaming(text, voiceData, temperature, seed, maxTokensPerChunk, language);
    SynthesisResult result;
    JoinedSamples joined;
    while (auto frame = stream.next()) {
        joined.append(*frame);
        ++result.frameCount;
    }
    result.samples = joined.take();
    logger().info("Generated " + std::to_string(result.frameCount) + " frames in " +
                  twoDecimals(std::chrono::duration<double>(Clock::now() - start).count()) + "s");
    if (deEssing) deEss(result.samples);
    result.audio = AudioWAV::data(result.samples, PocketTtsConstants::audioSampleRate, true);
    logger().info("Audio duration: " +
                  twoDecimals(static_cast<double>(result.samples.size()) / PocketTtsConstants::audioSampleRate) + "s");
    return result;
}

}  // namespace tessaro
