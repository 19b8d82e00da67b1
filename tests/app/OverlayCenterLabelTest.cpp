/*
 * Checks the centre label chosen from the dictation phase, the shown control set and any pending
 * cancel confirmation. Only the label's text, or its absence, is compared.
 */
#include "app/OverlayCenterLabel.hpp"

#include <gtest/gtest.h>

using namespace quenly;

namespace {
using P = DictationPhase;
using S = CancellationConfirmationSource;
// A pointer confirmation aimed at recording, used to show that it leaves the transcribing label in
// place.
const auto pointerOnRecording = S::pointer(OverlayCancelTarget::recording);
}  // namespace

TEST(OverlayCenterLabelTest, LabelByPhaseControlsAndConfirmation) {
    struct Row {
        P phase;
        std::optional<OverlayControls> controls;
        std::optional<S> confirmation;
        std::optional<std::string> label;
    };
    // Preparing and transcribing show a label. Transcribing loses it once transcribing controls
    // show or a keyboard confirmation is pending, and other phases show none. The error row's
    // message "Preparing" shows the label follows the phase kind, not the text.
    for (const auto& row : std::vector<Row>{
             {P::preparing(), std::nullopt, std::nullopt, "Preparing"},
             {P::transcribing(), std::nullopt, std::nullopt, "Transcribing"},
             {P::transcribing(), std::nullopt, pointerOnRecording, "Transcribing"},
             {P::transcribing(), OverlayControls::transcribing, std::nullopt, std::nullopt},
             {P::transcribing(), std::nullopt, S::keyboard(), std::nullopt},
             {P::recording(), std::nullopt, std::nullopt, std::nullopt},
             {P::inserted(), std::nullopt, std::nullopt, std::nullopt},
             {P::error("Preparing"), std::nullopt, std::nullopt, std::nullopt},
         }) {
        const auto label = OverlayCenterLabel::resolve(row.phase, row.controls, row.confirmation);
        // The resolved label is mapped to its text so a missing label compares equal to nullopt.
        // The phase kind is streamed as an int on failure.
        EXPECT_EQ(label ? std::optional(label->text) : std::nullopt, row.label) << int(row.phase.kind());
    }
}
