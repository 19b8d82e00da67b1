/*
 * Turns float audio into natural-log mel spectrograms: each frame is Hann-windowed, zero-padded to
 * nFFT and transformed to a power spectrum, then weighted by a triangular Slaney-scale mel
 * filterbank, floored and logged. The constructor validates the parameters and precomputes the
 * window, the filterbank (nested, flat, and each band's nonzero bin range) and every scratch
 * buffer the frame path writes. computeFlat (mel-major, centre padding) and computeFlatTransposed
 * (frame-major, either padding) both run computeFrames. computeFrames fills tiles of tileFrames
 * frames through framePower and tileFeatures and pads the frame count to a multiple of padTo.
 * compute is a separate nested path with no padding or pre-emphasis. The frame methods write
 * shared member buffers, so calls on one instance must not overlap.
 */
#include "engine/Shared/AudioMelSpectrogram.hpp"

#include "platform/dsp/BandSums.hpp"
#include "platform/dsp/NaturalLog.hpp"
#include "platform/dsp/VectorOps.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tessaro {
namespace {

// Twice the single-precision pi rounded toward zero (3.1415925), as the
// models' reference front end used it; not the float nearest to 2 pi.
constexpr float windowTwoPi = 6.283185005187988f;

// Slaney mel scale, single precision throughout.
const float fSp = 200.0f / 3.0f;
const float minLogHz = 1000.0f;
// With fSp at 66.67 Hz per mel, 1000 Hz is mel 15; above that the scale is logarithmic at 27 mels
// per factor of 6.4, so 6400 Hz is mel 42.
const float minLogMel = minLogHz / fSp;
const float logStep = std::log(6.4f) / 27.0f;

// Band slopes and widths at or below this many hertz count as this many.
constexpr float minBandWidth = 1e-10f;

// Linear below 1000 Hz (600 Hz gives mel 9), logarithmic above.
float hzToMel(float hz) { return hz < minLogHz ? hz / fSp : std::log(hz / minLogHz) / logStep + minLogMel; }

// Inverse of hzToMel, switching branches at mel 15.
float melToHz(float mel) { return mel < minLogMel ? mel * fSp : minLogHz * std::exp((mel - minLogMel) * logStep); }

// Shared by the constructor's checks, including the one inside the fft_ initialiser.
void requirePositive(int value, const char* name) {
    if (value <= 0) throw std::invalid_argument(std::string("AudioMelSpectrogram ") + name + " must be positive");
}

}  // namespace

// nFFT is checked inside the fft_ initialiser with the comma operator, so the FFT is never built
// for a non-positive size; padTo below 1 becomes 1, and the other checks run in the body.
AudioMelSpectrogram::AudioMelSpectrogram(int sampleRate, int nMels, int nFFT, int hopLength, int winLength,
                                         float preemph, int padTo, float logFloor, LogFloorMode logFloorMode,
                                         bool windowPeriodic)
    : nFFT_(nFFT), hopLength_(hopLength), winLength_(winLength),
      fMax_(static_cast<float>(sampleRate) * 0.5f), preemph_(preemph), logFloor_(logFloor),
      logFloorMode_(logFloorMode), nMels_(nMels), padTo_(std::max(padTo, 1)),
      fft_((requirePositive(nFFT, "nFFT"), static_cast<std::size_t>(nFFT))) {
    requirePositive(sampleRate, "sampleRate");
    requirePositive(nMels, "nMels");
    requirePositive(hopLength, "hopLength");
    requirePositive(winLength, "winLength");
    // The window is placed inside an nFFT frame, so it cannot be longer than one.
    if (winLength > nFFT) throw std::invalid_argument("AudioMelSpectrogram winLength must not exceed nFFT");
    if (!std::isfinite(preemph) || !std::isfinite(logFloor)) {
        throw std::invalid_argument("AudioMelSpectrogram preemph and logFloor must be finite");
    }
    hannWindow_ = createHannWindow(winLength, windowPeriodic);
    // Band edges run from fMin_ to fMax_, the Nyquist frequency, which is 8000 Hz for 16000 Hz
    // audio.
    melFilterbank_ = createMelFilterbank(nFFT, nMels, sampleRate, fMin_, fMax_);
    const std::size_t bins = static_cast<std::size_t>(nFFT / 2 + 1);
    melFilterbankFlat_.reserve(static_cast<std::size_t>(nMels) * bins);
    // Each row is appended to the flat copy, and its nonzero bins are recorded as a half-open
    // range [first, last) for bandSums; an all-zero row gives first = last = bins.
    for (const auto& row : melFilterbank_) {
        melFilterbankFlat_.insert(melFilterbankFlat_.end(), row.begin(), row.end());
        std::size_t first = 0;
        while (first < bins && row[first] == 0.0f) ++first;
        std::size_t last = bins;
        while (last > first && row[last - 1] == 0.0f) --last;
        bandFirst_.push_back(first);
        bandLast_.push_back(last);
    }
    // Every scratch buffer is sized here once, so the per-frame work allocates nothing; spectra_
    // holds tileFrames spectra and tile_ the matching mel values.
    realOut_.assign(bins, 0.0f);
    imagOut_.assign(bins, 0.0f);
    powerSpec_.assign(bins, 0.0f);
    frame_.assign(static_cast<std::size_t>(nFFT), 0.0f);
    segment_.assign(static_cast<std::size_t>(winLength), 0.0f);
    tile_.assign(tileFrames * static_cast<std::size_t>(nMels), 0.0f);
    spectra_.assign(tileFrames * bins, 0.0f);
}

// A periodic window divides by length and a symmetric one by length - 1: length 4 gives 0, 0.5, 1,
// 0.5 periodic and 0, 0.75, 0.75, 0 symmetric.
std::vector<float> AudioMelSpectrogram::createHannWindow(int length, bool periodic) {
    if (length <= 0) return {};
    const int divisor = periodic ? length : length - 1;
    // A one-point symmetric window would divide by zero; it is its own peak.
    if (divisor == 0) return {1.0f};
    std::vector<float> window(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        const float phase = (static_cast<float>(i) * windowTwoPi) / static_cast<float>(divisor);
        window[static_cast<std::size_t>(i)] = (1.0f - std::cos(phase)) * 0.5f;
    }
    return window;
}

std::vector<std::vector<float>> AudioMelSpectrogram::createMelFilterbank(int nFFT, int nMels, int sampleRate,
                                                                         float fMin, float fMax) {
    // nMels + 2 edges, evenly spaced in mel, give each band a lower, centre and upper frequency
    // that it shares with its neighbours.
    const float melLow = hzToMel(fMin);
    const float melHigh = hzToMel(fMax);
    std::vector<float> edges(static_cast<std::size_t>(nMels) + 2);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const float mel = melLow + ((melHigh - melLow) * static_cast<float>(i)) / static_cast<float>(nMels + 1);
        edges[i] = melToHz(mel);
    }
    const std::size_t bins = static_cast<std::size_t>(nFFT / 2 + 1);
    std::vector<float> binHz(bins);
    for (std::size_t k = 0; k < bins; ++k) {
        // The frequency of bin k: at 16000 Hz with nFFT 512 there are 257 bins, 31.25 Hz apart.
        binHz[k] = (static_cast<float>(sampleRate) * static_cast<float>(k)) / static_cast<float>(nFFT);
    }
    std::vector<std::vector<float>> weights(static_cast<std::size_t>(nMels), std::vector<float>(bins, 0.0f));
    for (std::size_t b = 0; b < weights.size(); ++b) {
        const float lower = edges[b];
        const float centre = edges[b + 1];
        const float upper = edges[b + 2];
        // enorm = 2 / (upper - lower) gives each triangle unit area, so wide high bands carry no
        // more weight than narrow ones; minBandWidth stands in for degenerate widths to avoid
        // dividing by zero.
        const float enorm = upper - lower > minBandWidth ? 2.0f / (upper - lower) : 2.0f / minBandWidth;
        const float rise = std::max(centre - lower, minBandWidth);
        const float fall = std::max(upper - centre, minBandWidth);
        for (std::size_t k = 0; k < bins; ++k) {
            const float f = binHz[k];
            // The rising edge runs from lower up to, but not including, the centre; the falling
            // edge runs from the centre through upper, and both reach enorm at the centre.
            if (lower <= f && f < centre) {
                weights[b][k] = (enorm * (f - lower)) / rise;
            } else if (centre <= f && f <= upper) {
                weights[b][k] = (enorm * (upper - f)) / fall;
            }
        }
    }
    return weights;
}

float AudioMelSpectrogram::floored(float mel) const {
    // The additive mode adds logFloor so the log later sees mel + floor; the other mode raises
    // values below logFloor up to it.
    return logFloorMode_ == LogFloorMode::additive ? mel + logFloor_ : std::max(mel, logFloor_);
}

// Reads frame_ and writes powerSpec_, the scratch pair used by framePower.
void AudioMelSpectrogram::computePowerSpectrumInPlace() {
    fft_.forward(frame_.data(), realOut_.data(), imagOut_.data());
    platform::dsp::squaredMagnitude(realOut_.data(), imagOut_.data(), powerSpec_.data(), powerSpec_.size());
}

// The allocating variant used by compute: frames longer than nFFT are cut off and shorter ones are
// zero-padded.
std::vector<float> AudioMelSpectrogram::computePowerSpectrum(std::span<const float> frame) {
    const std::size_t n = static_cast<std::size_t>(nFFT_);
    std::vector<float> input(n, 0.0f);
    std::copy_n(frame.begin(), std::min(frame.size(), n), input.begin());
    const std::size_t bins = n / 2 + 1;
    std::vector<float> real(bins);
    std::vector<float> imag(bins);
    std::vector<float> power(bins);
    fft_.forward(input.data(), real.data(), imag.data());
    platform::dsp::squaredMagnitude(real.data(), imag.data(), power.data(), bins);
    return power;
}

std::vector<float> AudioMelSpectrogram::applyMelFilterbank(const std::vector<float>& powerSpec) const {
    std::vector<float> energies(melFilterbank_.size(), 0.0f);
    for (std::size_t b = 0; b < melFilterbank_.size(); ++b) {
        // Dot product over the shorter of the band and the spectrum.
        const std::size_t n = std::min(melFilterbank_[b].size(), powerSpec.size());
        energies[b] = platform::dsp::dot(melFilterbank_[b].data(), powerSpec.data(), n);
    }
    return energies;
}

void AudioMelSpectrogram::emptyResult(FlatResult& result) const {
    // An empty input still yields one frame of nMels zeros, with melLength 0 marking that none of
    // it is real.
    result.mel.assign(static_cast<std::size_t>(nMels_), 0.0f);
    result.melLength = 0;
    result.numFrames = 1;
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlat(std::span<const float> audio,
                                                                 float lastAudioSample) {
    const std::int64_t length = static_cast<std::int64_t>(audio.size());
    const std::int64_t half = nFFT_ / 2;
    // Centre padding adds nFFT/2 on each side: 16000 samples with nFFT 512, winLength 400 and hop
    // 160 give (16000 + 512 - 400) / 160 + 1 = 101 frames.
    const std::int64_t frames = (length + 2 * half - winLength_) / hopLength_ + 1;
    FlatResult result;
    if (frames <= 0 || audio.empty()) {
        emptyResult(result);
    } else {
        // copyWhenNoPreemph is false here, so the pre-emphasis path runs even for a zero
        // coefficient, where it subtracts nothing.
        computeFrames(audio, lastAudioSample, PaddingMode::center, frames, false, Layout::melMajor, result);
    }
    return result;
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(
    std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
    std::optional<std::int64_t> expectedFrameCount) {
    FlatResult result;
    computeFlatTransposed(audio, lastAudioSample, paddingMode, expectedFrameCount, result);
    return result;
}

void AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio, float lastAudioSample,
                                                PaddingMode paddingMode,
                                                std::optional<std::int64_t> expectedFrameCount, FlatResult& result) {
    // A caller-supplied count must fit in 32 bits; a non-positive one yields the empty result
    // below.
    if (expectedFrameCount && *expectedFrameCount > std::numeric_limits<std::int32_t>::max()) {
        throw std::invalid_argument("Expected frame count " + std::to_string(*expectedFrameCount) +
                                    " exceeds the 32-bit limit");
    }
    const std::int64_t length = static_cast<std::int64_t>(audio.size());
    const std::int64_t half = nFFT_ / 2;
    // Without centre padding, only frames whose nFFT samples lie inside the audio are counted, and
    // the count never drops below zero.
    const std::int64_t counted = paddingMode == PaddingMode::center
                                     ? (length + 2 * half - winLength_) / hopLength_ + 1
                                     : std::max<std::int64_t>(0, (length - nFFT_) / hopLength_ + 1);
    // A given expectedFrameCount replaces the computed one; frames past the end of the audio read
    // zeros.
    const std::int64_t frames = expectedFrameCount.value_or(counted);
    if (frames <= 0 || audio.empty()) {
        emptyResult(result);
        return;
    }
    computeFrames(audio, lastAudioSample, paddingMode, frames, true, Layout::frameMajor, result);
}

// start is in unpadded audio coordinates and may be negative or run past the end; segment_
// receives count samples, with zeros outside the audio.
void AudioMelSpectrogram::paddedSegment(const Signal& signal, std::int64_t start, std::size_t count) {
    const std::span<const float> audio = signal.audio;
    float* out = segment_.data();
    const auto length = static_cast<std::int64_t>(audio.size());
    const std::int64_t first = std::max<std::int64_t>(start, 0);
    const std::int64_t last = std::min<std::int64_t>(start + static_cast<std::int64_t>(count), length);
    if (first >= last) {
        std::fill_n(out, count, 0.0f);
        return;
    }
    // Zeros only where the window reaches into the padding.
    std::fill(out, out + (first - start), 0.0f);
    std::fill(out + (last - start), out + count, 0.0f);
    float* into = out + (first - start);
    const auto n = static_cast<std::size_t>(last - first);
    if (!signal.emphasise) {
        std::copy_n(audio.data() + first, n, into);
        return;
    }
    // Pre-emphasis is y[t] = x[t] - preemph * x[t-1], and the sample before index 0 is
    // lastAudioSample, so a caller can pass in the last sample of the preceding audio.
    std::int64_t t = first;
    if (t == 0) {
        *into++ = audio[0] - signal.lastAudioSample * preemph_;
        ++t;
    }
    // From t = 1 on, audio[t-1] always exists, so one vector call covers the remaining last - t
    // samples.
    platform::dsp::multiplyScalarAdd(audio.data() + t - 1, -preemph_, audio.data() + t, into,
                                     static_cast<std::size_t>(last - t));
}

void AudioMelSpectrogram::framePower(const Signal& signal, std::int64_t frame, std::size_t lane) {
    // windowOffset centres the window in the FFT frame: nFFT 512 with winLength 400 leaves 56
    // zeros on each side.
    const std::int64_t windowOffset = (nFFT_ - winLength_) / 2;
    const std::int64_t s = frame * hopLength_ + windowOffset;
    // s is the window start in the padded signal; count shrinks near the end and is 0 once s
    // reaches paddedLength, which leaves an all-zero frame.
    const auto count = static_cast<std::size_t>(std::clamp<std::int64_t>(signal.paddedLength - s, 0, winLength_));
    if (count > 0) {
        paddedSegment(signal, s - signal.offset, count);
        // The windowed samples land directly in frame_ at the window offset.
        platform::dsp::multiply(segment_.data(), hannWindow_.data(), frame_.data() + windowOffset, count);
    }
    // Only the samples outside the window's values need clearing.
    std::fill(frame_.begin(), frame_.begin() + windowOffset, 0.0f);
    std::fill(frame_.begin() + windowOffset + static_cast<std::ptrdiff_t>(count), frame_.end(), 0.0f);
    computePowerSpectrumInPlace();
    // Spectra are stored bin-major across the tile, with bin k of lane f at k * tileFrames + f,
    // the layout bandSums reads.
    for (std::size_t k = 0; k < powerSpec_.size(); ++k) spectra_[k * tileFrames + lane] = powerSpec_[k];
}

void AudioMelSpectrogram::tileFeatures() {
    platform::dsp::bandSums(melFilterbankFlat_.data(), powerSpec_.size(), bandFirst_.data(), bandLast_.data(),
                            static_cast<std::size_t>(nMels_), spectra_.data(), tile_.data());
    // The floor is applied before the logarithm, over the whole tile at once.
    for (float& value : tile_) value = floored(value);
    platform::dsp::naturalLog(tile_.data(), tile_.data(), tile_.size());
}

void AudioMelSpectrogram::computeFrames(std::span<const float> audio, float lastAudioSample,
                                        PaddingMode paddingMode, std::int64_t frames, bool copyWhenNoPreemph,
                                        Layout layout, FlatResult& result) {
    const std::size_t n = static_cast<std::size_t>(frames);
    const std::size_t padTo = static_cast<std::size_t>(padTo_);
    // The frame count is rounded up to a multiple of padTo: 101 frames with padTo 8 give 104, and
    // padTo 1 adds nothing.
    const std::size_t numFrames = (n + padTo - 1) / padTo * padTo;
    // The padded signal (centre zeros, the pre-emphasised audio, centre zeros)
    // is never built: each frame computes just the samples under its window.
    Signal signal{audio, lastAudioSample, !(preemph_ == 0.0f && copyWhenNoPreemph),
                  paddingMode == PaddingMode::center ? nFFT_ / 2 : 0, 0};
    // In centre mode there are nFFT/2 zeros on each side; offset maps padded positions back to
    // audio indices in paddedSegment.
    signal.paddedLength = static_cast<std::int64_t>(audio.size()) + 2 * signal.offset;

    const std::size_t mels = static_cast<std::size_t>(nMels_);
    // Frame-major rows are written in order, so only the padding frames need
    // filling; mel-major rows are written a tile at a time across the output.
    std::vector<float>& out = result.mel;
    if (layout == Layout::melMajor) {
        // Mel-major rows are numFrames long and prefilled with padValue_, so the columns past the
        // real frames are already padding.
        out.assign(mels * numFrames, padValue_);
    } else {
        out.clear();
        out.reserve(mels * numFrames);
    }
    // A tile of frames goes through the filterbank and the logarithm together,
    // a frame per vector lane; each band's values of the tile are contiguous.
    for (std::size_t tileStart = 0; tileStart < n; tileStart += tileFrames) {
        const std::size_t count = std::min(tileFrames, n - tileStart);
        for (std::size_t f = 0; f < count; ++f) framePower(signal, static_cast<std::int64_t>(tileStart + f), f);
        // The whole tile is processed even when fewer than tileFrames frames remain; lanes past
        // count hold stale values and are never copied out.
        tileFeatures();
        if (layout == Layout::melMajor) {
            for (std::size_t b = 0; b < mels; ++b) {
                // Band b's row starts at numFrames * b, and the tile's frames go in from column
                // tileStart.
                std::copy_n(tile_.data() + b * tileFrames, count, out.data() + tileStart + numFrames * b);
            }
        } else {
            for (std::size_t f = 0; f < count; ++f) {
                // The output grows by one row of nMels per frame, in frame order, so the row index
                // equals the frame index.
                out.resize(out.size() + mels);
                float* row = out.data() + (tileStart + f) * mels;
                for (std::size_t b = 0; b < mels; ++b) row[b] = tile_[b * tileFrames + f];
            }
        }
    }
    // For frame-major output this appends the padding frames; for mel-major output the size
    // already matches and nothing changes.
    out.resize(mels * numFrames, padValue_);
    // melLength is the real frame count and numFrames the padded one.
    result.melLength = frames;
    result.numFrames = static_cast<std::int64_t>(numFrames);
}

AudioMelSpectrogram::NestedResult AudioMelSpectrogram::compute(std::span<const float> audio) {
    const std::int64_t length = static_cast<std::int64_t>(audio.size());
    // No centre padding here: 1000 samples with winLength 400 and hop 160 give 600 / 160 + 1 = 4
    // frames.
    const std::int64_t frames = (length - winLength_) / hopLength_ + 1;
    if (frames <= 0) return {};
    const std::size_t mels = static_cast<std::size_t>(nMels_);
    NestedResult result;
    // The result is shaped as one batch entry of nMels rows by frames columns.
    result.mel.assign(1, std::vector<std::vector<float>>(mels, std::vector<float>(static_cast<std::size_t>(frames))));
    result.melLength = frames;
    for (std::size_t i = 0; i < static_cast<std::size_t>(frames); ++i) {
        std::vector<float> frame(static_cast<std::size_t>(nFFT_), 0.0f);
        const std::size_t s = i * static_cast<std::size_t>(hopLength_);
        // The window sits at the start of the nFFT frame rather than in its centre, samples past
        // the end of the audio stay zero, and no pre-emphasis is applied.
        for (std::size_t j = 0; j < hannWindow_.size() && s + j < audio.size(); ++j) {
            frame[j] = audio[s + j] * hannWindow_[j];
        }
        std::vector<float> energies = applyMelFilterbank(computePowerSpectrum(frame));
        for (float& energy : energies) energy = floored(energy);
        platform::dsp::naturalLog(energies.data(), energies.data(), mels);
        for (std::size_t b = 0; b < mels; ++b) result.mel[0][b][i] = energies[b];
    }
    return result;
}

}  // namespace tessaro
