/*
 * Turns settings state into texts, flags and button descriptions for the settings window: tab
 * movement, shown sections and their headers, folding of permissions and the speech model,
 * permission rows, speech-model rows, and the trigger, login and icon options. Only moveTab,
 * toggle and resync change the presenter, through tab_ and disclosure_; the rest build values from
 * their arguments.
 */
#include "app/SettingsPresenter.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace quenly {

namespace {

// moveTab steps through this order.
constexpr std::array tabOrder{SettingsTab::general, SettingsTab::dictation, SettingsTab::audio,
                              SettingsTab::appearance};

// Only these two fold; toggle ignores the rest, which isExpanded keeps open.
bool canFold(SettingsSection section) {
    return section == SettingsSection::permissions || section == SettingsSection::speechModel;
}

// The preparation as the selected model's detail line tells it.
std::string stageText(const ModelPreparationStage& stage) {
    // A download shows fixed text; every other stage shows its accessibility value.
    if (stage.kind() == ModelPreparationStage::Kind::downloading) return "Downloading the model";
    return stage.accessibilityValue();
}

ModelStatus status(const std::string& title, const ModelPreparationStage& stage) {
    // Ready and failed give bare statuses; every other stage gives progress with labels, and a bar
    // only when a percentage text exists.
    switch (stage.kind()) {
        case ModelPreparationStage::Kind::ready: {
            ModelStatus ready;
            ready.kind = ModelStatus::Kind::ready;
            return ready;
        }
        case ModelPreparationStage::Kind::failed: {
            ModelStatus retry;
            retry.kind = ModelStatus::Kind::retry;
            return retry;
        }
        default:
            break;
    }
    ModelStatus progress;
    progress.kind = ModelStatus::Kind::progress;
    progress.percentage = stage.percentageText();
    progress.accessibilityLabel = "Preparing " + title;
    progress.accessibilityValue = stage.accessibilityValue();
    if (progress.percentage) {
        const double fraction = stage.fraction().value_or(0);
        // NaN becomes 0 and the rest is clamped: 1.3 gives 1, -0.2 gives 0, a missing fraction
        // gives 0.
        progress.barFraction = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    }
    return progress;
}

ModelSelectButton selectButton(const std::string& title, bool canChange, bool isDownloaded) {
    return ModelSelectButton{
        .title = isDownloaded ? "Use" : "Download and Use",
        .isEnabled = canChange,
        .tooltip = !canChange     ? SettingsPresenter::modelChangeBlocked
                   : isDownloaded ? "Switch to " + title + ". It is already on this computer."
                                  : "Download " + title + ", then switch to it.",
        .accessibilityLabel = (isDownloaded ? "Use " : "Download and use ") + title,
    };
}

}  // namespace

bool SettingsPresenter::moveTab(int offset) {
    const auto current = std::find(tabOrder.begin(), tabOrder.end(), tab_) - tabOrder.begin();
    // Clamped, never wrapping: from general, -1 stays put and returns false; from dictation, +5
    // lands on appearance.
    const auto target = std::clamp<std::ptrdiff_t>(current + offset, 0, tabOrder.size() - 1);
    if (target == current) return false;
    tab_ = tabOrder[target];
    return true;
}

std::vector<SettingsSectionItem> SettingsPresenter::shownSections(const SettingsReadiness& readiness) const {
    std::vector<SettingsSectionItem> items;
    // The second field is false for the first item only and true for each later one.
    for (const SettingsSection section : sections(tab_, readiness)) items.push_back({section, !items.empty()});
    return items;
}

std::set<SettingsTab> SettingsPresenter::needsAttention(const SettingsReadiness& readiness) {
    // Only general can need attention, since every section that readiness affects lives there.
    if (readiness.allReady()) return {};
    return {SettingsTab::general};
}

std::optional<SettingsSectionHeader> SettingsPresenter::header(SettingsSection section,
                                                               const SettingsReadiness& readiness,
                                                               SpeechModel chosen) const {
    std::string summary;
    // A header exists only for permissions with both allowed and for a ready speech model; its
    // expansion comes from the disclosure, not the readiness argument.
    if (section == SettingsSection::permissions && readiness.microphoneIsAuthorized &&
        readiness.accessibilityIsAuthorized) {
        summary = "Microphone and Accessibility allowed";
    } else if (section == SettingsSection::speechModel && readiness.speechModelIsReady) {
        summary = std::string(displayName(chosen)) + " loaded locally";
    } else {
        return std::nullopt;
    }
    return SettingsSectionHeader{disclosure_.isExpanded(section), std::move(summary)};
}

void SettingsPresenter::toggle(SettingsSection section) {
    if (!canFold(section)) return;
    // Stores the opposite of the effective state, so the first toggle of an open section stores
    // false.
    disclosure_.overrides[section] = !disclosure_.isExpanded(section);
}

bool SettingsPresenter::resync(const SettingsReadiness& readiness) {
    // Unchanged readiness keeps hand overrides; any change restarts from the defaults.
    if (readiness == disclosure_.readiness) return false;
    disclosure_ = SettingsDisclosure{readiness, {}};
    return true;
}

PermissionRowPresentation SettingsPresenter::microphoneRow(bool isAuthorized, bool isDenied) {
    // A denied microphone sends the user to system settings rather than asking again.
    return PermissionRowPresentation{"Microphone",
                                     isAuthorized ? "Allowed" : "Required for dictation and insertion", isAuthorized,
                                     isDenied ? "Open system settings" : "Allow Microphone"};
}

PermissionRowPresentation SettingsPresenter::accessibilityRow(bool isAuthorized) {
    return PermissionRowPresentation{"Accessibility",
                                     isAuthorized ? "Allowed" : "Required for dictation and insertion", isAuthorized,
                                     "Open Accessibility"};
}

std::string SettingsPresenter::sizeLine(SpeechModel model) {
    // Every model other than v3 gets the second line.
    return model == SpeechModel::v3 ? "Original model · about 460 MB" : "Post-trained V3 model · about 600 MB";
}

ModelRowPresentation SettingsPresenter::modelRow(SpeechModel model, SpeechModel chosen,
                                                 const ModelPreparationStage& stage, bool canChangeSpeechModel,
                                                 bool isDownloaded) {
    ModelRowPresentation row;
    row.model = model;
    row.title = std::string(displayName(model));
    row.isSelected = model == chosen;
    // The selected row shows preparation detail and status; an unselected one shows size and
    // download state with a select button, and records isDownloaded only then.
    if (row.isSelected) {
        row.detail = stage.kind() == ModelPreparationStage::Kind::ready ? "In use · " + sizeLine(model)
                                                                         : stageText(stage);
        row.status = status(row.title, stage);
    } else {
        row.isDownloaded = isDownloaded;
        row.detail = sizeLine(model) + " · " + (isDownloaded ? "Downloaded" : "Not downloaded");
        row.selectButton = selectButton(row.title, canChangeSpeechModel, isDownloaded);
    }
    // A selected, ready row reads "<title>, selected. In use · <size line>".
    row.accessibilityLabel = row.title + (row.isSelected ? ", selected. " : ". ") + row.detail;
    return row;
}

std::string SettingsPresenter::title(DictationActivationMode mode) {
    return mode == DictationActivationMode::pressToToggle ? "Press to toggle" : "Hold to talk";
}

std::string SettingsPresenter::footnote(DictationActivationMode mode) {
    return mode == DictationActivationMode::pressToToggle
               ? "Press once to start recording. Press again to transcribe and insert."
               : "Recording runs while the trigger key is held, and a quick tap cancels.";
}

const std::vector<ModifierKey>& SettingsPresenter::triggerKeys() {
    // rightControl is not offered; shownTriggerKey shows a stored rightControl as function, which
    // title also names Right Ctrl.
    static const std::vector<ModifierKey> keys{ModifierKey::function,    ModifierKey::rightCommand,
                                               ModifierKey::rightOption, ModifierKey::leftCommand,
                                               ModifierKey::leftOption,  ModifierKey::leftControl};
    return keys;
}

std::string SettingsPresenter::title(ModifierKey key) {
    switch (key) {
        case ModifierKey::function:
        case ModifierKey::rightControl:
            return "Right Ctrl";
        case ModifierKey::rightCommand:
            return "Right Super";
        case ModifierKey::rightOption:
            return "Right Alt";
        case ModifierKey::leftCommand:
            return "Left Super";
        case ModifierKey::leftOption:
            return "Left Alt";
        case ModifierKey::leftControl:
            return "Left Ctrl";
    }
    return {};
}

ModifierKey SettingsPresenter::shownTriggerKey(ModifierKey stored) {
    return stored == ModifierKey::rightControl ? ModifierKey::function : stored;
}

std::string SettingsPresenter::sentence(LoginItemState state) {
    switch (state) {
        case LoginItemState::enabled:
            return "Vellora opens automatically after you log in.";
        case LoginItemState::disabled:
            return "Vellora opens only when you open it.";
        case LoginItemState::requiresApproval:
            return "Approve Vellora in Login Items to finish turning this on.";
        case LoginItemState::needsRegistration:
            return "Turn this on to ask the system to register Vellora for login.";
        case LoginItemState::unavailable:
            return "Opening at login is only available in an installed copy of Vellora.";
    }
    return {};
}

LaunchAtLoginPresentation SettingsPresenter::launchAtLogin(LoginItemState state,
                                                           const std::optional<std::string>& failure) {
    const std::string stateSentence = sentence(state);
    return LaunchAtLoginPresentation{
        .detail = failure.value_or(stateSentence),
        .isOn = state == LoginItemState::enabled || state == LoginItemState::requiresApproval,
        .isEnabled = state != LoginItemState::unavailable,
        .tooltip = stateSentence,
        .showsOpenLoginItems = state == LoginItemState::requiresApproval,
    };
}

std::string SettingsPresenter::taskbarDetail(bool showsTrayIcon) {
    // The text depends on the other icon: with it hidden, this icon is the only way in, so turning
    // it off brings the other back.
    return showsTrayIcon ? "Keeps Vellora's icon in the taskbar and the app switcher. Vellora stays in the system "
                           "tray either way."
                         : "Keeps Vellora's icon in the taskbar and the app switcher. It is the only way into "
                           "Vellora right now, so turning it off puts the system tray icon back.";
}

std::string SettingsPresenter::trayDetail(bool showsTaskbarIcon) {
    return showsTaskbarIcon ? "Keeps Vellora's icon and its panel in the system tray. Vellora stays in the taskbar "
                              "either way."
                            : "Keeps Vellora's icon and its panel in the system tray. It is the only way into "
                              "Vellora right now, so turning it off puts the taskbar icon back.";
}

}  // namespace quenly
