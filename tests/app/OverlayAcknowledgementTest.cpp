/*
 * Checks, for each dictation phase, the symbol name and title that the overlay acknowledgement
 * resolves to and whether it is shown. Each row pairs one phase with both expectations so that one
 * loop covers them all.
 */
#include "app/OverlayAcknowledgement.hpp"

#include <gtest/gtest.h>

using namespace quenly;

TEST(OverlayAcknowledgementTest, SymbolAndTitleByPhase) {
    using P = DictationPhase;
    struct Row {
        P phase;
        OverlayAcknowledgement acknowledgement;
        // Only the ready, inserted, copied, note-saved and cancelled rows expect shown. Preparing,
        // recording, transcribing and error do not.
        bool shown;
    };
    for (const auto& row : std::vector<Row>{
             {P::preparing(), {"arrow.down.circle", "Preparing Parakeet"}, false},
             {P::ready(), {"waveform", "Ready"}, true},
             {P::recording(), {"mic.fill", "Listening"}, false},
             {P::transcribing(), {"sparkles", "Transcribing"}, false},
             {P::inserted(), {"checkmark", "Inserted"}, true},
             {P::copied(), {"doc.on.clipboard", "Copied"}, true},
             {P::noteSaved(), {"note.text.badge.plus", "Saved to Notes"}, true},
             {P::cancelled(), {"xmark", "Cancelled"}, true},
             {P::error("No speech detected"), {"exclamationmark.triangle.fill", "No speech detected"}, false},
         }) {
        EXPECT_EQ(OverlayAcknowledgement::of(row.phase), row.acknowledgement);
        // The error row expects the error's own message as the title. Streaming the title makes a
        // failing row identifiable.
        EXPECT_EQ(OverlayAcknowledgement::isShown(row.phase), row.shown) << row.acknowledgement.title;
    }
}
