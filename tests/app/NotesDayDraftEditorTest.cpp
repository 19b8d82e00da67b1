/*
 * Tests NotesDayDraftEditor against the real daily-notes store in NotesFixture. A session begins
 * on a day document, setText and setTitle record drafts, and after debounceSeconds without edits
 * the editor writes only what differs from the stored day. It reports idle, saving, saved or
 * failed through status() and a subscription. The fixture's executor is manual, so settle()
 * advances past the debounce and pumps until saving ends. The fixture's holding and failing flags
 * let tests pause or fail the file write to check joined flushes, retries and session tokens.
 */
#include "app/NotesDayDraftEditor.hpp"

#include "tests/app/NotesFixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace quenly;
using namespace quenly::testing;
using platform::runtime::spawn;
using platform::runtime::TaskHandle;

namespace {

// 09:00 UTC falls on 2025-03-07 in the fixture's fixed +1 h zone, which matches the id checked as
// today.
const Date morning = utc(2025, 3, 7, 9);
const std::string today = "2025-03-07";
const NotesSaveStatus idle = NotesSaveStatus::idle();
const NotesSaveStatus saving = NotesSaveStatus::saving();
const NotesSaveStatus saved = NotesSaveStatus::saved();

std::vector<std::string> texts(const DailyNoteDocument& document) {
    std::vector<std::string> result;
    for (const auto& entry : document.entries) result.push_back(entry.text);
    return result;
}

}  // namespace

class NotesDayDraftEditorTest : public ::testing::Test {
public:
    NotesDayDraftEditorTest() {
        // Seeding resets the fixture's write counters, so each test counts only its own writes.
        // The status subscription is kept in statusObservation.
        day = notes.seed(morning, {"Buy milk", "Call Anna"});
        statusObservation = editor->subscribeStatus([this](const NotesSaveStatus& s) { statuses.push_back(s); });
    }

    const DailyNoteEntry& first() const { return day.entries[0]; }
    const DailyNoteEntry& second() const { return day.entries[1]; }

    // Spawns the flush on the fixture's executor; finish() then pumps that executor until the task
    // ends.
    TaskHandle<bool> startFlush() { return spawn(notes.executor, editor->flush(notes.store)); }
    bool finish(const TaskHandle<bool>& flush) {
        notes.executor.runUntil([&] { return flush.isFinished(); });
        return flush.result();
    }
    bool flushNow() { return finish(startFlush()); }
    // The debounce runs out and its save ends.
    void settle() {
        notes.executor.advance(NotesDayDraftEditor::debounceSeconds);
        // When nothing needs writing the status never reads saving, so this returns at once.
        notes.executor.runUntil([&] { return editor->status() != saving; });
    }
    void type(const std::string& text, const DailyNoteEntry& entry) { editor->setText(text, entry, notes.store); }
    void title(const std::string& text) { editor->setTitle(text, notes.store); }
    // A session of its own gives the day this title.
    void titleStoredAs(const std::string& stored) {
        editor->begin(day);
        title(stored);
        settle();
        notes.writes = 0;
        day = notes.stored(today);
        editor->end();
    }
    static DailyNoteEntry missingEntry() {
        // Random ids give an entry that belongs to no seeded day.
        return DailyNoteEntry{platform::foundation::Uuid::random(), morning, "gone", platform::foundation::Uuid::random()};
    }

    NotesFixture notes;
    // The editor is held by shared_ptr so a test can check that pending work does not keep it
    // alive.
    std::shared_ptr<NotesDayDraftEditor> editor = NotesDayDraftEditor::create(notes.executor);
    DailyNoteDocument day;
    std::vector<NotesSaveStatus> statuses;
    platform::runtime::Subscription statusObservation;
};

TEST_F(NotesDayDraftEditorTest, FlushWithoutASessionIsIdleAndTrue) {
    EXPECT_TRUE(flushNow());
    EXPECT_EQ(editor->status(), idle);
    EXPECT_EQ(notes.writes, 0);
}

// One scenario: the edits to apply, then the status, the write count, the stored title and the
// stored entry texts expected once the wait has run out.
struct DraftCase {
    std::string name;
    std::function<void(NotesDayDraftEditorTest&)> edit;
    NotesSaveStatus status;
    int writes;
    std::optional<std::string> title;
    std::vector<std::string> texts;
};

// Each case begins a session on the seeded day, makes its edits and lets the 0.7 s wait run out.
class NotesDayDraftEditorScenarioTest : public NotesDayDraftEditorTest,
                                        public ::testing::WithParamInterface<DraftCase> {};

TEST_P(NotesDayDraftEditorScenarioTest, WritesWhatDiffersFromTheStoredDay) {
    const DraftCase& c = GetParam();
    editor->begin(day);
    c.edit(*this);
    settle();
    EXPECT_EQ(editor->status(), c.status);
    EXPECT_EQ(notes.writes, c.writes);
    const auto stored = notes.stored(today);
    EXPECT_EQ(stored.title, c.title);
    EXPECT_EQ(texts(stored), c.texts);
    // When a write happened, the file on disk must be exactly the encoding of the document the
    // store reads back.
    if (c.writes > 0) {
        EXPECT_EQ(notes.fileBytes(today), (DailyNoteSnapshot{2, stored}.encoded()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Drafts, NotesDayDraftEditorScenarioTest,
    ::testing::Values(
        DraftCase{"EntryText", [](NotesDayDraftEditorTest& t) { t.type("Buy oat milk", t.first()); }, saved, 1, std::nullopt,
                  {"Buy oat milk", "Call Anna"}},
        DraftCase{"TitleAndEntryInOneWrite",
                  [](NotesDayDraftEditorTest& t) {
                      t.title("Groceries");
                      t.type("Call Anna\ntonight", t.second());
                  },
                  saved, 1, "Groceries", {"Buy milk", "Call Anna\ntonight"}},
        DraftCase{"TitleEqualToTheStoredOneAfterLineBreaks",
                  [](NotesDayDraftEditorTest& t) {
                      t.titleStoredAs("Plan A");
                      t.editor->begin(t.day);
                      // The \r\n, \n and \r forms each match the stored space, so none of these
                      // titles counts as a change.
                      t.title("Plan\r\nA");
                      t.title("Plan\nA");
                      t.title("Plan\rA");
                  },
                  idle, 0, "Plan A", {"Buy milk", "Call Anna"}},
        DraftCase{"BlankTitleClearsAStoredTitle",
                  [](NotesDayDraftEditorTest& t) {
                      t.titleStoredAs("Plan");
                      t.editor->begin(t.day);
                      // A title of only spaces and line breaks counts as no title; it differs from
                      // the stored one and clears it.
                      t.title(" \n\r\n ");
                  },
                  saved, 1, std::nullopt, {"Buy milk", "Call Anna"}},
        DraftCase{"BlankTitleWithoutAStoredTitleWritesNothing", [](NotesDayDraftEditorTest& t) { t.title("   "); }, idle, 0,
                  std::nullopt, {"Buy milk", "Call Anna"}},
        DraftCase{"TrailingSpaceMakesATitleDiffer",
                  [](NotesDayDraftEditorTest& t) {
                      t.titleStoredAs("Plan");
                      t.editor->begin(t.day);
                      // A trailing space is kept, so this title differs and is stored with the
                      // space.
                      t.title("Plan ");
                  },
                  saved, 1, "Plan ", {"Buy milk", "Call Anna"}},
        DraftCase{"SameTextAfterLineBreaksWritesNothing",
                  [](NotesDayDraftEditorTest& t) {
                      // Stores "Buy\nmilk" first, then opens a new session on the reloaded day, so
                      // the \r\n draft is compared with stored text.
                      t.type("Buy\nmilk", t.first());
                      t.settle();
                      t.notes.writes = 0;
                      t.editor->end();
                      t.day = t.notes.stored(today);
                      t.editor->begin(t.day);
                      t.type("Buy\r\nmilk", t.first());
                  },
                  idle, 0, std::nullopt, {"Buy\nmilk", "Call Anna"}},
        DraftCase{"DraftOfAnEntryNoLongerInTheDayIsLeftOut",
                  [](NotesDayDraftEditorTest& t) {
                      // A draft for an unknown entry is dropped, while the other entry's draft is
                      // still written.
                      t.type("ghost", t.missingEntry());
                      t.type("Call Anna at six", t.second());
                  },
                  saved, 1, std::nullopt, {"Buy milk", "Call Anna at six"}},
        DraftCase{"EmptiedEntryFailsTheWholeEdit",
                  [](NotesDayDraftEditorTest& t) {
                      t.title("Groceries");
                      // An empty entry refuses the whole pass, title included, and nothing is
                      // written.
                      t.type("", t.first());
                  },
                  NotesSaveStatus::failed("A note cannot be left empty."), 0, std::nullopt,
                  {"Buy milk", "Call Anna"}}),
    [](const ::testing::TestParamInfo<DraftCase>& info) { return info.param.name; });

TEST_F(NotesDayDraftEditorTest, OnlyTheLastOfABurstOfKeystrokesIsWritten) {
    editor->begin(day);
    statuses.clear();
    std::string text = "Buy";
    // Each of the 100 keystrokes comes 0.1 s after the last, before the wait runs out, so nothing
    // is written until settle. The statuses then show just one saving and one saved.
    for (int i = 0; i < 100; ++i) {
        text += " x";
        type(text, first());
        notes.executor.advance(0.1);
    }
    EXPECT_EQ(notes.writes, 0);
    settle();
    EXPECT_EQ(notes.writes, 1);
    EXPECT_EQ(notes.stored(today).entries[0].text, text);
    EXPECT_EQ(statuses, (std::vector<NotesSaveStatus>{saving, saved}));
}

TEST_F(NotesDayDraftEditorTest, AnEmptiedEntryKeepsFailingUntilItHasTextAgain) {
    editor->begin(day);
    type("", first());
    settle();
    const auto refused = NotesSaveStatus::failed("A note cannot be left empty.");
    EXPECT_EQ(editor->status(), refused);
    // A title edit does not clear the refusal while the entry is still empty; the empty draft is
    // kept.
    title("Groceries");
    settle();
    EXPECT_EQ(editor->status(), refused);
    EXPECT_EQ(editor->entryText(first()), "");
    type("Buy bread", first());
    settle();
    // Once the entry has text again, the kept title and entry go out together in a single write.
    EXPECT_EQ(editor->status(), saved);
    EXPECT_EQ(notes.writes, 1);
    EXPECT_EQ(notes.stored(today).title, "Groceries");
    EXPECT_EQ(notes.stored(today).entries[0].text, "Buy bread");
}

TEST_F(NotesDayDraftEditorTest, AFailedWriteKeepsTheDraftsAndARetryWritesThem) {
    editor->begin(day);
    // failing makes the fixture's write throw, and the thrown message becomes the failed status
    // text.
    notes.failing = true;
    type("Buy oat milk", first());
    settle();
    EXPECT_EQ(editor->status(), NotesSaveStatus::failed("The disk is full."));
    EXPECT_EQ(editor->entryText(first()), "Buy oat milk");
    notes.failing = false;
    // A manual flush retries the kept drafts.
    EXPECT_TRUE(flushNow());
    EXPECT_EQ(editor->status(), saved);
    EXPECT_EQ(notes.stored(today).entries[0].text, "Buy oat milk");
    EXPECT_EQ(editor->entryText(notes.stored(today).entries[0]), "Buy oat milk");
}

TEST_F(NotesDayDraftEditorTest, FlushesDuringASaveJoinIt) {
    editor->begin(day);
    notes.holding = true;
    type("Buy oat milk", first());
    const auto one = startFlush();
    // The second flush starts while the first write is held. Both return true and only one write
    // starts.
    notes.awaitWritesStarted(1);
    const auto two = startFlush();
    notes.executor.runUntilIdle();
    notes.holding = false;
    notes.releaseOne();
    EXPECT_TRUE(finish(one));
    EXPECT_TRUE(finish(two));
    EXPECT_EQ(notes.started, 1);
}

TEST_F(NotesDayDraftEditorTest, TypingDuringAWriteWritesAgainBeforeSaved) {
    editor->begin(day);
    notes.holding = true;
    type("Buy oat milk", first());
    notes.executor.advance(NotesDayDraftEditor::debounceSeconds);
    notes.awaitWritesStarted(1);
    // Typing while the first write is held leads to a second write. The only status seen after
    // release is saved, with no saved between the two writes.
    type("Buy oat milk and eggs", first());
    statuses.clear();
    notes.holding = false;
    notes.releaseOne();
    notes.executor.runUntil([&] { return editor->status() != saving; });
    EXPECT_EQ(editor->status(), saved);
    EXPECT_EQ(notes.writes, 2);
    EXPECT_EQ(statuses, std::vector<NotesSaveStatus>{saved});
    EXPECT_EQ(notes.stored(today).entries[0].text, "Buy oat milk and eggs");
}

TEST_F(NotesDayDraftEditorTest, ASaveThatOutlivesItsSessionLeavesTheNextOneAlone) {
    editor->begin(day);
    notes.holding = true;
    type("Buy oat milk", first());
    const auto old = startFlush();
    notes.awaitWritesStarted(1);
    // A new begin arrives while the old flush's write is held. The old flush then returns false
    // and leaves the new session's status and draft untouched.
    editor->begin(day);
    type("Call Anna now", second());
    const auto newer = editor->status();
    notes.holding = false;
    notes.releaseOne();
    EXPECT_FALSE(finish(old));
    EXPECT_EQ(editor->status(), newer);
    EXPECT_EQ(editor->entryText(second()), "Call Anna now");
    settle();
    EXPECT_EQ(editor->status(), saved);
}

TEST_F(NotesDayDraftEditorTest, BeginCancelsThePendingWaitAndDropsTheDrafts) {
    editor->begin(day);
    type("Buy oat milk", first());
    // A second begin cancels the waiting debounce and drops the drafts. Nothing is written and the
    // entry shows its stored text.
    editor->begin(day);
    notes.executor.advance(5);
    notes.executor.runUntilIdle();
    EXPECT_EQ(notes.started, 0);
    EXPECT_EQ(editor->entryText(first()), "Buy milk");
    EXPECT_EQ(editor->status(), idle);
}

TEST_F(NotesDayDraftEditorTest, TokensCountUpAcrossEnds) {
    // Tokens keep rising across sessions: end() clears the token and day id, but the next begin
    // gets 2, not 1.
    EXPECT_EQ(editor->begin(day), NotesSessionToken{1});
    editor->end();
    EXPECT_EQ(editor->token(), std::nullopt);
    EXPECT_EQ(editor->dayID(), std::nullopt);
    EXPECT_EQ(editor->begin(day), NotesSessionToken{2});
    EXPECT_EQ(editor->token(), NotesSessionToken{2});
    EXPECT_EQ(editor->dayID(), today);
}

TEST_F(NotesDayDraftEditorTest, ADayNoLongerInTheStoreEndsThePassIdle) {
    DailyNoteDocument gone = day;
    // An id with no stored day: the save pass finds nothing and ends idle without writing.
    gone.id = "2031-01-01";
    editor->begin(gone);
    type("Buy oat milk", first());
    settle();
    EXPECT_EQ(editor->status(), idle);
    EXPECT_EQ(notes.writes, 0);
}

TEST_F(NotesDayDraftEditorTest, GenerationMovesWithEveryEdit) {
    editor->begin(day);
    const auto before = editor->generation();
    type("a", first());
    type("a", first());  // the same draft again is no edit
    title("b");
    // The repeated text counts once and the title once, so the generation moves by two.
    EXPECT_EQ(editor->generation(), before + 2);
}

TEST_F(NotesDayDraftEditorTest, APendingWaitDoesNotKeepTheEditorAlive) {
    std::weak_ptr<NotesDayDraftEditor> weak = editor;
    editor->begin(day);
    type("Buy oat milk", first());
    // Dropping the subscription as well leaves the editor's last strong reference in editor.
    // reset() then frees it even though a debounce wait is pending.
    statusObservation = {};
    editor.reset();
    EXPECT_TRUE(weak.expired());
    notes.executor.advance(1);
    notes.executor.runUntilIdle();
    EXPECT_EQ(notes.started, 0);
}
