/*
 * Stress-tests a diarizer timeline that four threads read while the main thread adds chunks of
 * predictions and adds, renames and replaces speakers. Every stream value is computed from its
 * frame and slot, so a reader can check any snapshot or single probability against valueAt, and a
 * mismatch means a torn or stale read. The timeline stores at most fifty finalized frames, and
 * each update adds three finalized and two tentative frames. After the writer stops, each reader
 * makes one more read and must have seen segments at some point.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/Diarizer/Core/DiarizerTimeline.hpp"

namespace tessaro {
namespace {

constexpr int slots = 2;
constexpr std::int64_t storedFrames = 50;
constexpr int updates = 10000;
constexpr std::int64_t finalizedPerChunk = 3;
constexpr std::int64_t tentativePerChunk = 2;

// Turns of about half a second, each value telling its frame apart.
float valueAt(std::int64_t frame, int slot) {
    // frame / 7 switches the level every seven frames, the added slot puts the two slots in
    // opposite phase, and the frame % 97 term makes nearby frames differ.
    const float level = (frame / 7 + slot) % 2 == 0 ? 0.9F : 0.1F;
    return level + static_cast<float>(frame % 97) * 1e-4F;
}

// Values are laid out frame by frame, all slots of one frame before the next, matching the index
// split in matchesStream.
std::vector<float> frames(std::int64_t first, std::int64_t count) {
    std::vector<float> values;
    for (std::int64_t frame = first; frame < first + count; ++frame) {
        for (int slot = 0; slot < slots; ++slot) {
            values.push_back(valueAt(frame, slot));
        }
    }
    return values;
}

bool matchesStream(const std::vector<float>& values, std::int64_t firstFrame) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Index i belongs to frame firstFrame + i / slots and to slot i % slots.
        const auto frame = firstFrame + static_cast<std::int64_t>(i / slots);
        if (values[i] != valueAt(frame, static_cast<int>(i % slots))) {
            return false;
        }
    }
    return true;
}

// Checks what one call returned; every failure is a torn or stale read.
class Reader {
public:
    Reader(const DiarizerTimeline& timeline, unsigned seed) : timeline_(timeline), random_(seed) {}

    void readOnce() {
        const DiarizerTimeline::Snapshot snapshot = timeline_.takeSnapshot();
        const std::int64_t finalized = snapshot.numFinalizedFrames();
        // Only the latest fifty finalized frames are expected to be kept, so the stored block
        // begins at finalized minus stored.
        const std::int64_t stored = std::min(finalized, storedFrames);
        EXPECT_EQ(snapshot.finalizedPredictions().size(), static_cast<std::size_t>(stored * slots));
        EXPECT_TRUE(matchesStream(snapshot.finalizedPredictions(), finalized - stored));
        const std::size_t tentative = snapshot.tentativePredictions().size();
        // Tentative values are either absent or one whole two-frame chunk, and they must continue
        // the stream at the first frame not yet finalized.
        EXPECT_TRUE(tentative == 0 || tentative == tentativePerChunk * slots);
        EXPECT_TRUE(matchesStream(snapshot.tentativePredictions(), finalized));
        for (const auto& [slot, speaker] : snapshot.speakers()) {
            EXPECT_EQ(speaker.index, slot);
            EXPECT_TRUE(std::is_sorted(speaker.finalizedSegments.begin(), speaker.finalizedSegments.end()));
            EXPECT_LE(speaker.tentativeSegments.size(), 1U);
        }

        // These reads use the live speakers rather than the snapshot, so the accessors are checked
        // while the writer renames or replaces speakers.
        for (const auto& [slot, speaker] : timeline_.speakers()) {
            EXPECT_EQ(speaker->index(), slot);
            EXPECT_FALSE(speaker->description().empty());
            const auto last = speaker->lastSegment();
            EXPECT_TRUE(!last || last->speakerIndex == slot);
            EXPECT_GE(speaker->numSpeechFrames(), speaker->numTentativeSpeechFrames());
        }
        hadSegments_ = timeline_.hasSegments() || hadSegments_;

        const std::int64_t now = timeline_.numFinalizedFrames();
        if (now > 0) {
            const std::int64_t frame = std::uniform_int_distribution<std::int64_t>(0, now - 1)(random_);
            const int slot = static_cast<int>(frame % slots);
            const float value = timeline_.probability(slot, frame);
            // NaN is accepted; any number returned must be the generated value for that frame and
            // slot.
            EXPECT_TRUE(std::isnan(value) || value == valueAt(frame, slot)) << frame;
        }
        ++reads_;
    }

    int reads() const { return reads_; }
    bool hadSegments() const { return hadSegments_; }

private:
    const DiarizerTimeline& timeline_;
    std::mt19937 random_;
    int reads_ = 0;
    bool hadSegments_ = false;
};

TEST(DiarizerTimelineConcurrencyTest, ReadersSeeConsistentValuesWhileAWriterUpdates) {
    auto config = DiarizerTimelineConfig::defaultConfig(slots, 0.08F);
    // A limit of fifty frames, against 30000 written, keeps the stored window sliding for the
    // whole run while readers copy it.
    config.maxStoredFrames = storedFrames;
    config.minFramesOff = 1;
    DiarizerTimeline timeline(config);

    std::atomic<bool> done{false};
    std::vector<Reader> readers;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        readers.emplace_back(timeline, seed);
    }
    std::vector<std::thread> threads;
    for (Reader& reader : readers) {
        // Each thread reads until done is set and then once more, so every reader also checks the
        // state after the last update.
        threads.emplace_back([&reader, &done] {
            while (!done.load()) {
                reader.readOnce();
            }
            reader.readOnce();
        });
    }

    for (int update = 0; update < updates; ++update) {
        // Chunks tile the stream: update n finalizes frames 3n to 3n+2 and offers 3n+3 and 3n+4 as
        // tentative.
        const std::int64_t first = update * finalizedPerChunk;
        timeline.addPredictions(frames(first, finalizedPerChunk), frames(first + finalizedPerChunk, tentativePerChunk));
        if (update % 100 == 0) {
            timeline.upsertSpeaker("Speaker at " + std::to_string(update), update % slots);
        }
        if (update % 100 == 50) {
            if (const auto speakers = timeline.speakers(); !speakers.empty()) {
                // The rename goes through the shared pointer, so it changes a speaker that readers
                // may be describing at the same moment.
                speakers.begin()->second->rename(std::nullopt);
            }
        }
        if (update % 1000 == 999) {
            // Every thousand updates a default speaker goes into a slot with the flag set, so
            // readers can meet a speaker swapped in mid-read.
            timeline.upsertSpeaker(std::make_shared<DiarizerSpeaker>(), update % slots, true);
        }
    }
    done.store(true);
    for (std::thread& thread : threads) {
        thread.join();
    }

    // 10000 updates of three finalized frames each make 30000 frames.
    EXPECT_EQ(timeline.numFinalizedFrames(), updates * finalizedPerChunk);
    for (const Reader& reader : readers) {
        EXPECT_GT(reader.reads(), 0);
        EXPECT_TRUE(reader.hadSegments());
    }
}

}  // namespace
}  // namespace tessaro
