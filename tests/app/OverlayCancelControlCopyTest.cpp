/*
 * Checks the title, accessibility label and trailing number the cancel control resolves to. Each
 * row pairs the control's own target with the pending confirmation, if any.
 */
#include "app/OverlayCancelControlCopy.hpp"

#include <gtest/gtest.h>

using namespace quenly;

TEST(OverlayCancelControlCopyTest, CopyByConfirmationAndTarget) {
    using S = CancellationConfirmationSource;
    using T = OverlayCancelTarget;
    // Armed copy carries 2 in its last field and plain copy carries 1. Both armed variants share
    // the title but differ in label by target.
    const OverlayCancelControlCopy armedRecording{"Click again to cancel",
                                                  "Click again to cancel the recording without saving", 2};
    const OverlayCancelControlCopy armedTranscription{"Click again to cancel", "Click again to cancel the transcription",
                                                      2};
    const OverlayCancelControlCopy recording{"Cancel", "Cancel recording without saving", 1};
    const OverlayCancelControlCopy transcription{"Cancel", "Cancel transcription", 1};
    struct Row {
        T target;
        std::optional<S> confirmation;
        OverlayCancelControlCopy copy;
    };
    // Only a pointer confirmation aimed at the control's own target arms it. A keyboard
    // confirmation, no confirmation, or a pointer confirmation aimed at the other target all leave
    // the plain copy.
    for (const auto& row : std::vector<Row>{
             {T::recording, S::pointer(T::recording), armedRecording},
             {T::transcription, S::pointer(T::transcription), armedTranscription},
             {T::recording, std::nullopt, recording},
             {T::recording, S::keyboard(), recording},
             {T::recording, S::pointer(T::transcription), recording},
             {T::transcription, std::nullopt, transcription},
             {T::transcription, S::keyboard(), transcription},
             {T::transcription, S::pointer(T::recording), transcription},
         }) {
        // Streaming the accessibility label identifies the failing row.
        EXPECT_EQ(OverlayCancelControlCopy::resolve(row.target, row.confirmation), row.copy) << row.copy.accessibilityLabel;
    }
}
