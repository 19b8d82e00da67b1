/*
 * Exercises SettingsPresenter, which keeps the selected tab and a SettingsDisclosure and turns
 * readiness flags, model stages, permissions and login-item states into rows, headers and texts
 * for the settings window. The stateful part is tab movement, toggles and resync. Most other
 * checks call static functions with a table of cases and compare whole presentation values. Each
 * test runs under an English locale, so percentages and other formatted text come out the same on
 * any machine.
 */
#include "app/SettingsPresenter.hpp"
#include "platform/foundation/Environment.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace quenly;
using S = SettingsSection;
using Item = SettingsSectionItem;

namespace {

const SettingsReadiness nothingReady{false, false, false};
const SettingsReadiness modelNotReady{true, true, false};
const SettingsReadiness allReady{true, true, true};

// LC_ALL would override LANG and LC_NUMERIC would override number formatting, so both are cleared
// while LANG is set to US English UTF-8.
class SettingsPresenterTest : public ::testing::Test {
protected:
    platform::foundation::ScopedEnvironment language{"LANG", "en_US.UTF-8"};
    platform::foundation::ScopedEnvironment all{"LC_ALL", std::nullopt};
    platform::foundation::ScopedEnvironment numeric{"LC_NUMERIC", std::nullopt};
};

}  // namespace

// General is first, dictation and audio follow, and appearance is last; an offset past either end
// leaves the tab in place and moveTab returns false rather than wrapping.
TEST_F(SettingsPresenterTest, TabsMoveByArrowsClampedWithoutWrapping) {
    struct Case {
        SettingsTab from;
        int offset;
        SettingsTab to;
        bool moved;
    };
    for (const Case& c : std::vector<Case>{{SettingsTab::general, -1, SettingsTab::general, false},
                                           {SettingsTab::general, 1, SettingsTab::dictation, true},
                                           {SettingsTab::dictation, 1, SettingsTab::audio, true},
                                           {SettingsTab::audio, -1, SettingsTab::dictation, true},
                                           {SettingsTab::appearance, 1, SettingsTab::appearance, false}}) {
        // A fresh presenter for each case, so every case starts from the same state.
        SettingsPresenter presenter;
        presenter.selectTab(c.from);
        EXPECT_EQ(presenter.moveTab(c.offset), c.moved) << rawValue(c.from) << c.offset;
        EXPECT_EQ(presenter.tab(), c.to);
    }
}

// The bool in each item is false only for the first shown section, marking it as the one without a
// rule, whatever order readiness puts the sections in.
TEST_F(SettingsPresenterTest, ShownSectionsOfEachTabForBothReadinessStatesTheFirstWithoutRule) {
    struct Case {
        SettingsTab tab;
        SettingsReadiness readiness;
        std::vector<Item> shown;
    };
    for (const Case& c : std::vector<Case>{
             {SettingsTab::general, modelNotReady,
              {{S::permissions, false}, {S::speechModel, true}, {S::updates, true}, {S::general, true}}},
             {SettingsTab::general, allReady,
              {{S::updates, false}, {S::general, true}, {S::permissions, true}, {S::speechModel, true}}},
             {SettingsTab::dictation, modelNotReady, {{S::dictation, false}, {S::macros, true}}},
             {SettingsTab::dictation, allReady, {{S::dictation, false}, {S::macros, true}}},
             {SettingsTab::audio, nothingReady, {{S::devices, false}}},
             {SettingsTab::audio, allReady, {{S::devices, false}}},
             {SettingsTab::appearance, nothingReady, {{S::appearance, false}}},
             {SettingsTab::appearance, allReady, {{S::appearance, false}}},
         }) {
        SettingsPresenter presenter;
        presenter.selectTab(c.tab);
        EXPECT_EQ(presenter.shownSections(c.readiness), c.shown) << rawValue(c.tab);
    }
    // With the model not ready only the general tab needs attention; with all three flags set,
    // none does.
    EXPECT_EQ(SettingsPresenter::needsAttention(modelNotReady), std::set<SettingsTab>{SettingsTab::general});
    EXPECT_TRUE(SettingsPresenter::needsAttention(allReady).empty());
}

// Permissions get a header once the first two flags are set, and speech model once the third is.
// The header's flag mirrors the disclosure default: open while the model is not ready, closed once
// everything is. Updates never gets a header.
TEST_F(SettingsPresenterTest, HeadersAndSummariesForTheThreeReadinessMixes) {
    using H = std::optional<SettingsSectionHeader>;
    struct Case {
        SettingsReadiness readiness;
        H permissions;
        H speechModel;
    };
    for (const Case& c : std::vector<Case>{
             {nothingReady, std::nullopt, std::nullopt},
             {modelNotReady, SettingsSectionHeader{true, "Microphone and Accessibility allowed"}, std::nullopt},
             {allReady, SettingsSectionHeader{false, "Microphone and Accessibility allowed"},
              SettingsSectionHeader{false, "Parakeet Ultra loaded locally"}},
         }) {
        // The disclosure is built from the same readiness, so headers use its defaults.
        const SettingsPresenter presenter(SettingsDisclosure{c.readiness, {}});
        EXPECT_EQ(presenter.header(S::permissions, c.readiness, SpeechModel::ultra), c.permissions);
        EXPECT_EQ(presenter.header(S::speechModel, c.readiness, SpeechModel::ultra), c.speechModel);
        EXPECT_EQ(presenter.header(S::updates, c.readiness, SpeechModel::ultra), std::nullopt);
    }
    const SettingsPresenter presenter(SettingsDisclosure{allReady, {}});
    // The summary names whichever model is passed in.
    EXPECT_EQ(presenter.header(S::speechModel, allReady, SpeechModel::v3)->summary, "Parakeet V3 loaded locally");
}

// With all ready the default is collapsed, so the first toggle stores true; with the model not
// ready it is expanded, so the toggle stores false. The second toggle flips the stored value
// rather than removing it.
TEST_F(SettingsPresenterTest, AToggleStoresTheOppositeOfTheDefault) {
    for (const auto& [readiness, stored] : std::vector<std::pair<SettingsReadiness, bool>>{{allReady, true},
                                                                                           {modelNotReady, false}}) {
        SettingsPresenter presenter(SettingsDisclosure{readiness, {}});
        presenter.toggle(S::permissions);
        EXPECT_EQ(presenter.disclosure().overrides, (std::map<S, bool>{{S::permissions, stored}}));
        presenter.toggle(S::permissions);
        EXPECT_EQ(presenter.disclosure().overrides.at(S::permissions), !stored);
    }
}

// Switching tabs keeps overrides, and resync with unchanged readiness returns false and keeps
// speech model open against its collapsed default.
TEST_F(SettingsPresenterTest, AFlagChangeClearsOverridesAnUnchangedReadinessDoesNot) {
    SettingsPresenter presenter(SettingsDisclosure{allReady, {}});
    presenter.toggle(S::speechModel);
    presenter.selectTab(SettingsTab::appearance);
    presenter.selectTab(SettingsTab::general);
    EXPECT_FALSE(presenter.resync(allReady));
    EXPECT_TRUE(presenter.header(S::speechModel, allReady, SpeechModel::v3)->isExpanded);

    // Only the second flag differs, which is enough for resync to return true and reset the
    // disclosure to the new readiness with no overrides.
    const SettingsReadiness revoked{true, false, true};
    EXPECT_TRUE(presenter.resync(revoked));
    EXPECT_EQ(presenter.disclosure(), (SettingsDisclosure{revoked, {}}));
    EXPECT_EQ(presenter.header(S::permissions, revoked, SpeechModel::v3), std::nullopt);
    EXPECT_TRUE(presenter.header(S::speechModel, revoked, SpeechModel::v3)->isExpanded);
}

// The second argument changes only the button, to one that opens system settings; the first marks
// the row allowed.
TEST_F(SettingsPresenterTest, PermissionRows) {
    EXPECT_EQ(SettingsPresenter::microphoneRow(false, false),
              (PermissionRowPresentation{"Microphone", "Required for dictation and insertion", false, "Allow Microphone"}));
    EXPECT_EQ(SettingsPresenter::microphoneRow(false, true).buttonTitle, "Open system settings");
    EXPECT_EQ(SettingsPresenter::microphoneRow(true, false).detail, "Allowed");
    EXPECT_EQ(SettingsPresenter::accessibilityRow(false).buttonTitle, "Open Accessibility");
    EXPECT_TRUE(SettingsPresenter::accessibilityRow(true).isGranted);
}

// The accessibility label is the model name, with ", selected" only for the chosen model, then ".
// " and the detail.
TEST_F(SettingsPresenterTest, ModelRowsOfTheChosenAndTheOtherModel) {
    const auto chosen = SettingsPresenter::modelRow(SpeechModel::v3, SpeechModel::v3, ModelPreparationStage::ready(),
                                                    true, false);
    EXPECT_EQ(chosen.detail, "In use · Original model · about 460 MB");
    EXPECT_EQ(chosen.accessibilityLabel, "Parakeet V3, selected. In use · Original model · about 460 MB");
    EXPECT_EQ(chosen.status->kind, ModelStatus::Kind::ready);
    // The chosen ready model shows a ready status and offers no select button.
    EXPECT_FALSE(chosen.selectButton);

    // The other model has no status, and its button title depends on the last argument: Download
    // and Use when it is false, Use when it is true.
    const auto other = SettingsPresenter::modelRow(SpeechModel::ultra, SpeechModel::v3,
                                                   ModelPreparationStage::ready(), true, false);
    EXPECT_EQ(other.detail, "Post-trained V3 model · about 600 MB · Not downloaded");
    EXPECT_EQ(other.accessibilityLabel, "Parakeet Ultra. Post-trained V3 model · about 600 MB · Not downloaded");
    EXPECT_EQ(*other.selectButton, (ModelSelectButton{"Download and Use", true,
                                                      "Download Parakeet Ultra, then switch to it.",
                                                      "Download and use Parakeet Ultra"}));
    EXPECT_FALSE(other.status);

    const auto downloaded = SettingsPresenter::modelRow(SpeechModel::ultra, SpeechModel::v3,
                                                        ModelPreparationStage::ready(), true, true);
    EXPECT_EQ(downloaded.detail, "Post-trained V3 model · about 600 MB · Downloaded");
    EXPECT_EQ(*downloaded.selectButton,
              (ModelSelectButton{"Use", true, "Switch to Parakeet Ultra. It is already on this computer.",
                                 "Use Parakeet Ultra"}));

    // With the fourth argument false the button stays but is disabled, and its tooltip says when
    // models can change.
    const auto blocked = SettingsPresenter::modelRow(SpeechModel::ultra, SpeechModel::v3,
                                                     ModelPreparationStage::ready(), false, true);
    EXPECT_FALSE(blocked.selectButton->isEnabled);
    EXPECT_EQ(blocked.selectButton->tooltip,
              "Models can be changed when Vellora is not recording, transcribing, or preparing a model.");
}

// The chosen model's status follows the stage. Progress stages show a bar and a percentage only
// when a fraction is known, and failure switches to a retry status with an empty accessibility
// value.
TEST_F(SettingsPresenterTest, TheChosenModelFollowsItsPreparationStages) {
    using Stage = ModelPreparationStage;
    struct Case {
        Stage stage;
        std::string detail;
        ModelStatus::Kind kind;
        std::optional<double> bar;
        std::optional<std::string> percentage;
        std::string value;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The bar is clamped to 0..1 while the percentage keeps the raw value: 1.7 draws a full bar
    // but reads 170%, and -0.2 draws an empty bar reading -20%.
    for (const Case& c : std::vector<Case>{
             {Stage::contactingSource(), "Contacting the model source", ModelStatus::Kind::progress, std::nullopt,
              std::nullopt, "Contacting the model source"},
             {Stage::downloading(std::nullopt), "Downloading the model", ModelStatus::Kind::progress, std::nullopt,
              std::nullopt, "Downloading the model"},
             {Stage::downloading(0.5), "Downloading the model", ModelStatus::Kind::progress, 0.5, "50%", "50%"},
             {Stage::downloading(1.7), "Downloading the model", ModelStatus::Kind::progress, 1.0, "170%", "170%"},
             {Stage::downloading(-0.2), "Downloading the model", ModelStatus::Kind::progress, 0.0, "-20%", "-20%"},
             {Stage::optimizing(), "Optimising the model for this computer", ModelStatus::Kind::progress,
              std::nullopt, std::nullopt, "Optimising the model for this computer"},
             {Stage::failed(), "Model setup failed. Follow the alert, then retry.", ModelStatus::Kind::retry,
              std::nullopt, std::nullopt, ""},
         }) {
        const auto row = SettingsPresenter::modelRow(SpeechModel::ultra, SpeechModel::ultra, c.stage, false, false);
        EXPECT_EQ(row.detail, c.detail);
        EXPECT_EQ(row.status->kind, c.kind) << c.detail;
        EXPECT_EQ(row.status->barFraction, c.bar) << c.detail;
        EXPECT_EQ(row.status->percentage, c.percentage) << c.detail;
        EXPECT_EQ(row.status->accessibilityValue, c.value) << c.detail;
        // The preparing label is checked only for progress stages.
        if (c.kind == ModelStatus::Kind::progress) {
            EXPECT_EQ(row.status->accessibilityLabel, "Preparing Parakeet Ultra");
        }
    }
    // NaN draws an empty bar; the text stays the formatter's.
    const auto row =
        SettingsPresenter::modelRow(SpeechModel::v3, SpeechModel::v3, Stage::downloading(nan), true, true);
    EXPECT_EQ(row.status->barFraction, 0.0);
    EXPECT_EQ(row.status->percentage, Stage::downloading(nan).percentageText());
}

// Hold-to-talk and press-to-toggle each get their own footnote, and the trigger keys come back in
// the fixed order that the titles record.
TEST_F(SettingsPresenterTest, DictationTitlesFootnotesAndTriggerKeys) {
    EXPECT_EQ(SettingsPresenter::footnote(DictationActivationMode::holdToTalk),
              "Recording runs while the trigger key is held, and a quick tap cancels.");
    EXPECT_EQ(SettingsPresenter::footnote(DictationActivationMode::pressToToggle),
              "Press once to start recording. Press again to transcribe and insert.");
    std::vector<std::string> titles;
    for (const ModifierKey key : SettingsPresenter::triggerKeys()) titles.push_back(SettingsPresenter::title(key));
    EXPECT_EQ(titles, (std::vector<std::string>{"Right Ctrl", "Right Super", "Right Alt", "Left Super", "Left Alt",
                                                "Left Ctrl"}));
    // rightControl is shown as the function key, while other keys such as leftOption are shown as
    // themselves.
    EXPECT_EQ(SettingsPresenter::shownTriggerKey(ModifierKey::rightControl), ModifierKey::function);
    EXPECT_EQ(SettingsPresenter::shownTriggerKey(ModifierKey::leftOption), ModifierKey::leftOption);
}

// Each state has its own detail text, and a failure message replaces only the detail, leaving the
// other fields as they were. The last flag is set only for requiresApproval, and the second
// boolean is false only when the state is unavailable.
TEST_F(SettingsPresenterTest, LaunchAtLoginInEachState) {
    using L = LaunchAtLoginPresentation;
    const std::string failure = "The system refused.";
    struct Case {
        LoginItemState state;
        L shown;
    };
    for (const Case& c : std::vector<Case>{
             {LoginItemState::enabled,
              L{"Vellora opens automatically after you log in.", true, true,
                "Vellora opens automatically after you log in.", false}},
             {LoginItemState::disabled,
              L{"Vellora opens only when you open it.", false, true, "Vellora opens only when you open it.", false}},
             {LoginItemState::requiresApproval,
              L{"Approve Vellora in Login Items to finish turning this on.", true, true,
                "Approve Vellora in Login Items to finish turning this on.", true}},
             {LoginItemState::needsRegistration,
              L{"Turn this on to ask the system to register Vellora for login.", false, true,
                "Turn this on to ask the system to register Vellora for login.", false}},
             {LoginItemState::unavailable,
              L{"Opening at login is only available in an installed copy of Vellora.", false, false,
                "Opening at login is only available in an installed copy of Vellora.", false}},
         }) {
        EXPECT_EQ(SettingsPresenter::launchAtLogin(c.state, std::nullopt), c.shown);
        L failed = c.shown;
        failed.detail = failure;
        EXPECT_EQ(SettingsPresenter::launchAtLogin(c.state, failure), failed);
    }
}

// Each icon row's detail names the other place the app can be reached from, and the tray text for
// false warns that turning it off brings back the taskbar icon.
TEST_F(SettingsPresenterTest, IconRowDetailsNameTheOtherWayIn) {
    EXPECT_EQ(SettingsPresenter::taskbarDetail(true),
              "Keeps Vellora's icon in the taskbar and the app switcher. Vellora stays in the system tray either way.");
    EXPECT_EQ(SettingsPresenter::trayDetail(false),
              "Keeps Vellora's icon and its panel in the system tray. It is the only way into Vellora right now, so "
              "turning it off puts the taskbar icon back.");
}
