#pragma once

#include "platform/runtime/Task.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quenly {

class DailyNotesStore;

// Names one editing session of the notes editor.
struct NotesSessionToken {
    std::int64_t value = 0;

    bool operator==(const NotesSessionToken&) const = default;
};

// The editing state of the daily-notes window, as quitting sees it. Main thread only.
class NotesDayEditor {
public:
    virtual ~NotesDayEditor() = default;

    // The day open in the editor.
    virtual std::optional<std::string> dayID() const = 0;
    // The current editing session; none while no session is open.
    virtual std::optional<NotesSessionToken> token() const = 0;
    // Counts the edits of the session.
    virtual std::int64_t generation() const = 0;
    // Writes the current drafts now (or waits for a running save of the session); true when
    // they were written.
    virtual platform::runtime::Task<bool> flush(DailyNotesStore& store) = 0;
    // Ends the editing session.
    virtual void end() = 0;

    // Flushes until a flush sees no new edit, then ends the session. False when a flush failed
    // or a newer session began meanwhile (the session stays open); true when it ended, here
    // or elsewhere, or there was none.
    static platform::runtime::Task<bool> closeSession(std::shared_ptr<NotesDayEditor> editor, DailyNotesStore& store);
};

}  // namespace quenly
