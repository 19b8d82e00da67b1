/*
 * Tests SettingsStore against a real UserDefaults backed by a JSON file in a temporary folder.
 * Each test checks both the values the store reports and the exact bytes left on disk. Most tests
 * build a store over the file, drive its getters, setters and subscriptions, then reopen the file
 * through stored() or a second store to see what a later launch would read. The cases cover
 * fallbacks for missing or mistyped stored values, publish-before-store ordering, clamping and
 * validation, and the rule that keeps the menu bar or dock icon on. They also cover macro edits,
 * which either succeed and store the whole list or throw MacroBindingIssue and change nothing.
 */
#include "app/SettingsStore.hpp"

#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <vector>

using namespace quenly;
using platform::foundation::UserDefaults;

namespace {

// Reads the whole file as raw bytes, so tests can compare what is on disk byte for byte with the
// JSON they wrote.
std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SettingsStoreTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder folder;
    // Every store and UserDefaults in a test points at this one path, so a second instance sees
    // what the first one wrote.
    std::filesystem::path file = folder / "settings.json";

    // Writes the JSON text verbatim before opening it, so the file starts exactly as given and any
    // later rewrite shows up in readText.
    std::shared_ptr<UserDefaults> defaultsFrom(std::string_view json) {
        folder.write("settings.json", json);
        return std::make_shared<UserDefaults>(file);
    }
    // What the file holds now, read back as the next launch would.
    UserDefaults stored() const { return UserDefaults(file); }
};

// globeV is the factory shortcut for insertLastTranscript, as the restore and no-op tests show,
// while globeK and ctrlShiftK are free for edits and new bindings.
const MacroShortcut globeV{9, MacroModifiers::function};
const MacroShortcut globeK{40, MacroModifiers::function};
const MacroShortcut ctrlShiftK{40, MacroModifiers::control | MacroModifiers::shift};

}  // namespace

// A store over a missing file reports every default and must not create the file just by being
// read.
TEST_F(SettingsStoreTest, EmptyDefaultsGiveEveryDefaultAndWriteNothing) {
    SettingsStore settings(std::make_shared<UserDefaults>(file));
    EXPECT_EQ(settings.speechModel(), SpeechModel::v3);
    EXPECT_EQ(settings.dictationActivationMode(), DictationActivationMode::pressToToggle);
    EXPECT_EQ(settings.dictationModifier(), ModifierKey::function);
    EXPECT_EQ(settings.macroBindings(), MacroBindings::factoryDefaults());
    EXPECT_FALSE(settings.isCapturingMacroShortcut().value());
    EXPECT_EQ(settings.tapMaximumDuration(), 0.24);
    EXPECT_EQ(settings.waveformPalette(), WaveformPalette::ember);
    EXPECT_EQ(settings.appAppearance(), AppAppearance::system);
    EXPECT_EQ(settings.overlayStyle(), OverlayStyle::pill);
    // No placement is stored by default, so the getter gives nullopt rather than some default
    // position.
    EXPECT_EQ(settings.pillPlacement(), std::nullopt);
    EXPECT_FALSE(settings.isArrangingPill().value());
    EXPECT_EQ(settings.historyDisplayDensity(), HistoryDisplayDensity::comfortable);
    EXPECT_TRUE(settings.showsMenuBarIcon());
    EXPECT_TRUE(settings.showsDockIcon());
    EXPECT_EQ(settings.mainWindowTranslucency(), 0.45);
    EXPECT_FALSE(settings.isAdjustingMainWindowTranslucency());
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Each case writes one JSON document, opens a store, checks one getter and then requires the file
// text to be unchanged, so rejected values are never repaired on disk.
TEST_F(SettingsStoreTest, StoredValuesAreReadWithTheirFallbacksAndNotRewritten) {
    struct Case {
        const char* json;
        std::function<void(const SettingsStore&)> check;
    };
    // Enum strings must match exactly, so a trailing space or a different case falls back to the
    // default, and so does a wrong JSON type. Tap durations at or below zero fall back to 0.24 and
    // translucency is clamped to 0 through 1. A mistyped translucency reads as 0.0 and a mistyped
    // icon flag as false. Placements and macro lists are read only from their $data encodings: the
    // plain placement object, the second placement payload and both bad macro payloads give the
    // fallbacks.
    const std::vector<Case> cases = {
        {R"({"speechModel": "ultra"})", [](auto& s) { EXPECT_EQ(s.speechModel(), SpeechModel::ultra); }},
        {R"({"speechModel": "ultra "})", [](auto& s) { EXPECT_EQ(s.speechModel(), SpeechModel::v3); }},
        {R"({"speechModel": "Ultra"})", [](auto& s) { EXPECT_EQ(s.speechModel(), SpeechModel::v3); }},
        {R"({"speechModel": 5})", [](auto& s) { EXPECT_EQ(s.speechModel(), SpeechModel::v3); }},
        {R"({"dictationActivationMode": "holdToTalk"})",
         [](auto& s) { EXPECT_EQ(s.dictationActivationMode(), DictationActivationMode::holdToTalk); }},
        {R"({"dictationActivationMode": "hold"})",
         [](auto& s) { EXPECT_EQ(s.dictationActivationMode(), DictationActivationMode::pressToToggle); }},
        {R"({"dictationModifier": "leftOption"})",
         [](auto& s) { EXPECT_EQ(s.dictationModifier(), ModifierKey::leftOption); }},
        {R"({"dictationModifier": "Function"})", [](auto& s) { EXPECT_EQ(s.dictationModifier(), ModifierKey::function); }},
        {R"({"tapMaximumDuration": 0})", [](auto& s) { EXPECT_EQ(s.tapMaximumDuration(), 0.24); }},
        {R"({"tapMaximumDuration": 0.5})", [](auto& s) { EXPECT_EQ(s.tapMaximumDuration(), 0.5); }},
        {R"({"tapMaximumDuration": 2})", [](auto& s) { EXPECT_EQ(s.tapMaximumDuration(), 2.0); }},
        {R"({"tapMaximumDuration": -0.3})", [](auto& s) { EXPECT_EQ(s.tapMaximumDuration(), 0.24); }},
        {R"({"tapMaximumDuration": "0.5"})", [](auto& s) { EXPECT_EQ(s.tapMaximumDuration(), 0.24); }},
        {R"({"waveformPalette": "mono"})", [](auto& s) { EXPECT_EQ(s.waveformPalette(), WaveformPalette::mono); }},
        {R"({"waveformPalette": ["mono"]})", [](auto& s) { EXPECT_EQ(s.waveformPalette(), WaveformPalette::ember); }},
        {R"({"appAppearance": "dark"})", [](auto& s) { EXPECT_EQ(s.appAppearance(), AppAppearance::dark); }},
        {R"({"appAppearance": "light"})", [](auto& s) { EXPECT_EQ(s.appAppearance(), AppAppearance::light); }},
        {R"({"appAppearance": "DARK"})", [](auto& s) { EXPECT_EQ(s.appAppearance(), AppAppearance::system); }},
        {R"({"overlayStyle": "notch"})", [](auto& s) { EXPECT_EQ(s.overlayStyle(), OverlayStyle::notch); }},
        {R"({"historyDisplayDensity": "compact"})",
         [](auto& s) { EXPECT_EQ(s.historyDisplayDensity(), HistoryDisplayDensity::compact); }},
        {R"({"showsMenuBarIcon": false, "showsDockIcon": false})",
         [](auto& s) {
             // Both flags are stored false, yet the dock icon reads as on, so reading alone keeps
             // one icon visible.
             EXPECT_FALSE(s.showsMenuBarIcon());
             EXPECT_TRUE(s.showsDockIcon());
         }},
        {R"({"showsMenuBarIcon": true, "showsDockIcon": false})",
         [](auto& s) {
             // Only the dock icon off is a valid pair and is read as stored.
             EXPECT_TRUE(s.showsMenuBarIcon());
             EXPECT_FALSE(s.showsDockIcon());
         }},
        {R"({"showsMenuBarIcon": "no"})", [](auto& s) { EXPECT_FALSE(s.showsMenuBarIcon()); }},
        {R"({"showsDockIcon": 0})", [](auto& s) { EXPECT_FALSE(s.showsDockIcon()); }},
        {R"({"mainWindowTranslucency": 1.7})", [](auto& s) { EXPECT_EQ(s.mainWindowTranslucency(), 1.0); }},
        {R"({"mainWindowTranslucency": -0.2})", [](auto& s) { EXPECT_EQ(s.mainWindowTranslucency(), 0.0); }},
        {R"({"mainWindowTranslucency": 0.8})", [](auto& s) { EXPECT_EQ(s.mainWindowTranslucency(), 0.8); }},
        {R"({"mainWindowTranslucency": "0.8"})", [](auto& s) { EXPECT_EQ(s.mainWindowTranslucency(), 0.0); }},
        {R"({"pillPlacement": {"$data": "eyJ4IjowLjI1LCJ5IjoxfQ=="}})",
         [](auto& s) { EXPECT_EQ(s.pillPlacement(), (OverlayPlacement{0.25, 1})); }},
        {R"({"pillPlacement": {"$data": "eyJ4IjowLjI1fQ=="}})",
         [](auto& s) { EXPECT_EQ(s.pillPlacement(), std::nullopt); }},
        {R"({"pillPlacement": {"x": 0.25, "y": 1}})", [](auto& s) { EXPECT_EQ(s.pillPlacement(), std::nullopt); }},
        {R"({"macroBindings": {"$data": "bm90IGpzb24="}})",
         [](auto& s) { EXPECT_EQ(s.macroBindings(), MacroBindings::factoryDefaults()); }},
        {R"({"macroBindings": {"$data": "W10="}})",
         [](auto& s) { EXPECT_EQ(s.macroBindings(), MacroBindings::factoryDefaults()); }},
    };
    for (const auto& c : cases) {
        // Labels any failure with the JSON of its case.
        SCOPED_TRACE(c.json);
        // defaultsFrom rewrites the same file for each case, so no case sees an earlier one's
        // data.
        SettingsStore settings(defaultsFrom(c.json));
        c.check(settings);
        EXPECT_EQ(readText(file), c.json);
    }
}

// Bindings written directly in their encoded form, including an added custom binding, are read
// back equal to the list that was encoded.
TEST_F(SettingsStoreTest, StoredMacroBindingsAreRead) {
    auto bindings = MacroBindings::factoryDefaults();
    bindings.add(GlobeChordAction::toggleDictation, ctrlShiftK, "mine");
    // This temporary UserDefaults writes the file and is gone before the store opens it, so the
    // store must read the bindings from disk.
    UserDefaults(file).setData("macroBindings", bindings.encoded());
    SettingsStore settings(std::make_shared<UserDefaults>(file));
    EXPECT_EQ(settings.macroBindings(), bindings);
}

TEST_F(SettingsStoreTest, SettersPublishThenStoreTheRawValue) {
    SettingsStore settings(std::make_shared<UserDefaults>(file));
    std::optional<SpeechModel> seenBeforeStore;
    auto subscription = settings.subscribeSpeechModel([&](const SpeechModel&) {
        // Inside the observer the file must still lack the key, which proves the setter publishes
        // before it stores.
        EXPECT_FALSE(stored().object("speechModel"));  // published first
        seenBeforeStore = settings.speechModel();
    });
    settings.setSpeechModel(SpeechModel::ultra);
    EXPECT_EQ(seenBeforeStore, SpeechModel::v3);  // observers hear before the value changes
    settings.setDictationActivationMode(DictationActivationMode::holdToTalk);
    settings.setDictationModifier(ModifierKey::rightControl);
    settings.setWaveformPalette(WaveformPalette::iris);
    settings.setAppAppearance(AppAppearance::light);
    settings.setOverlayStyle(OverlayStyle::notch);
    settings.setHistoryDisplayDensity(HistoryDisplayDensity::compact);
    settings.setTapMaximumDuration(0.5);

    // This local shadows the fixture's file path, which is why the reopen below uses this->file.
    const auto file = stored();
    const std::vector<std::pair<const char*, const char*>> expected = {
        {"speechModel", "ultra"},           {"dictationActivationMode", "holdToTalk"},
        {"dictationModifier", "rightControl"}, {"waveformPalette", "iris"},
        {"appAppearance", "light"},         {"overlayStyle", "notch"},
        {"historyDisplayDensity", "compact"},
    };
    // Enum settings are stored as their raw strings.
    for (const auto& [key, value] : expected) EXPECT_EQ(file.string(key), value) << key;
    EXPECT_EQ(file.doubleValue("tapMaximumDuration"), 0.5);

    // A new store over the same file reads back what the setters stored.
    SettingsStore reopened(std::make_shared<UserDefaults>(this->file));
    EXPECT_EQ(reopened.speechModel(), SpeechModel::ultra);
    EXPECT_EQ(reopened.dictationModifier(), ModifierKey::rightControl);
}

// The setter keeps a negative duration as given, both in memory and on disk, and rejects only
// non-finite values. A fresh store then applies the read fallback, so the stored -1 comes back as
// 0.24.
TEST_F(SettingsStoreTest, TapDurationIsStoredUnchangedButMustBeFinite) {
    SettingsStore settings(std::make_shared<UserDefaults>(file));
    settings.setTapMaximumDuration(-1);
    EXPECT_EQ(settings.tapMaximumDuration(), -1);
    EXPECT_EQ(stored().doubleValue("tapMaximumDuration"), -1);
    // Infinity throws std::invalid_argument and leaves the earlier -1 in place.
    EXPECT_THROW(settings.setTapMaximumDuration(std::numeric_limits<double>::infinity()), std::invalid_argument);
    EXPECT_EQ(settings.tapMaximumDuration(), -1);
    EXPECT_EQ(SettingsStore(std::make_shared<UserDefaults>(file)).tapMaximumDuration(), 0.24);
}

// Out-of-range values are clamped before observers see them: -0.2 is stored and published as 0.0,
// and 1.7 as 1.0. NaN throws and keeps the 1.0.
TEST_F(SettingsStoreTest, TranslucencyIsClampedBeforeItIsPublished) {
    SettingsStore settings(std::make_shared<UserDefaults>(file));
    std::vector<double> published;
    auto subscription = settings.subscribeMainWindowTranslucency([&](const double& value) { published.push_back(value); });
    settings.setMainWindowTranslucency(-0.2);
    EXPECT_EQ(stored().doubleValue("mainWindowTranslucency"), 0.0);
    settings.setMainWindowTranslucency(1.7);
    EXPECT_EQ(stored().doubleValue("mainWindowTranslucency"), 1.0);
    EXPECT_EQ(published, (std::vector<double>{0.0, 1.0}));
    EXPECT_THROW(settings.setMainWindowTranslucency(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
    EXPECT_EQ(settings.mainWindowTranslucency(), 1.0);
}

// While an adjustment is in progress, each step updates the value and publishes it, but the file
// keeps 0.45. Ending the adjustment stores only the last step, 0.8.
TEST_F(SettingsStoreTest, ASliderDragStoresOnlyItsFinalValue) {
    SettingsStore settings(defaultsFrom(R"({"mainWindowTranslucency": 0.45})"));
    std::vector<double> published;
    auto subscription = settings.subscribeMainWindowTranslucency([&](const double& value) { published.push_back(value); });

    settings.setMainWindowTranslucencyIsAdjusting(true);
    settings.setMainWindowTranslucencyIsAdjusting(true);  // no change
    for (double step : {0.5, 0.65, 0.8}) {
        settings.setMainWindowTranslucency(step);
        EXPECT_EQ(settings.mainWindowTranslucency(), step);
        EXPECT_EQ(stored().doubleValue("mainWindowTranslucency"), 0.45) << step;
    }
    settings.setMainWindowTranslucencyIsAdjusting(false);
    EXPECT_FALSE(settings.isAdjustingMainWindowTranslucency());
    EXPECT_EQ(stored().doubleValue("mainWindowTranslucency"), 0.8);
    EXPECT_EQ(published, (std::vector<double>{0.5, 0.65, 0.8}));
}

// Each case gives the stored flags before, the setter and value used, the flags expected after and
// the order of notifications. In the first case only the dock is on and the dock is turned off:
// the menu bar icon is switched on first, so the notifications are menuBar then dock. Setting a
// flag to its current value stores and publishes nothing.
TEST_F(SettingsStoreTest, IconSettersKeepOneIconOn) {
    struct Case {
        bool menuBar, dock;   // before
        // True calls setShowsDockIcon and false calls setShowsMenuBarIcon.
        bool setDock;         // which setter
        bool wanted;
        bool menuBarAfter, dockAfter;
        std::vector<std::string> changes;  // in order
    };
    const std::vector<Case> cases = {
        {false, true, true, false, true, false, {"menuBar", "dock"}},
        {true, true, true, false, true, false, {"dock"}},
        {true, false, false, false, false, true, {"dock", "menuBar"}},
        {true, true, false, true, true, true, {}},
        {true, false, true, true, true, true, {"dock"}},
        {false, true, false, true, true, true, {"menuBar"}},
        {false, true, false, false, false, true, {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(i);
        // Removing the file gives each case a fresh start, and the flags are written by a separate
        // UserDefaults before the store opens the file.
        std::filesystem::remove(file);
        auto defaults = std::make_shared<UserDefaults>(file);
        defaults->setBool("showsMenuBarIcon", c.menuBar);
        defaults->setBool("showsDockIcon", c.dock);
        SettingsStore settings(std::make_shared<UserDefaults>(file));
        // Taken after the store opens, so the later comparison checks only what the setter wrote.
        const std::string before = readText(file);
        std::vector<std::string> changes;
        auto a = settings.subscribeShowsMenuBarIcon([&](const bool&) { changes.push_back("menuBar"); });
        auto b = settings.subscribeShowsDockIcon([&](const bool&) { changes.push_back("dock"); });

        if (c.setDock) {
            settings.setShowsDockIcon(c.wanted);
        } else {
            settings.setShowsMenuBarIcon(c.wanted);
        }
        EXPECT_EQ(settings.showsMenuBarIcon(), c.menuBarAfter);
        EXPECT_EQ(settings.showsDockIcon(), c.dockAfter);
        EXPECT_EQ(changes, c.changes);
        const auto file = stored();
        EXPECT_EQ(file.boolValue("showsMenuBarIcon"), c.menuBarAfter);
        EXPECT_EQ(file.boolValue("showsDockIcon"), c.dockAfter);
        // When nothing changed, the file must be untouched byte for byte, not just equal in value.
        if (c.changes.empty()) {
            EXPECT_EQ(readText(this->file), before);
        }
    }
}

// Walks a fixed sequence of setter calls, including repeats and attempts to hide the only visible
// icon, and checks after every step that at least one icon is shown.
TEST_F(SettingsStoreTest, TheIconInvariantHoldsAfterEverySetterSequence) {
    SettingsStore settings(std::make_shared<UserDefaults>());
    const std::vector<std::pair<bool, bool>> steps = {{true, false}, {false, false}, {true, true},  {false, true},
                                                      {true, false}, {true, false},  {false, false}, {true, true}};
    for (const auto& [dockSetter, value] : steps) {
        if (dockSetter) {
            settings.setShowsDockIcon(value);
        } else {
            settings.setShowsMenuBarIcon(value);
        }
        EXPECT_TRUE(settings.showsMenuBarIcon() || settings.showsDockIcon());
    }
}

// Clearing the placement removes the key from the file, and a later set stores it again for a new
// store to read.
TEST_F(SettingsStoreTest, PillPlacementIsRemovedAndStoredAgain) {
    SettingsStore settings(std::make_shared<UserDefaults>(file));
    settings.setPillPlacement(OverlayPlacement{0.25, 1});
    EXPECT_EQ(OverlayPlacement::decoded(*stored().data("pillPlacement")), (OverlayPlacement{0.25, 1}));
    settings.setPillPlacement(std::nullopt);
    EXPECT_FALSE(stored().object("pillPlacement"));
    EXPECT_EQ(settings.pillPlacement(), std::nullopt);
    settings.setPillPlacement(OverlayPlacement{0.5, 0});
    EXPECT_EQ(SettingsStore(std::make_shared<UserDefaults>(file)).pillPlacement(), (OverlayPlacement{0.5, 0}));
}

// First moves insertLastTranscript off its factory shortcut, then restores each action. A restore
// puts the factory shortcut back under the factory id. toggleDictation has no factory binding, so
// its restore throws bindingNotFound and leaves the list as it was. After the loop the stored list
// equals the factory defaults.
TEST_F(SettingsStoreTest, RestoringAFactoryMacro) {
    SettingsStore settings(std::make_shared<UserDefaults>(file));
    settings.setMacroShortcut(globeK, "factory.insertLastTranscript");
    // items[1] holds the binding whose id is factory.insertLastTranscript.
    ASSERT_EQ(settings.macroBindings().items[1].shortcut, globeK);

    struct Case {
        GlobeChordAction action;
        std::optional<MacroShortcut> restored;  // none: refused with bindingNotFound
        std::string id;
    };
    // copyLastTranscript and startDailyNote are already at their factory shortcuts, so restoring
    // them must leave them unchanged.
    const std::vector<Case> cases = {
        {GlobeChordAction::insertLastTranscript, globeV, "factory.insertLastTranscript"},
        {GlobeChordAction::copyLastTranscript, MacroShortcut{8, MacroModifiers::function}, "factory.copyLastTranscript"},
        {GlobeChordAction::startDailyNote, MacroShortcut{45, MacroModifiers::function}, "factory.startDailyNote"},
        {GlobeChordAction::toggleDictation, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.action)));
        const auto before = settings.macroBindings();
        if (!c.restored) {
            try {
                settings.restoreDefaultMacro(c.action);
                ADD_FAILURE() << "restored";
            } catch (const MacroBindingIssue& issue) {
                EXPECT_EQ(issue.kind(), MacroBindingIssue::Kind::bindingNotFound);
            }
            EXPECT_EQ(settings.macroBindings(), before);
            continue;
        }
        settings.restoreDefaultMacro(c.action);
        const auto& items = settings.macroBindings().items;
        // The binding is found by id rather than by position, so the check does not depend on
        // where a restore places it.
        const auto binding = std::find_if(items.begin(), items.end(), [&](const auto& b) { return b.id == c.id; });
        ASSERT_NE(binding, items.end());
        EXPECT_EQ(binding->shortcut, *c.restored);
    }
    EXPECT_EQ(MacroBindings::decoded(*stored().data("macroBindings")), MacroBindings::factoryDefaults());
}

// Setting a shortcut a binding already has, or restoring a binding already at its factory value,
// must neither announce nor publish a change, and must not create the file.
TEST_F(SettingsStoreTest, MacroEditsThatChangeNothingNeitherPublishNorStore) {
    SettingsStore settings(std::make_shared<UserDefaults>(file));
    int willChange = 0;
    int published = 0;
    auto a = settings.subscribeWillChange([&] { ++willChange; });
    auto b = settings.subscribeMacroBindings([&](const MacroBindings&) { ++published; });
    settings.setMacroShortcut(globeV, "factory.insertLastTranscript");
    settings.restoreDefaultMacro(GlobeChordAction::copyLastTranscript);
    EXPECT_EQ(willChange + published, 0);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Each edit must throw the listed MacroBindingIssue kind. Factory bindings cannot be removed or
// given another action, an unknown id is not found, and a shortcut held by another binding is
// refused. None of these failures may alter the bindings or write the file.
TEST_F(SettingsStoreTest, AFailedMacroEditChangesNothing) {
    SettingsStore settings(std::make_shared<UserDefaults>(file));
    const std::vector<std::pair<std::function<void()>, MacroBindingIssue::Kind>> edits = {
        {[&] { settings.removeMacro("factory.copyLastTranscript"); }, MacroBindingIssue::Kind::protectedFactoryBinding},
        {[&] { settings.removeMacro("missing"); }, MacroBindingIssue::Kind::bindingNotFound},
        {[&] { settings.setMacroAction(GlobeChordAction::toggleDictation, "factory.startDailyNote"); },
         MacroBindingIssue::Kind::protectedFactoryBinding},
        {[&] { settings.setMacroShortcut(globeV, "factory.copyLastTranscript"); }, MacroBindingIssue::Kind::shortcutInUse},
        {[&] { settings.addMacro(GlobeChordAction::toggleDictation, globeV); }, MacroBindingIssue::Kind::shortcutInUse},
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
        try {
            edits[i].first();
            ADD_FAILURE() << "edit " << i << " succeeded";
        } catch (const MacroBindingIssue& issue) {
            EXPECT_EQ(issue.kind(), edits[i].second) << i;
        }
    }
    EXPECT_EQ(settings.macroBindings(), MacroBindings::factoryDefaults());
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A new binding gets a fresh id and is appended, making four bindings with the three factory ones.
// Each later edit stores the whole list again, and removing the binding brings the stored list
// back to the factory defaults.
TEST_F(SettingsStoreTest, AddingEditingAndRemovingAMacroStoresTheList) {
    SettingsStore settings(std::make_shared<UserDefaults>(file));
    const auto added = settings.addMacro(GlobeChordAction::toggleDictation, ctrlShiftK);
    EXPECT_TRUE(Uuid::parse(added.id).has_value());
    // The id must already be in the canonical form that Uuid prints.
    EXPECT_EQ(Uuid::parse(added.id)->string(), added.id);
    EXPECT_EQ(added.action, GlobeChordAction::toggleDictation);
    auto saved = MacroBindings::decoded(*stored().data("macroBindings"));
    ASSERT_EQ(saved.items.size(), 4u);
    EXPECT_EQ(saved.items.back(), added);

    settings.setMacroAction(GlobeChordAction::copyLastTranscript, added.id);
    EXPECT_EQ(MacroBindings::decoded(*stored().data("macroBindings")).items.back().action,
              GlobeChordAction::copyLastTranscript);
    settings.removeMacro(added.id);
    EXPECT_EQ(MacroBindings::decoded(*stored().data("macroBindings")), MacroBindings::factoryDefaults());
}

// Stored bindings that fail to decode read as factory defaults, and their bytes stay on disk while
// other settings are written. The first macro edit then replaces them with the edited factory
// list.
TEST_F(SettingsStoreTest, InvalidStoredMacrosStayUntilTheNextMacroEdit) {
    const char* json = R"({"macroBindings": {"$data": "bm90IGpzb24="}})";
    SettingsStore settings(defaultsFrom(json));
    EXPECT_EQ(settings.macroBindings(), MacroBindings::factoryDefaults());
    settings.setSpeechModel(SpeechModel::ultra);
    // The speech model setter rewrote the file but kept the undecodable bytes as they were.
    EXPECT_EQ(stored().data("macroBindings"), "not json");
    settings.setMacroShortcut(globeK, "factory.insertLastTranscript");
    EXPECT_EQ(MacroBindings::decoded(*stored().data("macroBindings")).items[1].shortcut, globeK);
}

// The will-change observer runs before each published value changes, so it first sees the capture
// flag still false and then true. The adjusting flag is not a published value and triggers
// nothing.
TEST_F(SettingsStoreTest, WillChangeComesBeforeEveryChangeOfAPublishedValue) {
    SettingsStore settings(std::make_shared<UserDefaults>());
    std::vector<bool> capturingSeen;
    auto subscription = settings.subscribeWillChange([&] { capturingSeen.push_back(settings.isCapturingMacroShortcut().value()); });
    settings.isCapturingMacroShortcut().set(true);
    settings.isArrangingPill().set(true);
    settings.setOverlayStyle(OverlayStyle::notch);
    settings.setShowsMenuBarIcon(false);
    EXPECT_EQ(capturingSeen, (std::vector<bool>{false, true, true, true}));
    settings.setMainWindowTranslucencyIsAdjusting(true);  // not published
    EXPECT_EQ(capturingSeen.size(), 4u);
}

// SettingsStore is used through its TriggerKeySettings base. The three trigger settings come from
// the file, and a macro edit made through the store reaches interface subscribers once.
TEST_F(SettingsStoreTest, ServesTheTriggerKeySettings) {
    SettingsStore store(defaultsFrom(R"({"dictationModifier": "rightOption", "dictationActivationMode": "holdToTalk",
                                        "tapMaximumDuration": 0.3})"));
    TriggerKeySettings& settings = store;
    EXPECT_EQ(settings.dictationModifier(), ModifierKey::rightOption);
    EXPECT_EQ(settings.dictationActivationMode(), DictationActivationMode::holdToTalk);
    EXPECT_EQ(settings.tapMaximumDuration(), 0.3);
    int changes = 0;
    auto subscription = settings.subscribeMacroBindings([&](const MacroBindings&) { ++changes; });
    store.addMacro(GlobeChordAction::toggleDictation, ctrlShiftK);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(settings.macroBindings().items.size(), 4u);
}
