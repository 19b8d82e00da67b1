/*
 * Table-checks StatusItemPresentation::forPhase for each DictationPhase factory. Each phase maps
 * to a symbol name, a short title, and an accessibility label that is the title with a fixed app
 * prefix. The error phase passes its message through as the title. The inserted, copied, saved and
 * cancelled phases reuse the ready symbol.
 */
#include "app/StatusItemPresentation.hpp"

#include <gtest/gtest.h>

using namespace quenly;

TEST(StatusItemPresentationTest, EachPhaseHasItsSymbolAndLabel) {
    const std::vector<std::pair<DictationPhase, StatusItemPresentation>> rows{
        {DictationPhase::preparing(), {"arrow.down.circle", "Preparing Parakeet", "Vellora: Preparing Parakeet"}},
        {DictationPhase::ready(), {"waveform.circle.fill", "Ready", "Vellora: Ready"}},
        {DictationPhase::recording(), {"mic.circle.fill", "Listening", "Vellora: Listening"}},
        {DictationPhase::transcribing(), {"waveform.circle", "Transcribing", "Vellora: Transcribing"}},
        {DictationPhase::inserted(), {"waveform.circle.fill", "Inserted", "Vellora: Inserted"}},
        {DictationPhase::copied(), {"waveform.circle.fill", "Copied", "Vellora: Copied"}},
        {DictationPhase::noteSaved(), {"waveform.circle.fill", "Saved to Notes", "Vellora: Saved to Notes"}},
        {DictationPhase::cancelled(), {"waveform.circle.fill", "Cancelled", "Vellora: Cancelled"}},
        {DictationPhase::error("No microphone is connected."),
         {"exclamationmark.circle.fill", "No microphone is connected.", "Vellora: No microphone is connected."}},
    };
    for (const auto& [phase, expected] : rows) {
        // The title is streamed so that a failure names its row.
        EXPECT_EQ(StatusItemPresentation::forPhase(phase), expected) << expected.title;
    }
}
