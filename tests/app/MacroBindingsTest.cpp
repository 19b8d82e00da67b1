/*
 * Checks the macro binding model: action and modifier naming, the physical key table, shortcut
 * display text, JSON encoding and decoding of stored lists, validation of decoded lists, and the
 * edits add, setShortcut, setAction and remove. Test lists start from factoryDefaults, which holds
 * three factory bindings on the globe modifier, and the helpers append user macros after them.
 * Edits and validation report problems by throwing MacroBindingIssue, and tests compare the thrown
 * issue with one built by the matching factory function. Several row tables are built so that
 * exactly one check fails, which pins down which issue wins.
 */
#include "app/MacroBindings.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

using namespace quenly;

namespace quenly {
// Lets gtest print an issue by its message when a comparison of issues fails.
void PrintTo(const MacroBindingIssue& issue, std::ostream* os) { *os << issue.message(); }
}  // namespace quenly

namespace {

// Short names for the modifier flags. globe is the function modifier, which names() shows as Right
// Ctrl and glyphs() leaves out.
constexpr auto globe = MacroModifiers::function;
constexpr auto control = MacroModifiers::control;
constexpr auto option = MacroModifiers::option;
constexpr auto shift = MacroModifiers::shift;
constexpr auto command = MacroModifiers::command;

// Builds a binding whose id is not a factory id.
MacroBinding userBinding(std::string id, GlobeChordAction action, MacroShortcut shortcut) {
    return MacroBinding{std::move(id), action, shortcut};
}

// The factory defaults followed by `count` user macros on Globe plus F1, F2, ... and digits.
MacroBindings withUserMacros(std::size_t count) {
    // Appends until the list holds 3 + count items, taking key codes in table order with the
    // command modifier so none collides with the globe factory shortcuts. For example, count 61
    // gives 64 items, which still decodes, while 62 gives 65, which does not. count must not
    // exceed the 103 table entries.
    MacroBindings bindings = MacroBindings::factoryDefaults();
    const auto& keys = MacroPhysicalKey::all();
    for (std::size_t index = 0; bindings.items.size() < 3 + count; ++index)
        bindings.items.push_back(userBinding("user." + std::to_string(index), GlobeChordAction::toggleDictation,
                                             {keys[index].keyCode, command}));
    return bindings;
}

// Returns the MacroBindingIssue the edit throws. If nothing is thrown, it records a test failure
// and returns bindingNotFound so the caller still has a value to compare. Other exception types
// are not caught.
MacroBindingIssue thrownBy(const std::function<void()>& edit) {
    try {
        edit();
    } catch (const MacroBindingIssue& issue) {
        return issue;
    }
    ADD_FAILURE() << "no issue was thrown";
    return MacroBindingIssue::bindingNotFound();
}

}  // namespace

TEST(MacroBindingsTest, ActionsHaveTitlesRawValuesAndFactoryIdentifiers) {
    struct Row {
        GlobeChordAction action;
        const char* raw;
        const char* title;
        bool isFactory;
    };
    // Rows follow allCases order, which the loop checks by index. Only toggleDictation is not a
    // factory action, yet factoryBindingID still derives a factory. id from its raw value.
    const Row rows[] = {
        {GlobeChordAction::copyLastTranscript, "copyLastTranscript", "Copy last transcription", true},
        {GlobeChordAction::insertLastTranscript, "insertLastTranscript", "Insert last transcription", true},
        {GlobeChordAction::startDailyNote, "startDailyNote", "Start a daily note", true},
        {GlobeChordAction::toggleDictation, "toggleDictation", "Start or stop dictation", false},
    };
    ASSERT_EQ(allCases<GlobeChordAction>().size(), std::size(rows));
    for (std::size_t index = 0; index < std::size(rows); ++index) {
        const auto& row = rows[index];
        EXPECT_EQ(allCases<GlobeChordAction>()[index], row.action);
        EXPECT_EQ(rawValue(row.action), row.raw);
        EXPECT_EQ(fromRawValue<GlobeChordAction>(row.raw), row.action);
        EXPECT_EQ(title(row.action), row.title);
        EXPECT_EQ(factoryBindingID(row.action), std::string("factory.") + row.raw);
        EXPECT_EQ(isFactoryAction(row.action), row.isFactory);
    }
}

TEST(MacroBindingsTest, ModifierNamesAndGlyphsFollowTableOrder) {
    struct Row {
        MacroModifiers modifiers;
        std::vector<std::string> names;
        std::string glyphs;
    };
    // names() lists flags in the fixed order globe, control, option, shift, command, whatever
    // order they were combined in: option | globe gives Right Ctrl then Alt. glyphs() joins the
    // same order with + but omits the globe.
    const Row rows[] = {
        {{}, {}, ""},
        {globe, {"Right Ctrl"}, ""},
        {command | shift, {"Shift", "Super"}, "Shift+Super"},
        {globe | control | option | shift | command, {"Right Ctrl", "Ctrl", "Alt", "Shift", "Super"},
         "Ctrl+Alt+Shift+Super"},
        {option | globe, {"Right Ctrl", "Alt"}, "Alt"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.modifiers.names(), row.names);
        EXPECT_EQ(row.modifiers.glyphs(), row.glyphs);
    }
}

TEST(MacroBindingsTest, PhysicalKeyTableHoldsTheHundredAndThreeKeys) {
    const auto& keys = MacroPhysicalKey::all();
    // The 103 entries split as 50 character, 5 editing, 19 keypad, 9 navigation and 20 function
    // keys. Each key code appears once, and lookup by code returns the entry of that name.
    ASSERT_EQ(keys.size(), 103u);
    std::map<MacroPhysicalKey::Kind, int> perKind;
    std::set<std::uint16_t> codes;
    for (const auto& key : keys) {
        ++perKind[key.kind];
        EXPECT_TRUE(codes.insert(key.keyCode).second) << key.keyCode;
        EXPECT_EQ(MacroPhysicalKey::lookup(key.keyCode)->name, key.name);
    }
    EXPECT_EQ(perKind[MacroPhysicalKey::Kind::character], 50);
    EXPECT_EQ(perKind[MacroPhysicalKey::Kind::editing], 5);
    EXPECT_EQ(perKind[MacroPhysicalKey::Kind::keypad], 19);
    EXPECT_EQ(perKind[MacroPhysicalKey::Kind::navigation], 9);
    EXPECT_EQ(perKind[MacroPhysicalKey::Kind::functionKey], 20);
    // These spot checks fix the table order that withUserMacros relies on when it takes keys by
    // index.
    EXPECT_EQ(keys.front().name, "A");
    EXPECT_EQ(keys[25].name, "M");
    EXPECT_EQ(keys[26].name, "0");

    struct Row {
        std::uint16_t code;
        const char* name;
        MacroPhysicalKey::Kind kind;
    };
    const Row samples[] = {
        {42, "\\", MacroPhysicalKey::Kind::character},   {50, "`", MacroPhysicalKey::Kind::character},
        {10, "§", MacroPhysicalKey::Kind::character},    {93, "¥", MacroPhysicalKey::Kind::character},
        {117, "Forward Delete", MacroPhysicalKey::Kind::editing}, {95, "Keypad ,", MacroPhysicalKey::Kind::keypad},
        {76, "Enter", MacroPhysicalKey::Kind::keypad},   {114, "Help", MacroPhysicalKey::Kind::navigation},
        {64, "F17", MacroPhysicalKey::Kind::functionKey}, {90, "F20", MacroPhysicalKey::Kind::functionKey},
    };
    for (const auto& sample : samples) {
        const auto entry = MacroPhysicalKey::lookup(sample.code);
        ASSERT_TRUE(entry) << sample.code;
        EXPECT_EQ(entry->name, sample.name);
        EXPECT_EQ(entry->kind, sample.kind);
    }
    // Codes outside the table return no entry. This includes 53 and 57, which later tests use for
    // the reserved and unsupported cases.
    for (const std::uint16_t absent : {53, 57, 63, 127, 128, 200, 65535})
        EXPECT_FALSE(MacroPhysicalKey::lookup(absent)) << absent;
}

TEST(MacroBindingsTest, ShortcutNamesKeycapsAndLegacyKeys) {
    struct Row {
        MacroShortcut shortcut;
        std::string keyName;
        std::vector<std::string> keycaps;
        std::string displayName;
        std::optional<MacroShortcutKey> legacyKey;
    };
    // keyName falls back to Key plus the code when lookup fails, as with 200. The globe gets its
    // own keycap, while other modifiers share one keycap built from glyphs. A legacyKey exists
    // only for a letter on the globe alone: K and C here, but not the digit 1 and not globe plus
    // Shift.
    const Row rows[] = {
        {{8, globe}, "C", {"Right Ctrl", "C"}, "Right Ctrl + C", MacroShortcutKey::c},
        {{40, shift | command}, "K", {"Shift+Super", "K"}, "Shift + Super + K", std::nullopt},
        {{40, globe}, "K", {"Right Ctrl", "K"}, "Right Ctrl + K", MacroShortcutKey::k},
        {{18, globe}, "1", {"Right Ctrl", "1"}, "Right Ctrl + 1", std::nullopt},
        {{8, globe | shift}, "C", {"Right Ctrl", "Shift", "C"}, "Right Ctrl + Shift + C", std::nullopt},
        {{49, {}}, "Space", {"Space"}, "Space", std::nullopt},
        {{200, control}, "Key 200", {"Ctrl", "Key 200"}, "Ctrl + Key 200", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.shortcut.keyName(), row.keyName);
        EXPECT_EQ(row.shortcut.keycaps(), row.keycaps);
        EXPECT_EQ(row.shortcut.displayName(), row.displayName);
        EXPECT_EQ(row.shortcut.legacyKey(), row.legacyKey);
    }
}

TEST(MacroBindingsTest, FactoryDefaultsEncodeAsStoredAndDecodeBack) {
    const auto& defaults = MacroBindings::factoryDefaults();
    ASSERT_EQ(defaults.items.size(), 3u);
    // Each binding is written as id, action, and a shortcut of keyCode and modifier names, with no
    // whitespace. A key field follows because every factory shortcut is a globe letter.
    EXPECT_EQ(defaults.encoded(),
              R"([{"id":"factory.copyLastTranscript","action":"copyLastTranscript","shortcut":{"keyCode":8,"modifiers":["function"]},"key":"c"},)"
              R"({"id":"factory.insertLastTranscript","action":"insertLastTranscript","shortcut":{"keyCode":9,"modifiers":["function"]},"key":"v"},)"
              R"({"id":"factory.startDailyNote","action":"startDailyNote","shortcut":{"keyCode":45,"modifiers":["function"]},"key":"n"}])");
    EXPECT_EQ(MacroBindings::decoded(defaults.encoded()), defaults);
    for (const auto& binding : defaults.items) EXPECT_TRUE(binding.isFactoryBinding());
}

TEST(MacroBindingsTest, EncodingWritesTheLegacyKeyOnlyForGlobeLetters) {
    MacroBindings bindings = MacroBindings::factoryDefaults();
    // Of the three extras, only b gets a key field, being a letter on the globe alone. a carries
    // other modifiers and c is a digit. Modifiers are written shift before command, matching the
    // fixed flag order.
    bindings.items.push_back(userBinding("a", GlobeChordAction::toggleDictation, {40, command | shift}));
    bindings.items.push_back(userBinding("b", GlobeChordAction::toggleDictation, {40, globe}));
    bindings.items.push_back(userBinding("c", GlobeChordAction::toggleDictation, {18, globe}));
    const std::string json = bindings.encoded();
    EXPECT_NE(json.find(R"({"id":"a","action":"toggleDictation","shortcut":{"keyCode":40,"modifiers":["shift","command"]}})"),
              std::string::npos);
    EXPECT_NE(json.find(R"({"id":"b","action":"toggleDictation","shortcut":{"keyCode":40,"modifiers":["function"]},"key":"k"})"),
              std::string::npos);
    EXPECT_NE(json.find(R"({"id":"c","action":"toggleDictation","shortcut":{"keyCode":18,"modifiers":["function"]}})"),
              std::string::npos);
    EXPECT_EQ(MacroBindings::decoded(json), bindings);
}

TEST(MacroBindingsTest, DecodingReadsLegacyRecordsAndModifierSets) {
    const std::string rest =
        R"({"id":"factory.insertLastTranscript","action":"insertLastTranscript","key":"v"},)"
        R"({"id":"factory.startDailyNote","action":"startDailyNote","shortcut":{"keyCode":45,"modifiers":["function"]}})";
    const auto legacy = MacroBindings::decoded(
        R"([{"id":"factory.copyLastTranscript","action":"copyLastTranscript","key":"c"},)" + rest + "]");
    // Records with only a key field decode to the globe shortcut of that letter, so this legacy
    // list equals the factory defaults.
    EXPECT_EQ(legacy, MacroBindings::factoryDefaults());

    // Repeated modifier names collapse to one flag, and names may come in any order. When a record
    // has both a shortcut and a key, the shortcut is used, so u3 gets key 40 with no modifiers
    // despite key q.
    const auto sets = MacroBindings::decoded(
        R"([{"id":"factory.copyLastTranscript","action":"copyLastTranscript","key":"c"},)" + rest +
        R"(,{"id":"u1","action":"toggleDictation","shortcut":{"keyCode":40,"modifiers":["shift","shift"]}})"
        R"(,{"id":"u2","action":"toggleDictation","shortcut":{"keyCode":40,"modifiers":["command","function","control"]}})"
        R"(,{"id":"u3","action":"toggleDictation","shortcut":{"keyCode":40,"modifiers":[]},"key":"q"}])");
    EXPECT_EQ(sets.items[3].shortcut.modifiers, shift);
    EXPECT_EQ(sets.items[4].shortcut.modifiers, command | globe | control);
    EXPECT_EQ(sets.items[5].shortcut, (MacroShortcut{40, {}}));
}

TEST(MacroBindingsTest, MalformedListsFailToDecodeAsAWhole) {
    const std::string factory =
        R"({"id":"factory.copyLastTranscript","action":"copyLastTranscript","key":"c"},)"
        R"({"id":"factory.insertLastTranscript","action":"insertLastTranscript","key":"v"},)"
        R"({"id":"factory.startDailyNote","action":"startDailyNote","key":"n"})";
    struct Row {
        const char* name;
        std::string json;
        std::string message;
    };
    const Row rows[] = {
        {"not JSON", "[{", ""},
        {"not an array", R"({"items":[]})", ""},
        {"unknown modifier", "[" + factory + R"(,{"id":"u","action":"toggleDictation","shortcut":{"keyCode":40,"modifiers":["fn"]}}])",
         "Unknown macro modifier fn"},
        {"unknown action", "[" + factory + R"(,{"id":"u","action":"paste","key":"k"}])", ""},
        {"neither shortcut nor key", "[" + factory + R"(,{"id":"u","action":"toggleDictation"}])", ""},
        {"unknown legacy key", "[" + factory + R"(,{"id":"u","action":"toggleDictation","key":"1"}])", ""},
        {"missing id", "[" + factory + R"(,{"action":"toggleDictation","key":"k"}])", ""},
        {"key code out of range", "[" + factory + R"(,{"id":"u","action":"toggleDictation","shortcut":{"keyCode":70000,"modifiers":[]}}])", ""},
        {"negative key code", "[" + factory + R"(,{"id":"u","action":"toggleDictation","shortcut":{"keyCode":-1,"modifiers":[]}}])", ""},
    };
    // Every malformed row must throw DecodingError rather than return a partial list. Only rows
    // with a message, here the unknown modifier, also check the error text. 70000 and -1 lie
    // outside the 16-bit key code.
    for (const auto& row : rows) {
        try {
            MacroBindings::decoded(row.json);
            ADD_FAILURE() << row.name << " decoded";
        } catch (const DecodingError& error) {
            if (!row.message.empty()) {
                EXPECT_EQ(std::string(error.what()), row.message) << row.name;
            }
        }
    }
}

TEST(MacroBindingsTest, ValidationRefusesStoredListsInOrder) {
    const auto withExtra = [](MacroBinding extra) {
        MacroBindings bindings = MacroBindings::factoryDefaults();
        bindings.items.push_back(std::move(extra));
        return bindings.encoded();
    };
    // A copy of the first factory binding moved to key 40, so only its id repeats. Validation
    // reports this as bindingNotFound, not as a shortcut clash.
    auto duplicateID = MacroBindings::factoryDefaults();
    duplicateID.items.push_back(duplicateID.items[0]);
    duplicateID.items.back().shortcut.keyCode = 40;
    auto missingFactory = MacroBindings::factoryDefaults();
    missingFactory.items.erase(missingFactory.items.begin() + 1);
    // Item 2 keeps its factory id but gets another action, while startDailyNote moves to a new
    // factory-prefixed id. The whole list is reported as bindingNotFound, not
    // protectedFactoryBinding.
    auto reassignedFactory = MacroBindings::factoryDefaults();
    reassignedFactory.items[2].action = GlobeChordAction::toggleDictation;
    reassignedFactory.items.push_back({"factory.startDailyNote2", GlobeChordAction::startDailyNote, {46, globe}});

    struct Row {
        const char* name;
        std::string json;
        MacroBindingIssue issue;
    };
    // An empty list reports bindingNotFound, the same issue as a list missing one factory binding.
    const Row rows[] = {
        {"empty", "[]", MacroBindingIssue::bindingNotFound()},
        {"65 macros", withUserMacros(62).encoded(), MacroBindingIssue::maximumReached()},
        {"duplicate id", duplicateID.encoded(), MacroBindingIssue::bindingNotFound()},
        {"escape", withExtra({"u", GlobeChordAction::toggleDictation, {53, command}}), MacroBindingIssue::escapeIsReserved()},
        {"caps lock", withExtra({"u", GlobeChordAction::toggleDictation, {57, command}}), MacroBindingIssue::unsupportedKey()},
        {"taken shortcut", withExtra({"u", GlobeChordAction::toggleDictation, {9, globe}}),
         MacroBindingIssue::shortcutInUse({9, globe}, GlobeChordAction::insertLastTranscript)},
        {"factory action moved", reassignedFactory.encoded(), MacroBindingIssue::bindingNotFound()},
        {"extra factory id", withExtra({"factory.extra", GlobeChordAction::toggleDictation, {40, globe}}),
         MacroBindingIssue::protectedFactoryBinding()},
        {"missing factory", missingFactory.encoded(), MacroBindingIssue::bindingNotFound()},
    };
    for (const auto& row : rows) {
        try {
            MacroBindings::decoded(row.json);
            ADD_FAILURE() << row.name << " decoded";
        } catch (const MacroBindingIssue& issue) {
            EXPECT_EQ(issue, row.issue) << row.name << ": " << issue.message();
        }
    }
    // 61 user macros plus the three factory bindings make 64, the largest list that decodes. The
    // 62-macro row above fails on maximumReached.
    EXPECT_EQ(MacroBindings::decoded(withUserMacros(61).encoded()).items.size(), 64u);
}

TEST(MacroBindingsTest, IssueMessagesAreTheUserFacingSentences) {
    struct Row {
        MacroBindingIssue issue;
        const char* message;
    };
    // shortcutInUse builds its sentence from the shortcut's displayName and the action's title in
    // lower case, so Copy last transcription becomes copy last transcription. what() returns the
    // same text as message().
    const Row rows[] = {
        {MacroBindingIssue::shortcutInUse({8, globe}, GlobeChordAction::copyLastTranscript),
         "Right Ctrl + C already runs copy last transcription."},
        {MacroBindingIssue::shortcutInUse({40, shift | command}, GlobeChordAction::toggleDictation),
         "Shift + Super + K already runs start or stop dictation."},
        {MacroBindingIssue::escapeIsReserved(), "Escape is kept for cancelling a recording, so a macro cannot use it."},
        {MacroBindingIssue::unsupportedKey(), "That key cannot be used in a macro. Try a letter, number, or function key."},
        {MacroBindingIssue::maximumReached(), "Vellora holds up to 64 macros. Remove one to add another."},
        {MacroBindingIssue::protectedFactoryBinding(),
         "Default macros can be changed or restored, but not removed or reassigned."},
        {MacroBindingIssue::bindingNotFound(), "That macro no longer exists."},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.issue.message(), row.message);
        EXPECT_STREQ(row.issue.what(), row.message);
    }
}

TEST(MacroBindingsTest, LookupAndAssignmentIssues) {
    const auto& defaults = MacroBindings::factoryDefaults();
    // binding() matches key code and modifiers exactly: adding Shift or dropping the globe finds
    // nothing.
    EXPECT_EQ(defaults.binding({8, globe})->id, "factory.copyLastTranscript");
    EXPECT_EQ(defaults.binding({8, globe | shift}), nullptr);
    EXPECT_EQ(defaults.binding({8, {}}), nullptr);

    struct Row {
        MacroShortcut shortcut;
        std::optional<std::string> id;
        std::optional<MacroBindingIssue> issue;
    };
    // The id passed to issue() names the binding being edited. The shortcut's own owner gets no
    // issue. No id, or another binding's id, gets shortcutInUse naming the owner's action. Escape
    // and keys outside the table fail whatever their modifiers.
    const Row rows[] = {
        {{8, globe}, "factory.copyLastTranscript", std::nullopt},
        {{8, globe}, std::nullopt, MacroBindingIssue::shortcutInUse({8, globe}, GlobeChordAction::copyLastTranscript)},
        {{8, globe}, "factory.startDailyNote", MacroBindingIssue::shortcutInUse({8, globe}, GlobeChordAction::copyLastTranscript)},
        {{53, {}}, std::nullopt, MacroBindingIssue::escapeIsReserved()},
        {{57, globe}, std::nullopt, MacroBindingIssue::unsupportedKey()},
        {{40, command}, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(defaults.issue(row.shortcut, row.id), row.issue);
}

TEST(MacroBindingsTest, AddChecksInOrder) {
    const MacroShortcut free{40, command | option};
    struct Row {
        const char* name;
        MacroBindings bindings;
        MacroShortcut shortcut;
        std::string id;
        MacroBindingIssue issue;
    };
    // Each row lets exactly one check fail, showing the order. A 64-item list refuses even Escape.
    // Below the limit, Escape comes next, then a key outside the table, then a taken shortcut, and
    // last an id already in the list.
    const Row rows[] = {
        {"full list, even for Escape", withUserMacros(61), {53, {}}, "new", MacroBindingIssue::maximumReached()},
        {"63 then Escape", withUserMacros(60), {53, {}}, "factory.copyLastTranscript", MacroBindingIssue::escapeIsReserved()},
        {"then the table", withUserMacros(60), {57, {}}, "factory.copyLastTranscript", MacroBindingIssue::unsupportedKey()},
        {"then the shortcut", withUserMacros(60), {8, globe}, "factory.copyLastTranscript",
         MacroBindingIssue::shortcutInUse({8, globe}, GlobeChordAction::copyLastTranscript)},
        {"then the id", withUserMacros(60), free, "factory.copyLastTranscript", MacroBindingIssue::bindingNotFound()},
    };
    // row is copied, so each add edits its own list. The comparison with before shows that a
    // refused add leaves the list unchanged.
    for (auto row : rows) {
        const auto before = row.bindings;
        EXPECT_EQ(thrownBy([&] { row.bindings.add(GlobeChordAction::toggleDictation, row.shortcut, row.id); }), row.issue)
            << row.name;
        EXPECT_EQ(row.bindings, before) << row.name;
    }

    // 60 user macros give 63 items, so one add succeeds and appends at the end. The next add would
    // make 65 and is refused.
    auto bindings = withUserMacros(60);
    const auto added = bindings.add(GlobeChordAction::startDailyNote, free, "new");
    EXPECT_EQ(added, (MacroBinding{"new", GlobeChordAction::startDailyNote, free}));
    EXPECT_EQ(bindings.items.back(), added);
    EXPECT_FALSE(added.isFactoryBinding());
    EXPECT_EQ(thrownBy([&] { bindings.add(GlobeChordAction::startDailyNote, {41, command}, "last"); }),
              MacroBindingIssue::maximumReached());
}

TEST(MacroBindingsTest, SetShortcutSetActionAndRemove) {
    auto bindings = MacroBindings::factoryDefaults();
    bindings.items.push_back(userBinding("user", GlobeChordAction::toggleDictation, {40, command}));
    const auto before = bindings;

    // Each refused edit names its own issue: an unknown id gives bindingNotFound, and a factory
    // binding can neither change action nor be removed. A single comparison after all of them
    // confirms that none changed the list.
    EXPECT_EQ(thrownBy([&] { bindings.setShortcut({7, globe}, "gone"); }), MacroBindingIssue::bindingNotFound());
    EXPECT_EQ(thrownBy([&] { bindings.setShortcut({53, globe}, "user"); }), MacroBindingIssue::escapeIsReserved());
    EXPECT_EQ(thrownBy([&] { bindings.setShortcut({200, globe}, "user"); }), MacroBindingIssue::unsupportedKey());
    EXPECT_EQ(thrownBy([&] { bindings.setShortcut({9, globe}, "user"); }),
              MacroBindingIssue::shortcutInUse({9, globe}, GlobeChordAction::insertLastTranscript));
    EXPECT_EQ(thrownBy([&] { bindings.setAction(GlobeChordAction::copyLastTranscript, "factory.copyLastTranscript"); }),
              MacroBindingIssue::protectedFactoryBinding());
    EXPECT_EQ(thrownBy([&] { bindings.setAction(GlobeChordAction::copyLastTranscript, "gone"); }),
              MacroBindingIssue::bindingNotFound());
    EXPECT_EQ(thrownBy([&] { bindings.remove("factory.startDailyNote"); }), MacroBindingIssue::protectedFactoryBinding());
    EXPECT_EQ(thrownBy([&] { bindings.remove("gone"); }), MacroBindingIssue::bindingNotFound());
    EXPECT_EQ(bindings, before);

    // Setting a binding to the shortcut it already has is accepted and changes nothing.
    bindings.setShortcut({40, command}, "user");
    EXPECT_EQ(bindings, before);
    // A factory binding may move to another shortcut and remains a factory binding. After the user
    // macro is removed, only the three factory bindings remain.
    bindings.setShortcut({7, globe}, "factory.copyLastTranscript");
    EXPECT_EQ(bindings.items[0].shortcut, (MacroShortcut{7, globe}));
    EXPECT_TRUE(bindings.items[0].isFactoryBinding());
    bindings.setAction(GlobeChordAction::startDailyNote, "user");
    EXPECT_EQ(bindings.items[3].action, GlobeChordAction::startDailyNote);
    bindings.remove("user");
    EXPECT_EQ(bindings.items.size(), 3u);
}
