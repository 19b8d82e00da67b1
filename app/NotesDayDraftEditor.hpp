#pragma once

#include "app/DailyNoteDocument.hpp"
#include "app/NotesDayEditor.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/Published.hpp"
#include "platform/runtime/Task.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quenly {

struct DailyNoteEdit;

// Where the saving of the open day stands.
struct NotesSaveStatus {
    enum class Kind { idle, saving, saved, failed };

    Kind kind = Kind::idle;
    std::string reason;  // the failure's sentence

    static NotesSaveStatus idle() { return {}; }
    static NotesSaveStatus saving() { return {Kind::saving, {}}; }
    static NotesSaveStatus saved() { return {Kind::saved, {}}; }
    static NotesSaveStatus failed(std::string reason) { return {Kind::failed, std::move(reason)}; }

    bool operator==(const NotesSaveStatus&) const = default;
};

// The one editing session of the notes page: the drafts of the day being edited, written into
// the store 0.7 s after the last keystroke through one save loop per session. A task that
// outlives its session changes nothing of the next one. Main thread only.
class NotesDayDraftEditor final : public NotesDayEditor, public std::enable_shared_from_this<NotesDayDraftEditor> {
public:
    static constexpr double debounceSeconds = 0.7;

    static std::shared_ptr<NotesDayDraftEditor> create(platform::runtime::MainExecutor& executor);
    NotesDayDraftEditor(const NotesDayDraftEditor&) = delete;
    NotesDayDraftEditor& operator=(const NotesDayDraftEditor&) = delete;

    std::optional<std::string> dayID() const override { return dayID_.value(); }
    std::optional<NotesSessionToken> token() const override { return token_; }
    std::int64_t generation() const override { return generation_; }
    platform::runtime::Task<bool> flush(DailyNotesStore& store) override;
    void end() override;

    // Where the page's tasks run.
    platform::runtime::MainExecutor& executor() const { return executor_; }
    const NotesSaveStatus& status() const { return status_.value(); }
    platform::runtime::Subscription subscribeStatus(platform::runtime::Published<NotesSaveStatus>::Observer observer);
    platform::runtime::Subscription subscribeDayID(
        platform::runtime::Published<std::optional<std::string>>::Observer observer);

    // Whether the notes page is on screen.
    bool isPresented() const { return isPresented_; }
    void setPresented(bool presented) { isPresented_ = presented; }

    NotesSessionToken begin(const DailyNoteDocument& document);

    // The title field: the draft, else the stored title, else nothing.
    std::string titleText(const DailyNoteDocument& document) const;
    void setTitle(std::string title, DailyNotesStore& store);
    // An entry field: the draft, else the stored text.
    std::string entryText(const DailyNoteEntry& entry) const;
    void setText(std::string text, const DailyNoteEntry& entry, DailyNotesStore& store);

private:
    struct Save {
        std::optional<NotesSessionToken> session;
        platform::runtime::TaskHandle<bool> task;
        std::uint64_t serial;
    };

    explicit NotesDayDraftEditor(platform::runtime::MainExecutor& executor) : executor_(executor) {}

    void scheduleSave(DailyNotesStore& store);
    void cancelDebounce();
    void clearDrafts();
    DailyNoteEdit pendingEdit(const DailyNoteDocument& document) const;
    static platform::runtime::Task<> debounced(std::weak_ptr<NotesDayDraftEditor> weakSelf, DailyNotesStore& store);
    static platform::runtime::Task<bool> writeUntilClean(std::shared_ptr<NotesDayDraftEditor> self,
                                                         std::optional<NotesSessionToken> session,
                                                         DailyNotesStore& store);

    platform::runtime::MainExecutor& executor_;
    platform::runtime::Published<NotesSaveStatus> status_;
    platform::runtime::Published<std::optional<std::string>> dayID_;
    std::optional<std::string> titleDraft_;
    std::map<Uuid, std::string> entryDrafts_;
    std::int64_t generation_ = 0;
    bool hasWritten_ = false;
    std::optional<NotesSessionToken> token_;
    std::int64_t sessions_ = 0;
    bool isPresented_ = false;
    std::optional<platform::runtime::TaskHandle<>> debounce_;
    std::optional<Save> save_;
    std::uint64_t saves_ = 0;
};

}  // namespace quenly
