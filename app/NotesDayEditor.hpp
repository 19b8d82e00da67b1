#pragma once

#include "platform/foundation/Uuid.hpp"
#include "platform/runtime/Task.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quenly {

class DailyNotesStore;

// The editing state of the daily-notes window, as quitting sees it. Main thread only.
class NotesDayEditor {
public:
    virtual ~NotesDayEditor() = default;

    // The day open in the editor.
    virtual std::optional<std::string> dayID() const = 0;
    // The current editing session; none while no session is open.
    virtual std::optional<platform::foundation::Uuid> token() const = 0;
    // Counts the edits of the session.
    virtual std::int64_t generation() const = 0;
    // Writes the current drafts now (or waits for a running save of the session); true when
    // they were written.
    virtual platform::runtime::Task<bool> flush(DailyNotesStore& store) = 0;
    // Ends the editing session.
    virtual void end() = 0;
};

// The editor until the daily-notes window exists: never a day, nothing to write.
class EmptyNotesDayEditor final : public NotesDayEditor {
public:
    std::optional<std::string> dayID() const override { return std::nullopt; }
    std::optional<platform::foundation::Uuid> token() const override { return std::nullopt; }
    std::int64_t generation() const override { return 0; }
    platform::runtime::Task<bool> flush(DailyNotesStore&) override { co_return true; }
    void end() override {}
};

}  // namespace quenly
