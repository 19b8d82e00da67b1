/*
 * Constant table of the words and dwell times, in seconds, for every transient phase the dictation
 * coordinator shows. Entries without words are bare doubles, and failures with fixed words pair a
 * sentence with a dwell. The entries run from the shortest dwell to the longest, so moving one
 * changes nothing but its neighbours in reading order.
 */
#pragma once

#include <string_view>

namespace quenly {

// Every outcome and failure the dictation coordinator shows as a transient phase, with its
// words and how long it stays before the phase falls back by itself.
struct DictationTransients {
    // The message views string literals, which have static storage, so a Failure can be copied and
    // kept anywhere without dangling.
    struct Failure {
        std::string_view message;
        double dwell;  // seconds
    };

    // The success dwells have no words, because phases such as inserted and copied carry an empty
    // message.
    static constexpr double insertedDwell = 0.2;
    static constexpr double noteSavedDwell = 0.2;
    static constexpr double copiedDwell = 0.22;
    static constexpr double cancelledDwell = 0.22;

    static constexpr Failure noSpeech{"No speech detected", 0.45};
    static constexpr Failure noTranscription{"No transcription yet", 1.2};
    static constexpr Failure copyFailed{"Could not copy transcript", 1.5};
    static constexpr Failure pasteFailed{"Could not insert transcript", 1.7};
    static constexpr Failure pasteNeedsAccessibility{"Allow Accessibility in Settings to insert", 1.7};
    static constexpr Failure commitPasteFailed{"Transcript saved, insertion failed", 2.0};
    static constexpr Failure commitPasteNeedsAccessibility{
        "Transcript saved. Allow Accessibility in Settings to insert.", 2.0};
    static constexpr Failure noteSavedInHistoryOnly{"Note could not be updated. Transcript saved in History.", 2.0};
    static constexpr Failure noteNotSaved{"Could not save daily note", 2.0};
    // Only a duration: the sentence for this failure is not fixed here and must be supplied at the
    // moment the phase is shown.
    static constexpr double transcriptionFailedDwell = 2.0;
    static constexpr Failure dailyNotePending{"Previous daily note still needs to be saved", 2.0};
    static constexpr Failure modelUnavailable{"Speech model unavailable. Retry from Settings.", 2.5};
    static constexpr double modelPreparationFailedDwell = 3.5;
    static constexpr double captureStartFailedDwell = 4.0;
    static constexpr Failure audioNotResponding{"This computer's audio isn't responding. Try again in a moment.", 4.0};
    static constexpr double silentMicrophoneDwell = 4.0;
    static constexpr Failure recordingNotFinished{
        "Recording could not be finished. This computer's audio isn't responding.", 4.0};
    // The longest dwell, 5.0 seconds, giving the user time to read a sentence that asks for action
    // outside the app.
    static constexpr Failure microphoneRefused{"Allow Vellora to use the microphone in your sound settings", 5.0};
};

}  // namespace quenly
