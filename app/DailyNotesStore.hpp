#pragma once

#include "app/DailyNoteDocument.hpp"
#include "platform/foundation/Calendar.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/Published.hpp"
#include "platform/runtime/Task.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quenly {

class DailyNoteWriter;
struct DailyNotesStoreState;

// The change the notes window asks for on one day.
struct DailyNoteEdit {
    std::optional<std::string> title;          // absent: leave it; all blank: remove it
    std::map<Uuid, std::string> entryTexts;  // new text by entry id
};

class DailyNotesStoreError : public std::runtime_error {
public:
    enum class Kind { unreadableExistingFile, emptyTranscript, unknownDay, unknownEntry, emptyEntry };

    static DailyNotesStoreError unreadableExistingFile();
    static DailyNotesStoreError emptyTranscript();
    static DailyNotesStoreError unknownDay();
    static DailyNotesStoreError unknownEntry();
    static DailyNotesStoreError emptyEntry();

    Kind kind() const { return kind_; }
    bool operator==(const DailyNotesStoreError& other) const { return kind_ == other.kind_; }

private:
    DailyNotesStoreError(Kind kind, const char* description) : std::runtime_error(description), kind_(kind) {}

    Kind kind_;
};

// The daily notes: reads every day file once, publishes the days, appends dictations to the day
// of their creation and applies the notes window's edits, handing each changed day to the
// writer with a fresh revision. Deletes nothing but the copies that interrupted saves left
// beside day files, and never rewrites a file it could not read. Lives on the main thread.
class DailyNotesStore {
public:
    using Documents = std::vector<DailyNoteDocument>;

    // Reads the folder (absent: the application folder's "daily-notes") before returning, and
    // removes what saves cut short by a killed process left there.
    DailyNotesStore(platform::runtime::MainExecutor& executor, std::optional<std::filesystem::path> directoryURL,
                    platform::foundation::Calendar calendar, std::shared_ptr<DailyNoteWriter> writer);
    DailyNotesStore(const DailyNotesStore&) = delete;
    DailyNotesStore& operator=(const DailyNotesStore&) = delete;

    // Newest day first; only the store sets it.
    platform::runtime::Published<Documents>& documents();
    // The published day with this identifier; days still being written are not seen.
    std::optional<DailyNoteDocument> document(std::string_view day) const;
    const std::filesystem::path& directoryURL() const;

    // The day's document as handed to the writer. A transcript never becomes two entries; the
    // write goes on when the caller stops waiting, and a second caller for the transcript joins it.
    platform::runtime::Task<DailyNoteDocument> append(std::string text, Date createdAt, Uuid transcriptID);
    platform::runtime::Task<DailyNoteDocument> apply(DailyNoteEdit edit, std::string day);

    // "%04d-%02d-%02d" of the moment's Gregorian date in the calendar's zone. Throws
    // std::invalid_argument for a moment that names no day.
    static std::string dayIdentifier(Date date, const platform::foundation::Calendar& calendar);
    // daily-notes / year / month / day.json. Throws std::invalid_argument for an identifier
    // whose year or month part would leave the folder ("." or "..").
    std::filesystem::path fileURL(std::string_view day) const;

private:
    std::shared_ptr<DailyNotesStoreState> state_;
};

}  // namespace quenly
