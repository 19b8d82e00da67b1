#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/SlidingWindowBatchRecognizer.hpp"
#include "engine/Shared/Download/CancellationError.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace slidingtest {

// What one window's decode gives.
struct WindowAnswer {
    // decode returns the answer. fail throws a runtime_error naming the 1-based window. cancel
    // throws CancellationError.
    enum class Outcome { decode, fail, cancel };
    std::vector<std::int64_t> tokens;
    std::vector<std::int64_t> frames;  // window-relative
    std::vector<float> confidences;
    // Passed through unchanged as the last field of the ChunkTranscription.
    std::int64_t droppedPreviousTokens = 0;
    Outcome outcome = Outcome::decode;
};

// A batch recogniser playing one answer per window call (an empty decode
// after the script) and recording each call. Token t reads as its word, or
// "w<t>" when it has none.
class FakeBatchRecognizer final : public tessaro::SlidingWindowBatchRecognizer {
public:
    // A snapshot of one window's inputs. firstSample is -1 when there are no samples. The
    // defaulted == lets tests compare whole calls.
    struct Call {
        std::size_t sampleCount = 0;
        float firstSample = 0;
        std::vector<std::int64_t> previousTokens;
        std::vector<std::int64_t> previousFrames;
        std::int64_t globalFrameOffset = 0;
        bool isLastChunk = false;
        bool operator==(const Call&) const = default;
    };

    explicit FakeBatchRecognizer(std::vector<WindowAnswer> script, std::map<std::int64_t, std::string> words = {})
        : script_(std::move(script)), words_(std::move(words)) {}

    void loadModels(const tessaro::AsrModels&) override { ++loads; }

    ChunkTranscription transcribeChunk(std::vector<float> samples, tessaro::TdtDecoderState&,
                                       const std::vector<std::int64_t>& previousTokens,
                                       const std::vector<std::int64_t>& previousTokenTimestamps,
                                       std::int64_t globalFrameOffset, bool isLastChunk, std::optional<tessaro::Language>,
                                       std::stop_token) override {
        std::unique_lock lock(mutex_);
        // Recorded before the hold wait, so calls() already shows a parked window.
        calls_.push_back({samples.size(), samples.empty() ? -1.0f : samples.front(), previousTokens,
                          previousTokenTimestamps, globalFrameOffset, isLastChunk});
        const std::size_t index = calls_.size() - 1;
        // entered_ counts calls that reached this point. The notify wakes waitUntilDecoding.
        ++entered_;
        changed_.notify_all();
        // The wait releases the mutex while held, so release() and other windows can still run.
        changed_.wait(lock, [this] { return !held_; });
        // The index comes from the order calls lock the mutex. With concurrent windows, answers
        // follow arrival order, not the window's position.
        if (index >= script_.size()) return {};
        const WindowAnswer& answer = script_[index];
        if (answer.outcome == WindowAnswer::Outcome::fail) {
            throw std::runtime_error("window " + std::to_string(index + 1) + " failed");
        }
        if (answer.outcome == WindowAnswer::Outcome::cancel) throw tessaro::CancellationError();
        return {answer.tokens, answer.frames, answer.confidences, 0, answer.droppedPreviousTokens};
    }

    std::string convertTokensToText(const std::vector<std::int64_t>& tokenIds) override {
        std::string text;
        // Joined with single spaces and no leading space: ids 3 and 4 with no words give "w3 w4".
        for (const auto id : tokenIds) text += (text.empty() ? "" : " ") + word(id);
        return text;
    }

    std::vector<tessaro::TokenTiming> createTokenTimings(const std::vector<std::int64_t>& tokenIds,
                                                         const std::vector<std::int64_t>& timestamps,
                                                         const std::vector<float>& confidences) override {
        std::vector<tessaro::TokenTiming> timings;
        // Stops at the shorter of ids and timestamps. Missing confidences become 0.
        for (std::size_t i = 0; i < tokenIds.size() && i < timestamps.size(); ++i) {
            // Each frame is 0.08 s, so frame 25 spans 2.0 to 2.08 s.
            const double start = static_cast<double>(timestamps[i]) * 0.08;
            timings.push_back({" " + word(tokenIds[i]), tokenIds[i], start, start + 0.08,
                               i < confidences.size() ? confidences[i] : 0.0f});
        }
        return timings;
    }

    float calculateConfidence(std::int64_t tokenCount, bool isEmpty, const std::vector<float>& confidences) override {
        if (tokenCount == 0 || isEmpty || confidences.empty()) return 0.0f;
        // Returns the plain mean: {0.5, 1.0} gives 0.75.
        return std::accumulate(confidences.begin(), confidences.end(), 0.0f) / static_cast<float>(confidences.size());
    }

    std::int64_t decoderLayers() override { return 2; }
    void cleanup() override { ++cleanups; }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Windows wait in the decode while held.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    // The flag is cleared under the lock but notified outside it, so woken windows do not block at
    // once on the mutex.
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    void waitUntilDecoding(std::size_t windows) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_ >= windows; });
    }

    // Plain counters outside the mutex, bumped by loadModels and cleanup.
    int loads = 0;
    int cleanups = 0;

private:
    std::string word(std::int64_t id) const {
        const auto found = words_.find(id);
        return found == words_.end() ? "w" + std::to_string(id) : found->second;
    }

    mutable std::mutex mutex_;
    std::vector<WindowAnswer> script_;
    std::map<std::int64_t, std::string> words_;
    std::vector<Call> calls_;
    std::condition_variable changed_;
    bool held_ = false;
    std::size_t entered_ = 0;
};

}  // namespace slidingtest
