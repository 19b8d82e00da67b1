/*
 * Holds the title and entry drafts of one open day and writes them to the store through a debounce
 * and a save loop. Each edit bumps generation_, shows saving and restarts the debounce task. When
 * the debounce fires, flush runs writeUntilClean, which diffs the drafts against the stored
 * document, applies the edit, and repeats if edits arrived meanwhile. The token from begin,
 * cleared by end, stops loops of a finished session from touching state. save_ lets a second flush
 * of the same session join the running write.
 */
#include "app/NotesDayDraftEditor.hpp"

#include "app/DailyNotesStore.hpp"
#include "app/NoteText.hpp"

#include <algorithm>

namespace quenly {

using platform::runtime::Published;
using platform::runtime::Subscription;
using platform::runtime::Task;

std::shared_ptr<NotesDayDraftEditor> NotesDayDraftEditor::create(platform::runtime::MainExecutor& executor) {
    return std::shared_ptr<NotesDayDraftEditor>(new NotesDayDraftEditor(executor));
}

Subscription NotesDayDraftEditor::subscribeStatus(Published<NotesSaveStatus>::Observer observer) {
    return status_.subscribe(std::move(observer));
}

Subscription NotesDayDraftEditor::subscribeDayID(Published<std::optional<std::string>>::Observer observer) {
    return dayID_.subscribe(std::move(observer));
}

NotesSessionToken NotesDayDraftEditor::begin(const DailyNoteDocument& document) {
    cancelDebounce();
    // Tokens count up from 1, so a loop started under an earlier session sees a different token
    // and stops.
    token_ = NotesSessionToken{++sessions_};
    dayID_.set(document.id);
    clearDrafts();
    hasWritten_ = false;
    status_.set(NotesSaveStatus::idle());
    return *token_;
}

void NotesDayDraftEditor::end() {
    cancelDebounce();
    token_.reset();
    dayID_.set(std::nullopt);
    clearDrafts();
    hasWritten_ = false;
    status_.set(NotesSaveStatus::idle());
}

std::string NotesDayDraftEditor::titleText(const DailyNoteDocument& document) const {
    return titleDraft_.value_or(document.title.value_or(""));
}

void NotesDayDraftEditor::setTitle(std::string title, DailyNotesStore& store) {
    // An unchanged value schedules nothing, so the generation stays put and the debounce keeps
    // running.
    if (titleDraft_ == title) return;
    titleDraft_ = std::move(title);
    scheduleSave(store);
}

std::string NotesDayDraftEditor::entryText(const DailyNoteEntry& entry) const {
    const auto draft = entryDrafts_.find(entry.id);
    return draft != entryDrafts_.end() ? draft->second : entry.text;
}

void NotesDayDraftEditor::setText(std::string text, const DailyNoteEntry& entry, DailyNotesStore& store) {
    const auto draft = entryDrafts_.find(entry.id);
    if (draft != entryDrafts_.end() && draft->second == text) return;
    entryDrafts_[entry.id] = std::move(text);
    scheduleSave(store);
}

void NotesDayDraftEditor::scheduleSave(DailyNotesStore& store) {
    ++generation_;
    // Set only when it differs, so a run of keystrokes sets saving once.
    if (status_.value() != NotesSaveStatus::saving()) status_.set(NotesSaveStatus::saving());
    cancelDebounce();
    // The task holds only a weak pointer, so a pending debounce does not keep the editor alive.
    debounce_ = platform::runtime::spawn(executor_, debounced(weak_from_this(), store));
}

Task<> NotesDayDraftEditor::debounced(std::weak_ptr<NotesDayDraftEditor> weakSelf, DailyNotesStore& store) {
    const bool slept = co_await platform::runtime::sleepForContinuous(debounceSeconds);
    const bool cancelled = co_await platform::runtime::isCancelled();
    const auto self = weakSelf.lock();
    // A sleep cut short, cancellation by a newer keystroke, or a destroyed editor each end the
    // task without writing.
    if (!slept || cancelled || !self) co_return;
    // The flush below must not cancel the task that runs it.
    self->debounce_.reset();
    co_await self->flush(store);
}

void NotesDayDraftEditor::cancelDebounce() {
    if (debounce_) debounce_->cancel();
    debounce_.reset();
}

void NotesDayDraftEditor::clearDrafts() {
    titleDraft_.reset();
    entryDrafts_.clear();
}

Task<bool> NotesDayDraftEditor::flush(DailyNotesStore& store) {
    const auto self = shared_from_this();
    cancelDebounce();
    // A running write of this same session is awaited rather than doubled. A save left from an
    // earlier session is not joined.
    if (save_ && save_->session == token_) {
        const auto running = save_->task;
        co_return co_await running;
    }
    const std::uint64_t serial = ++saves_;
    const auto task = platform::runtime::spawn(executor_, writeUntilClean(self, token_, store));
    save_ = Save{token_, task, serial};
    const bool written = co_await task;
    // The serial shows whether a later flush replaced save_ while this one waited. Only its own
    // record is cleared.
    if (save_ && save_->serial == serial) save_.reset();
    co_return written;
}

Task<bool> NotesDayDraftEditor::writeUntilClean(std::shared_ptr<NotesDayDraftEditor> self,
                                                std::optional<NotesSessionToken> session, DailyNotesStore& store) {
    for (;;) {
        if (self->token_ != session) co_return false;
        const auto day = self->dayID_.value();
        const auto document = day ? store.document(*day) : std::nullopt;
        if (!document) {
            self->status_.set(NotesSaveStatus::idle());
            co_return true;
        }
        DailyNoteEdit edit = self->pendingEdit(*document);
        if (!edit.title && edit.entryTexts.empty()) {
            self->clearDrafts();
            self->status_.set(self->hasWritten_ ? NotesSaveStatus::saved() : NotesSaveStatus::idle());
            co_return true;
        }
        // Edits made while apply is awaited raise generation_. Comparing afterwards decides
        // between finishing and looping.
        const std::int64_t startingGeneration = self->generation_;
        std::optional<std::string> failure;
        try {
            co_await store.apply(std::move(edit), *day);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (failure) {
            // Drafts are kept on failure, so a later flush can try the edit again.
            if (self->token_ == session) self->status_.set(NotesSaveStatus::failed(*failure));
            co_return false;
        }
        if (self->token_ != session) co_return false;
        self->hasWritten_ = true;
        // If the generation is unchanged, the written edit covered every draft. Otherwise the loop
        // rebuilds the edit against the updated store.
        if (self->generation_ == startingGeneration) {
            self->clearDrafts();
            self->status_.set(NotesSaveStatus::saved());
            co_return true;
        }
    }
}

DailyNoteEdit NotesDayDraftEditor::pendingEdit(const DailyNoteDocument& document) const {
    DailyNoteEdit edit;
    if (titleDraft_) {
        const std::string line = NoteText::singleLine(*titleDraft_);
        // A draft that is blank once joined into one line changes something only when a title is
        // stored. Any other draft changes something when it differs. The raw draft is what gets
        // written.
        const bool changes = NoteText::isBlank(line) ? document.title.has_value() : document.title != line;
        if (changes) edit.title = *titleDraft_;
    }
    for (const auto& [id, draft] : entryDrafts_) {
        const auto entry = std::find_if(document.entries.begin(), document.entries.end(),
                                        [&id](const DailyNoteEntry& e) { return e.id == id; });
        if (entry == document.entries.end()) continue;
        // The comparison happens after normalising line breaks, so a draft that differs only by CR
        // LF is no change.
        if (NoteText::normalisedLineBreaks(draft) != entry->text) edit.entryTexts.emplace(id, draft);
    }
    return edit;
}

}  // namespace quenly
