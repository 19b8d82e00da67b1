/*
 * Checks the behaviour every streaming diarizer shares, using one googletest typed suite
 * parameterised on a factory. Each test gets its own fixture, so its member initializer calls
 * Factory::makeReady once per test, and no state carries over between tests. The helpers build a
 * fixed two-speaker recording from the factory's speech and silence and read speaker names and
 * tentative segment counts off the diarizer's timeline. The tests drive the process,
 * finalizeSession, enrollSpeaker, processComplete, reset and cleanup calls in set orders and check
 * the timeline that results.
 */
#pragma once

// The rules every streaming diarizer shares, as a type-parameterised suite.
// Include this header in one source file of a test executable and instantiate it:
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(MyDiarizer, DiarizerContractTest, ::testing::Types<MyFactory>);
//
// The factory type provides:
//   static std::shared_ptr<tessaro::Diarizer> makeReady();   // initialised, models loaded
//   static std::vector<float> speech(int slot, double seconds);  // heard as that slot speaking alone
//   static std::vector<float> silence(double seconds);
// all at the diarizer's target sample rate.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Diarizer/Core/Diarizer.hpp"

namespace tessaro::testing {

// Fixture template; the suite only needs the three static factory functions named above.
template <class Factory>
class DiarizerContractTest : public ::testing::Test {
protected:
    // Takes head by value so the caller's vector is left untouched and the joined copy is
    // returned.
    static std::vector<float> joined(std::vector<float> head, const std::vector<float>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    }

    // Searches every speaker slot on the timeline; unnamed or differently named speakers do not
    // match.
    static bool hasSpeakerNamed(const DiarizerTimeline& timeline, const std::string& name) {
        for (const auto& [slot, speaker] : timeline.speakers()) {
            if (speaker->name() == name) {
                return true;
            }
        }
        return false;
    }

    // Totals tentative segments over all speaker slots, the count the finalize tests expect to be
    // zero.
    static std::size_t tentativeSegmentCount(const DiarizerTimeline& timeline) {
        std::size_t count = 0;
        for (const auto& [slot, speaker] : timeline.speakers()) {
            count += speaker->tentativeSegmentCount();
        }
        return count;
    }

    // A conversation of slot 0, a pause and slot 1, ending inside a chunk.
    static std::vector<float> conversation() {
        // 2 s, 1 s, 2 s and 0.537 s give 5.537 s in all, the odd tail keeping the end off a chunk
        // boundary.
        return joined(joined(joined(Factory::speech(0, 2.0), Factory::silence(1.0)), Factory::speech(1, 2.0)),
                      Factory::silence(0.537));
    }

    // Built fresh for each test, since gtest makes a new fixture per test.
    std::shared_ptr<Diarizer> diarizer = Factory::makeReady();
};

TYPED_TEST_SUITE_P(DiarizerContractTest);

// Both forms of process must give an empty result when no audio has been added, and the empty
// vector must not count as audio.
TYPED_TEST_P(DiarizerContractTest, ProcessBeforeAudioGivesNothing) {
    ASSERT_TRUE(this->diarizer->isAvailable());
    EXPECT_FALSE(this->diarizer->process().has_value());
    EXPECT_FALSE(this->diarizer->process(std::vector<float>{}, std::nullopt).has_value());
}

// Adds the audio and processes it as separate calls, then finalizes twice; the second call must
// change nothing, including the finalized frame count taken after the first.
TYPED_TEST_P(DiarizerContractTest, SecondFinalizeSessionGivesNothingAndLeavesNoTentativeSegments) {
    this->diarizer->addAudio(this->conversation(), std::nullopt);
    this->diarizer->process();
    this->diarizer->finalizeSession();
    const auto timeline = this->diarizer->timeline();
    ASSERT_TRUE(timeline->hasSegments());
    const std::int64_t frames = timeline->numFinalizedFrames();

    EXPECT_FALSE(this->diarizer->finalizeSession().has_value());
    EXPECT_EQ(this->tentativeSegmentCount(*timeline), 0U);
    EXPECT_EQ(timeline->numTentativeFrames(), 0);
    EXPECT_EQ(timeline->numFinalizedFrames(), frames);
}

// Every frame that process consumed must show up as finalized once the session is finalized.
TYPED_TEST_P(DiarizerContractTest, FinalizeSessionAccountsForEveryFinalizedFrame) {
    this->diarizer->process(this->conversation(), std::nullopt);
    this->diarizer->finalizeSession();
    EXPECT_GT(this->diarizer->numFramesProcessed(), 0);
    EXPECT_EQ(this->diarizer->numFramesProcessed(), this->diarizer->timeline()->numFinalizedFrames());
}

// Enrols before any streaming; the whole-recording call with nullopt as its third argument must
// still carry the enrolled name.
TYPED_TEST_P(DiarizerContractTest, WholeRecordingAfterEnrolmentKeepsTheEnrolledName) {
    const auto enrolled = this->diarizer->enrollSpeaker(TypeParam::speech(0, 2.0), std::nullopt, "Ana", false);
    ASSERT_NE(enrolled, nullptr);
    const auto timeline =
        this->diarizer->processComplete(this->conversation(), std::nullopt, std::nullopt, true, nullptr);
    EXPECT_TRUE(this->hasSpeakerNamed(*timeline, "Ana"));
}

// Same call as the test above, but after a streamed session: the earlier speakers, enrolled name
// included, must be gone.
TYPED_TEST_P(DiarizerContractTest, WholeRecordingAfterAStreamedRecordingDropsEarlierSpeakers) {
    ASSERT_NE(this->diarizer->enrollSpeaker(TypeParam::speech(0, 2.0), std::nullopt, "Ana", false), nullptr);
    this->diarizer->process(this->conversation(), std::nullopt);
    ASSERT_TRUE(this->diarizer->timeline()->hasSegments());

    auto timeline = this->diarizer->processComplete(this->conversation(), std::nullopt, std::nullopt, true, nullptr);
    EXPECT_FALSE(this->hasSpeakerNamed(*timeline, "Ana"));
}

// Passing true as the third argument instead of nullopt must keep the name that the test above
// loses.
TYPED_TEST_P(DiarizerContractTest, WholeRecordingKeepsSpeakersWhenAsked) {
    ASSERT_NE(this->diarizer->enrollSpeaker(TypeParam::speech(0, 2.0), std::nullopt, "Ana", false), nullptr);
    this->diarizer->process(this->conversation(), std::nullopt);
    const auto timeline = this->diarizer->processComplete(this->conversation(), std::nullopt, true, true, nullptr);
    EXPECT_TRUE(this->hasSpeakerNamed(*timeline, "Ana"));
}

// Reset must clear enrolled speakers but leave the diarizer usable, unlike cleanup.
TYPED_TEST_P(DiarizerContractTest, ResetDropsEnrolledSpeakers) {
    ASSERT_NE(this->diarizer->enrollSpeaker(TypeParam::speech(1, 2.0), std::nullopt, "Ana", false), nullptr);
    this->diarizer->reset();
    EXPECT_TRUE(this->diarizer->timeline()->speakers().empty());
    EXPECT_TRUE(this->diarizer->isAvailable());
}

// Enrolling after a streamed session must name a slot on the timeline and leave it with no
// segments or frames.
TYPED_TEST_P(DiarizerContractTest, EnrolmentNamesTheSlotAndLeavesNoSegments) {
    this->diarizer->process(this->conversation(), std::nullopt);
    const auto enrolled = this->diarizer->enrollSpeaker(TypeParam::speech(1, 2.0), std::nullopt, "Ana", false);
    ASSERT_NE(enrolled, nullptr);
    EXPECT_EQ(enrolled->name(), "Ana");
    const auto timeline = this->diarizer->timeline();
    EXPECT_EQ(timeline->speakers().at(enrolled->index()), enrolled);
    EXPECT_FALSE(timeline->hasSegments());
    EXPECT_EQ(timeline->numFrames(), 0);
}

// Neither silence nor an empty buffer may create a named speaker.
TYPED_TEST_P(DiarizerContractTest, EnrolmentWithoutSpeechNamesNobody) {
    EXPECT_EQ(this->diarizer->enrollSpeaker(TypeParam::silence(2.0), std::nullopt, "Ana", false), nullptr);
    EXPECT_EQ(this->diarizer->enrollSpeaker(std::vector<float>{}, std::nullopt, "Ana", false), nullptr);
    EXPECT_FALSE(this->hasSpeakerNamed(*this->diarizer->timeline(), "Ana"));
}

// A second name for the same voice is refused while the overwrite flag is false, and accepted once
// it is true.
TYPED_TEST_P(DiarizerContractTest, EnrolmentKeepsAnotherNameUnlessAllowedToOverwrite) {
    ASSERT_NE(this->diarizer->enrollSpeaker(TypeParam::speech(0, 2.0), std::nullopt, "Ana", false), nullptr);
    EXPECT_EQ(this->diarizer->enrollSpeaker(TypeParam::speech(0, 2.0), std::nullopt, "Bo", false), nullptr);
    EXPECT_TRUE(this->hasSpeakerNamed(*this->diarizer->timeline(), "Ana"));
    EXPECT_FALSE(this->hasSpeakerNamed(*this->diarizer->timeline(), "Bo"));

    const auto renamed = this->diarizer->enrollSpeaker(TypeParam::speech(0, 2.0), std::nullopt, "Bo", true);
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->name(), "Bo");
}

// The diarizer must hand back one timeline object through every call, including the one
// processComplete returns.
TYPED_TEST_P(DiarizerContractTest, TimelineStaysTheSameObject) {
    const auto timeline = this->diarizer->timeline();
    this->diarizer->process(this->conversation(), std::nullopt);
    EXPECT_EQ(this->diarizer->timeline(), timeline);
    this->diarizer->finalizeSession();
    this->diarizer->reset();
    EXPECT_EQ(this->diarizer->timeline(), timeline);
    this->diarizer->enrollSpeaker(TypeParam::speech(0, 2.0), std::nullopt, "Ana", false);
    EXPECT_EQ(this->diarizer->timeline(), timeline);
    EXPECT_EQ(this->diarizer->processComplete(this->conversation(), std::nullopt, std::nullopt, false, nullptr),
              timeline);
    EXPECT_EQ(this->diarizer->timeline(), timeline);
}

// Progress calls must report the full sample count each time, a chunk count rising by exactly one
// from 1, and done counts that never fall and end at the total.
TYPED_TEST_P(DiarizerContractTest, ProgressNeverPassesTheTotal) {
    const std::vector<float> audio = this->conversation();
    const auto total = static_cast<std::int64_t>(audio.size());
    std::vector<std::int64_t> processed;
    std::int64_t lastChunks = 0;
    this->diarizer->processComplete(audio, std::nullopt, std::nullopt, true,
                                    [&](std::int64_t done, std::int64_t all, std::int64_t chunks) {
                                        EXPECT_EQ(all, total);
                                        EXPECT_LE(done, all);
                                        EXPECT_EQ(chunks, lastChunks + 1);
                                        lastChunks = chunks;
                                        processed.push_back(done);
                                    });
    ASSERT_FALSE(processed.empty());
    EXPECT_TRUE(std::is_sorted(processed.begin(), processed.end()));
    EXPECT_EQ(processed.back(), total);
}

// With false third and true fourth arguments, the result must hold only finalized segments and at
// least the two speakers of the recording.
TYPED_TEST_P(DiarizerContractTest, FinalizedWholeRecordingHasOnlyFinalizedSegments) {
    const auto timeline = this->diarizer->processComplete(this->conversation(), std::nullopt, false, true, nullptr);
    EXPECT_TRUE(timeline->hasSegments());
    EXPECT_EQ(this->tentativeSegmentCount(*timeline), 0U);
    EXPECT_EQ(timeline->numTentativeFrames(), 0);
    EXPECT_GE(timeline->speakers().size(), 2U);
}

// After cleanup, isAvailable must be false and processing must throw.
TYPED_TEST_P(DiarizerContractTest, CleanupMakesTheDiarizerUnavailable) {
    this->diarizer->cleanup();
    EXPECT_FALSE(this->diarizer->isAvailable());
    EXPECT_ANY_THROW(this->diarizer->process(TypeParam::speech(0, 1.0), std::nullopt));
}

// Every TYPED_TEST_P above must appear in this list, or googletest reports the suite as
// misregistered.
REGISTER_TYPED_TEST_SUITE_P(DiarizerContractTest, ProcessBeforeAudioGivesNothing,
                            SecondFinalizeSessionGivesNothingAndLeavesNoTentativeSegments,
                            FinalizeSessionAccountsForEveryFinalizedFrame,
                            WholeRecordingAfterEnrolmentKeepsTheEnrolledName,
                            WholeRecordingAfterAStreamedRecordingDropsEarlierSpeakers,
                            WholeRecordingKeepsSpeakersWhenAsked, ResetDropsEnrolledSpeakers,
                            EnrolmentNamesTheSlotAndLeavesNoSegments, EnrolmentWithoutSpeechNamesNobody,
                            EnrolmentKeepsAnotherNameUnlessAllowedToOverwrite, TimelineStaysTheSameObject,
                            ProgressNeverPassesTheTotal, FinalizedWholeRecordingHasOnlyFinalizedSegments,
                            CleanupMakesTheDiarizerUnavailable);

}  // namespace tessaro::testing
