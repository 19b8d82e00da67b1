/*
 * Keeps the day documents in memory, loads them from per-day JSON files on construction, and turns
 * appends and edits into versions handed to the writer. All state lives in one shared object that
 * the started tasks also hold. Each change is first staged under a new per-day revision. Lookups
 * prefer the staged version over the published one, so that quick successive changes build on each
 * other. A version is published only once the writer reports it written. A set of processed
 * transcripts and a record of appends in flight keep one dictation from becoming two entries.
 */
#include "app/DailyNotesStore.hpp"

#include "app/ApplicationSupportStorage.hpp"
#include "app/DailyNoteWriter.hpp"
#include "app/NoteText.hpp"
#include "app/WhiteSpaceText.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/TemporaryFile.hpp"
#include "platform/runtime/ThreadChecker.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_set>
#include <system_error>

namespace quenly {

using platform::runtime::spawn;
using platform::runtime::Task;
using platform::runtime::TaskHandle;

// Identifiers are random, so any eight of their bytes spread well.
struct UuidHash {
    // Reads bytes 8 to 15 of the identifier as one 64-bit value, so the hash depends on the host's
    // byte order.
    std::size_t operator()(const Uuid& id) const {
        std::uint64_t value = 0;
        std::memcpy(&value, id.bytes.data() + 8, sizeof value);
        return static_cast<std::size_t>(value);
    }
};

// The store's state, shared with the tasks it starts so that a write outlives its caller.
struct DailyNotesStoreState {
    // A version handed to the writer whose write has not settled yet, with the revision it was
    // given.
    struct Staged {
        DailyNoteDocument document;
        std::int64_t revision;
    };

    DailyNotesStoreState(platform::runtime::MainExecutor& executor, std::filesystem::path directoryURL,
                         platform::foundation::Calendar calendar, std::shared_ptr<DailyNoteWriter> writer)
        : executor(executor),
          directoryURL(std::move(directoryURL)),
          calendar(std::move(calendar)),
          writer(std::move(writer)) {}

    platform::runtime::MainExecutor& executor;
    platform::runtime::Published<DailyNotesStore::Documents> documents;
    std::filesystem::path directoryURL;
    platform::foundation::Calendar calendar;
    std::shared_ptr<DailyNoteWriter> writer;
    // Transcripts found in loaded, published or written documents. This is a quick first check
    // before searching the documents themselves.
    std::unordered_set<Uuid, UuidHash> processedTranscriptIDs;
    // Days with any file that failed to read, decode or match its name. Appends and edits to these
    // days are refused, so such files are never rewritten.
    std::set<std::string> unreadableDayIDs;
    // Last revision issued per day. It only grows, so each staged version is numbered above every
    // earlier one of its day.
    std::map<std::string, std::int64_t> issuedRevisions;
    // Only the newest staged version per day is kept, until its own write settles.
    std::map<std::string, Staged> staged;
    // Running append tasks by transcript, so a repeated append waits on the running one instead of
    // adding a second entry.
    std::map<Uuid, TaskHandle<DailyNoteDocument>> appendsInFlight;
    platform::runtime::ThreadChecker thread;
};

namespace {

using StatePtr = std::shared_ptr<DailyNotesStoreState>;
using Documents = DailyNotesStore::Documents;

std::filesystem::path dayFileURL(const std::filesystem::path& folder, std::string_view day) {
    std::vector<std::string_view> parts;
    // Splits on '-' and drops empty pieces. Example: "a-b-c" gives folder/a/b/a-b-c.json, "a--b"
    // gives folder/a/b/a--b.json, "x" gives folder/x/unknown/x.json, and "" gives
    // folder/unknown/unknown/.json.
    for (std::size_t start = 0; start <= day.size();) {
        const auto end = std::min(day.find('-', start), day.size());
        if (end > start) parts.push_back(day.substr(start, end - start));
        start = end + 1;
    }
    const std::string_view year = parts.size() > 0 ? parts[0] : "unknown";
    const std::string_view month = parts.size() > 1 ? parts[1] : "unknown";
    for (const auto part : {year, month}) {
        // Only the two folder parts are checked. The invalid_argument thrown here makes load treat
        // the day as unreadable.
        if (part == "." || part == "..") throw std::invalid_argument("not a day identifier: " + std::string(day));
    }
    return folder / year / month / (std::string(day) + ".json");
}

// What the folder holds below it, hidden items and linked folders passed over: the regular
// files named "*.json" in path order, and the day files that saves cut short left copies of.
// Nothing when the folder cannot be read.
struct FolderContents {
    std::vector<std::filesystem::path> dayFiles;
    std::set<std::filesystem::path> interruptedSaves;
};

FolderContents contentsOf(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    // Any error, when opening or while stepping, ends the loop without throwing. Files found
    // before the error stay in the result.
    fs::recursive_directory_iterator item(folder, fs::directory_options::skip_permission_denied, error);
    FolderContents contents;
    for (; !error && item != fs::recursive_directory_iterator(); item.increment(error)) {
        const fs::path& path = item->path();
        std::error_code ignored;
        // A hidden folder is not entered, so nothing below it loads.
        if (path.filename().string().starts_with(".")) {
            if (item->is_directory(ignored)) item.disable_recursion_pending();
            continue;
        }
        if (path.extension() == ".json" && item->is_regular_file(ignored)) {
            contents.dayFiles.push_back(path);
        } else if (const auto target = platform::foundation::TemporaryFile::targetOf(path);
                   target && target->extension() == ".json") {
            contents.interruptedSaves.insert(*target);
        }
    }
    // Sorted so that "first in path order" in load does not depend on the order the directory
    // lists its items.
    std::sort(contents.dayFiles.begin(), contents.dayFiles.end());
    return contents;
}

std::optional<DailyNoteDocument> readDay(const std::filesystem::path& file, const std::string& day) {
    try {
        auto document = DailyNoteSnapshot::decoded(platform::foundation::FileSystem::readFile(file)).document;
        // A file whose stored identifier differs from its file name counts as unreadable, just
        // like a read or decode error.
        if (document.id != day) return std::nullopt;
        // Loaded entries are put in entry order whatever order the file held.
        DailyNoteEntry::sort(document.entries);
        return document;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// One document per day: a day with any unreadable file is unreadable; among readable copies
// the one at the standard place wins, else the first in path order. The copies that a process
// killed while saving left beside day files go.
void load(DailyNotesStoreState& state) {
    auto contents = contentsOf(state.directoryURL);
    for (const auto& day : contents.interruptedSaves) platform::foundation::TemporaryFile::removeStale(day);
    std::map<std::string, std::vector<std::filesystem::path>> filesByDay;
    // Grouped by file name without ".json", so copies of a day in different folders compete.
    // Example: a/b/x.json and c/x.json both belong to day "x".
    for (auto& file : contents.dayFiles) filesByDay[file.stem().string()].push_back(std::move(file));

    Documents documents;
    for (const auto& [day, files] : filesByDay) {
        std::optional<DailyNoteDocument> chosen;
        bool readable = true;
        try {
            // Throws for a "." or ".." part. That marks the day unreadable instead of failing the
            // whole load.
            const auto standard = dayFileURL(state.directoryURL, day);
            for (const auto& file : files) {
                auto document = readDay(file, day);
                readable = readable && document;
                // A copy at the standard place replaces an earlier pick. Otherwise the first
                // readable copy stays. Example: with c/x.json before x/unknown/x.json in path
                // order, the second copy wins.
                if (document && (!chosen || file == standard)) chosen = std::move(document);
            }
        } catch (const std::invalid_argument&) {
            readable = false;
        }
        if (!readable) {
            state.unreadableDayIDs.insert(day);
            continue;
        }
        // chosen is set here: readable means every file decoded, and each group holds at least one
        // file.
        for (const auto& entry : chosen->entries) state.processedTranscriptIDs.insert(entry.transcriptID);
        documents.push_back(std::move(*chosen));
    }
    DailyNoteDocument::sort(documents);
    // The loaded list is published once, in display order.
    state.documents.set(std::move(documents));
}

std::optional<DailyNoteDocument> publishedDocument(const DailyNotesStoreState& state, std::string_view day) {
    for (const auto& document : state.documents.value())
        if (document.id == day) return document;
    return std::nullopt;
}

std::optional<DailyNoteDocument> currentDocument(const DailyNotesStoreState& state, const std::string& day) {
    // A staged version hides the published one, so a change builds on the latest version handed to
    // the writer.
    if (const auto staged = state.staged.find(day); staged != state.staged.end()) return staged->second.document;
    return publishedDocument(state, day);
}

bool holdsTranscript(const DailyNoteDocument& document, const Uuid& transcriptID) {
    return std::any_of(document.entries.begin(), document.entries.end(),
                       [&](const DailyNoteEntry& entry) { return entry.transcriptID == transcriptID; });
}

// Searches only staged versions. These may hold a transcript that the published list does not show
// yet.
std::optional<DailyNoteDocument> stagedDocumentContaining(const DailyNotesStoreState& state, const Uuid& transcriptID) {
    for (const auto& [day, staged] : state.staged)
        if (holdsTranscript(staged.document, transcriptID)) return staged.document;
    return std::nullopt;
}

std::optional<DailyNoteDocument> documentContaining(const DailyNotesStoreState& state, const Uuid& transcriptID) {
    if (auto staged = stagedDocumentContaining(state, transcriptID)) return staged;
    for (const auto& document : state.documents.value())
        if (holdsTranscript(document, transcriptID)) return document;
    return std::nullopt;
}

void publish(DailyNotesStoreState& state, const DailyNoteDocument& document) {
    // The transcripts of a written version count as processed.
    for (const auto& entry : document.entries) state.processedTranscriptIDs.insert(entry.transcriptID);
    Documents documents = state.documents.value();
    const auto same = std::find_if(documents.begin(), documents.end(),
                                   [&](const DailyNoteDocument& candidate) { return candidate.id == document.id; });
    // An existing day is replaced where it stands without resorting. Only a new day leads to a
    // sort.
    if (same != documents.end()) {
        *same = document;
    } else {
        documents.push_back(document);
        DailyNoteDocument::sort(documents);
    }
    state.documents.set(std::move(documents));
}

// Records the version as the newest one handed to the writer and returns its revision.
std::int64_t stage(DailyNotesStoreState& state, const DailyNoteDocument& document) {
    // operator[] starts an unseen day at 0, so its first revision is 1. That is above the writer's
    // 0 for days never written.
    const std::int64_t revision = ++state.issuedRevisions[document.id];
    // Replaces any older staged version of the day.
    state.staged.insert_or_assign(document.id, DailyNotesStoreState::Staged{document, revision});
    return revision;
}

// Hands a staged version to the writer and publishes it once written.
Task<DailyNoteDocument> handOff(StatePtr state, DailyNoteDocument document, std::int64_t revision) {
    std::exception_ptr failure;
    bool written = false;
    try {
        auto file = dayFileURL(state->directoryURL, document.id);
        DailyNoteSnapshot snapshot{DailyNoteSnapshot::currentSchemaVersion, document};
        std::string day = document.id;
        auto write = state->writer->write(std::move(snapshot), std::move(file), std::move(day), revision);
        written = co_await std::move(write);
    } catch (...) {
        failure = std::current_exception();
    }
    // Published only when this revision was written. A false result means a revision at least as
    // new was written, and that write publishes its own version.
    if (!failure && written) publish(*state, document);
    // Unstaged only if no newer version was staged meanwhile, so a newer one stays visible to
    // currentDocument. A failed version is unstaged as well, and the next change then builds on
    // the published version.
    if (const auto staged = state->staged.find(document.id);
        staged != state->staged.end() && staged->second.revision == revision) {
        state->staged.erase(staged);
    }
    if (failure) std::rethrow_exception(failure);
    // Returns the version handed over even when the writer skipped it as outdated.
    co_return document;
}

Task<DailyNoteDocument> persist(StatePtr state, DailyNoteDocument document) {
    // Staging happens before the first suspension, so a change that starts right after this call
    // already sees this version.
    const auto revision = stage(*state, document);
    auto handedOff = handOff(state, std::move(document), revision);
    co_return co_await std::move(handedOff);
}

// The append's own task: it ends the in-flight record itself, so a caller that stops waiting
// neither stops the write nor leaves the record behind.
Task<DailyNoteDocument> persistAppend(StatePtr state, DailyNoteDocument document, std::int64_t revision,
                                      Uuid transcriptID) {
    std::exception_ptr failure;
    try {
        auto handedOff = handOff(state, std::move(document), revision);
        document = co_await std::move(handedOff);
        // Marked only after a successful hand-off. A failed append leaves the transcript free to
        // try again.
        state->processedTranscriptIDs.insert(transcriptID);
    } catch (...) {
        failure = std::current_exception();
    }
    // Erased on both success and failure, so a later call with the same transcript can start a new
    // append.
    state->appendsInFlight.erase(transcriptID);
    if (failure) std::rethrow_exception(failure);
    co_return document;
}

Task<DailyNoteDocument> appendEntry(StatePtr state, std::string text, Date createdAt, Uuid transcriptID) {
    state->thread.check();
    const std::string normalised(WhiteSpaceText::trimmed(NoteText::normalisedLineBreaks(text)));
    if (normalised.empty()) throw DailyNotesStoreError::emptyTranscript();
    // A processed transcript returns the document that holds it. If no document holds it any
    // longer, the append goes on as new.
    if (state->processedTranscriptIDs.contains(transcriptID)) {
        if (auto document = documentContaining(*state, transcriptID)) co_return std::move(*document);
    }
    // Joins the running append through the same handle. Both callers get the same document or the
    // same exception.
    if (const auto running = state->appendsInFlight.find(transcriptID); running != state->appendsInFlight.end()) {
        const TaskHandle<DailyNoteDocument> task = running->second;
        co_return co_await task;
    }
    // Throws invalid_argument for a moment that names no day, before anything is staged.
    const std::string day = DailyNotesStore::dayIdentifier(createdAt, state->calendar);
    if (state->unreadableDayIDs.contains(day)) throw DailyNotesStoreError::unreadableExistingFile();
    // A staged version that already holds the transcript is handed off again and returned, instead
    // of a second entry being added.
    if (auto staged = stagedDocumentContaining(*state, transcriptID)) {
        auto persisted = persist(state, std::move(*staged));
        auto document = co_await std::move(persisted);
        state->processedTranscriptIDs.insert(transcriptID);
        co_return document;
    }
    // Builds on the staged version, else the published one, else a new day dated at the calendar's
    // start of that day.
    DailyNoteDocument document = currentDocument(*state, day).value_or(
        DailyNoteDocument{day, state->calendar.startOfDay(createdAt), std::nullopt, {}});
    document.entries.push_back({Uuid::random(), createdAt, normalised, transcriptID});
    // Sorted because a dictation may be older than entries already in the day.
    DailyNoteEntry::sort(document.entries);
    // Staged before the task starts, so that an append running in between builds on this one.
    const auto revision = stage(*state, document);
    // Spawned rather than awaited directly, so the write goes on when this coroutine is dropped.
    // The record lets later calls for the transcript join it.
    const TaskHandle<DailyNoteDocument> task =
        spawn(state->executor, persistAppend(state, std::move(document), revision, transcriptID));
    state->appendsInFlight.insert_or_assign(transcriptID, task);
    co_return co_await task;
}

// Whether the edit changes the title; throws nothing.
bool applyTitle(DailyNoteDocument& document, const std::string& title) {
    // The title is cut to one line first. A blank result removes the title.
    std::string oneLine = NoteText::singleLine(title);
    if (NoteText::isBlank(oneLine)) {
        if (!document.title) return false;
        document.title.reset();
        return true;
    }
    // An unchanged title reports no change, so no write follows.
    if (document.title == oneLine) return false;
    document.title = std::move(oneLine);
    return true;
}

bool applyEntryText(DailyNoteDocument& document, const Uuid& id, const std::string& text) {
    const auto entry = std::find_if(document.entries.begin(), document.entries.end(),
                                    [&](const DailyNoteEntry& candidate) { return candidate.id == id; });
    if (entry == document.entries.end()) throw DailyNotesStoreError::unknownEntry();
    // Unlike appended text, edited text only gets its line breaks normalised and is not trimmed.
    // Only a blank result is refused.
    std::string normalised = NoteText::normalisedLineBreaks(text);
    // Throwing here leaves the stored document untouched, since the edit works on a copy.
    if (NoteText::isBlank(normalised)) throw DailyNotesStoreError::emptyEntry();
    if (entry->text == normalised) return false;
    entry->text = std::move(normalised);
    return true;
}

Task<DailyNoteDocument> applyEdit(StatePtr state, DailyNoteEdit edit, std::string day) {
    state->thread.check();
    // Refused before any lookup, so an unreadable file is never rewritten by an edit.
    if (state->unreadableDayIDs.contains(day)) throw DailyNotesStoreError::unreadableExistingFile();
    const auto current = currentDocument(*state, day);
    if (!current) throw DailyNotesStoreError::unknownDay();
    DailyNoteDocument edited = *current;
    // changed accumulates the result of every edit made to the copy.
    bool changed = edit.title && applyTitle(edited, *edit.title);
    // The call comes before the || so that every entry text is applied and checked, even after an
    // earlier change.
    for (const auto& [id, text] : edit.entryTexts) changed = applyEntryText(edited, id, text) || changed;
    // An edit that changes nothing writes nothing and returns the current, possibly staged,
    // version.
    if (!changed) co_return *current;
    auto persisted = persist(state, std::move(edited));
    co_return co_await std::move(persisted);
}

}  // namespace

// Errors compare equal by kind alone; the message is only for display.
DailyNotesStoreError DailyNotesStoreError::unreadableExistingFile() {
    return {Kind::unreadableExistingFile, "Existing daily notes could not be read, so Vellora left them untouched."};
}
DailyNotesStoreError DailyNotesStoreError::emptyTranscript() {
    return {Kind::emptyTranscript, "An empty transcript cannot be added to daily notes."};
}
DailyNotesStoreError DailyNotesStoreError::unknownDay() {
    return {Kind::unknownDay, "That day is no longer in daily notes."};
}
DailyNotesStoreError DailyNotesStoreError::unknownEntry() {
    return {Kind::unknownEntry, "That note is no longer in this day."};
}
DailyNotesStoreError DailyNotesStoreError::emptyEntry() { return {Kind::emptyEntry, "A note cannot be left empty."}; }

DailyNotesStore::DailyNotesStore(platform::runtime::MainExecutor& executor,
                                 std::optional<std::filesystem::path> directoryURL,
                                 platform::foundation::Calendar calendar, std::shared_ptr<DailyNoteWriter> writer)
    : state_(std::make_shared<DailyNotesStoreState>(
          executor, directoryURL ? std::move(*directoryURL) : ApplicationSupportStorage::directoryURL() / "daily-notes",
          std::move(calendar), std::move(writer))) {
    // Reads the folder synchronously, so the documents are published before the constructor
    // returns.
    load(*state_);
}

platform::runtime::Published<DailyNotesStore::Documents>& DailyNotesStore::documents() { return state_->documents; }

// Sees only published days, not staged ones.
std::optional<DailyNoteDocument> DailyNotesStore::document(std::string_view day) const {
    return publishedDocument(*state_, day);
}

const std::filesystem::path& DailyNotesStore::directoryURL() const { return state_->directoryURL; }

Task<DailyNoteDocument> DailyNotesStore::append(std::string text, Date createdAt, Uuid transcriptID) {
    return appendEntry(state_, std::move(text), createdAt, transcriptID);
}

Task<DailyNoteDocument> DailyNotesStore::apply(DailyNoteEdit edit, std::string day) {
    return applyEdit(state_, std::move(edit), std::move(day));
}

std::string DailyNotesStore::dayIdentifier(Date date, const platform::foundation::Calendar& calendar) {
    const auto components = calendar.dayComponents(date);
    if (!components) throw std::invalid_argument("The dictation has no valid time, so it cannot be added to daily notes.");
    // 48 bytes fit the widest text the three fields can print, so snprintf never truncates. The
    // year is zero-padded to at least four digits.
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02d", static_cast<long long>(components->year), components->month,
                  components->day);
    return text;
}

// Gives the same path the writer uses and throws the same invalid_argument for "." or ".." parts.
std::filesystem::path DailyNotesStore::fileURL(std::string_view day) const {
    return dayFileURL(state_->directoryURL, day);
}

}  // namespace quenly
