#pragma once

#include "app/Domain.hpp"
#include "app/LoginItemService.hpp"
#include "app/SettingsDisclosure.hpp"
#include "app/SpeechModel.hpp"
#include "app/UpdatePresentation.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quenly {

// One section as the Settings page places it.
struct SettingsSectionItem {
    SettingsSection section;
    bool showsRule = false;

    bool operator==(const SettingsSectionItem&) const = default;
};

// The folding header of a section that may fold.
struct SettingsSectionHeader {
    bool isExpanded = true;
    std::string summary;

    bool operator==(const SettingsSectionHeader&) const = default;
};

// What the selected model's status shows.
struct ModelStatus {
    enum class Kind { ready, retry, progress };
    Kind kind = Kind::ready;
    // Progress only: the bar's share, clamped to 0...1 (NaN as 0), while a download with a
    // known fraction has its percentage; otherwise the spinner.
    std::optional<double> barFraction;
    std::optional<std::string> percentage;
    std::string accessibilityLabel;
    std::string accessibilityValue;

    bool operator==(const ModelStatus&) const = default;
};

// The other model's select button.
struct ModelSelectButton {
    std::string title;
    bool isEnabled = true;
    std::string tooltip;
    std::string accessibilityLabel;

    bool operator==(const ModelSelectButton&) const = default;
};

// One row of the speech-model section.
struct ModelRowPresentation {
    SpeechModel model = SpeechModel::v3;
    std::string title;
    std::string detail;
    bool isSelected = false;
    // Only the other model's row asks.
    bool isDownloaded = false;
    std::string accessibilityLabel;
    // Exactly one of the two, by `isSelected`.
    std::optional<ModelStatus> status;
    std::optional<ModelSelectButton> selectButton;

    bool operator==(const ModelRowPresentation&) const = default;
};

// One permission row.
struct PermissionRowPresentation {
    std::string title;
    std::string detail;
    bool isGranted = false;
    std::string buttonTitle;

    bool operator==(const PermissionRowPresentation&) const = default;
};

// The launch-at-login row.
struct LaunchAtLoginPresentation {
    std::string detail;
    bool isOn = false;
    bool isEnabled = true;
    std::string tooltip;
    bool showsOpenLoginItems = false;

    bool operator==(const LaunchAtLoginPresentation&) const = default;
};

// The rules of the Settings page without its widgets: the selected tab, which sections show
// and in which order, which fold, and every text of the General and Dictation tabs' sections.
// Main thread only.
class SettingsPresenter {
public:
    static constexpr const char* pageTitle = "Settings";
    static constexpr const char* pageSubtitle = "How Vellora listens, types, sounds, and looks.";
    static constexpr const char* modelChangeBlocked =
        "Models can be changed when Vellora is not recording, transcribing, or preparing a model.";

    explicit SettingsPresenter(SettingsDisclosure disclosure = {}) : disclosure_(std::move(disclosure)) {}

    SettingsTab tab() const { return tab_; }
    void selectTab(SettingsTab tab) { tab_ = tab; }
    // Left and right through the tabs, clamped at the ends; false when nothing moved.
    bool moveTab(int offset);

    const SettingsDisclosure& disclosure() const { return disclosure_; }
    std::vector<SettingsSectionItem> shownSections(const SettingsReadiness& readiness) const;
    static std::set<SettingsTab> needsAttention(const SettingsReadiness& readiness);
    // None for a section that cannot fold now.
    std::optional<SettingsSectionHeader> header(SettingsSection section, const SettingsReadiness& readiness,
                                                SpeechModel chosen) const;
    // Stores the opposite of what the section shows now.
    void toggle(SettingsSection section);
    // A readiness that differs from the disclosure's clears the user's choices; true then.
    bool resync(const SettingsReadiness& readiness);

    // ---- Permissions and speech model ----
    static PermissionRowPresentation microphoneRow(bool isAuthorized, bool isDenied);
    static PermissionRowPresentation accessibilityRow(bool isAuthorized);
    static std::string sizeLine(SpeechModel model);
    static ModelRowPresentation modelRow(SpeechModel model, SpeechModel chosen, const ModelPreparationStage& stage,
                                         bool canChangeSpeechModel, bool isDownloaded);

    // ---- Dictation ----
    static std::string title(DictationActivationMode mode);
    static std::string footnote(DictationActivationMode mode);
    // The trigger keys the picker lists, in order. Right Control is the key the monitor
    // already serves for `function`, so it is not offered twice.
    static const std::vector<ModifierKey>& triggerKeys();
    static std::string title(ModifierKey key);
    // The listed key that shows a stored one.
    static ModifierKey shownTriggerKey(ModifierKey stored);

    // ---- Updates and general ----
    static std::string sentence(LoginItemState state);
    static LaunchAtLoginPresentation launchAtLogin(LoginItemState state, const std::optional<std::string>& failure);
    static std::string taskbarDetail(bool showsTrayIcon);
    static std::string trayDetail(bool showsTaskbarIcon);
    // The tray and taskbar rows on a desktop without a tray.
    static constexpr const char* noTrayDetail =
        "This desktop has no system tray, so Vellora stays in the taskbar, and closing its window minimises it.";
    static constexpr const char* noTrayTaskbarDetail =
        "Keeps Vellora's icon in the taskbar and the app switcher. This desktop has no system tray, so Vellora "
        "stays in the taskbar either way.";

private:
    SettingsTab tab_ = SettingsTab::general;
    SettingsDisclosure disclosure_;
};

}  // namespace quenly
