/*
 * Checks the announcement text the overlay gives for each dictation phase and for each
 * cancel-prompt source. Both are tables of expected optional strings.
 */
#include "app/OverlayAnnouncement.hpp"

#include <gtest/gtest.h>

using namespace quenly;

TEST(OverlayAnnouncementTest, PhaseTable) {
    using P = DictationPhase;
    // Preparing and ready announce nothing, and an error phase announces its own message
    // unchanged.
    const std::vector<std::pair<P, std::optional<std::string>>> table{
        {P::preparing(), std::nullopt},
        {P::ready(), std::nullopt},
        {P::recording(), "Listening"},
        {P::transcribing(), "Transcribing"},
        {P::inserted(), "Transcript inserted at the cursor"},
        {P::copied(), "Transcript copied to the clipboard"},
        {P::noteSaved(), "Saved to your daily note"},
        {P::cancelled(), "Dictation cancelled"},
        {P::error("No microphone is connected."), "No microphone is connected."},
    };
    // value_or("-") still labels a failing row when the expected text is absent.
    for (const auto& [phase, text] : table) EXPECT_EQ(OverlayAnnouncement::forPhase(phase), text) << text.value_or("-");
}

TEST(OverlayAnnouncementTest, CancelPromptTable) {
    using S = CancellationConfirmationSource;
    // Pointer prompts name their target, so the recording and transcription wordings differ, while
    // the keyboard prompt names none.
    EXPECT_EQ(OverlayAnnouncement::forCancelPrompt(S::pointer(OverlayCancelTarget::recording)),
              "Click again to cancel the recording without saving");
    EXPECT_EQ(OverlayAnnouncement::forCancelPrompt(S::pointer(OverlayCancelTarget::transcription)),
              "Click again to cancel the transcription");
    EXPECT_EQ(OverlayAnnouncement::forCancelPrompt(S::keyboard()), "Press Escape again to cancel");
    // With no pending confirmation source there is no prompt to announce.
    EXPECT_EQ(OverlayAnnouncement::forCancelPrompt(std::nullopt), std::nullopt);
}
