#pragma once

#include "app/SettingsPresenter.hpp"
#include "app/ui/DisclosureHeading.hpp"
#include "app/ui/MainScrollablePage.hpp"
#include "app/ui/QueuedRefresh.hpp"
#include "platform/runtime/Published.hpp"
#include "platform/runtime/Subscription.hpp"

#include <QPointer>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class QAbstractButton;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quenly {

class AudioDeviceRouter;
class DictationCoordinator;
class DictationReadinessModel;
class LoginItemController;
class ModelProgressView;
class ParakeetEngine;
class SegmentedPicker;
class SettingsStore;
class SettingsTabBar;
class SmallSwitch;
class TranslucencySlider;
class WaveformPaletteSwatch;
class UpdateController;

// The Settings page: its header, the tab bar and the sections of the selected tab, ordered
// and folded by readiness. A change updates the rows it touches; a new download share only
// the progress view; a change of readiness, a tab or a fold lays out the sections anew.
// Each showing refreshes permissions, the event tap and the login item. Main thread only.
class SettingsView : public MainScrollablePage {
public:
    struct Services {
        DictationCoordinator& coordinator;
        DictationReadinessModel& status;
        SettingsStore& settings;
        UpdateController& updates;
        LoginItemController& loginItem;
        AudioDeviceRouter& audioDevices;
        // Answers whether a model's files are on this computer.
        const ParakeetEngine& speechEngine;
        // Whether the desktop has a tray; without it the page takes the tray for there.
        platform::runtime::Published<bool>* trayIsAvailable = nullptr;
    };

    // Without a disclosure the page starts as if nothing were ready.
    explicit SettingsView(Services services, std::optional<SettingsDisclosure> disclosure = std::nullopt,
                          QWidget* parent = nullptr);

    const SettingsPresenter& presenter() const { return presenter_; }
    SettingsTabBar& tabBar() { return *tabBar_; }
    void selectTab(SettingsTab tab);
    // The shown sections by object name "section.<raw value>", in order.
    std::vector<QWidget*> shownSections() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void moveTab(int offset);
    void refreshOnAppear();
    void sync();
    void rebuildSections();
    // In the same place of the page.
    void replaceSection(QWidget* old, QWidget* replacement);
    QWidget* section(SettingsSection section, const SettingsReadiness& readiness, bool showsRule);
    std::optional<EditorialDisclosure> disclosure(SettingsSection section, const SettingsReadiness& readiness);

    QWidget* permissionsSection(const SettingsReadiness& readiness, bool showsRule);
    QWidget* permissionRow(const PermissionRowPresentation& row, std::function<void()> action);
    QWidget* modelSection(const SettingsReadiness& readiness, bool showsRule);
    QWidget* modelRow(const ModelRowPresentation& row);
    QWidget* modelStatus(const ModelStatus& status);
    QWidget* modelSelectButton(const ModelRowPresentation& row);
    // Without a known answer, asks the files whether the other model is downloaded.
    std::vector<ModelRowPresentation> modelRows(std::optional<bool> otherIsDownloaded = std::nullopt) const;
    QWidget* dictationSection(bool showsRule);
    QWidget* updatesSection(bool showsRule);
    QWidget* generalSection(bool showsRule);
    QWidget* appearanceSection(bool showsRule);
    QWidget* transparencyRow();
    QWidget* paletteRow();
    QWidget* pillPositionRow();

    void updatePermissions();
    void updateModel();
    void updateDictation();
    void updateUpdates();
    void updateGeneral();
    void updateAppearance();

    Services services_;
    SettingsPresenter presenter_;
    SettingsReadiness builtReadiness_;
    SettingsTabBar* tabBar_;
    QWidget* sectionsBox_;
    QVBoxLayout* sections_;
    QueuedRefresh syncs_;

    std::pair<PermissionRowPresentation, PermissionRowPresentation> shownPermissions_;
    std::vector<ModelRowPresentation> shownModelRows_;
    std::optional<SettingsSectionHeader> shownModelHeader_;
    bool shownOtherIsDownloaded_ = false;
    QPointer<QWidget> permissions_;
    QPointer<QWidget> model_;
    QPointer<ModelProgressView> progress_;
    QPointer<SegmentedPicker> activation_;
    QPointer<QComboBox> triggerKey_;
    QPointer<QLabel> dictationFootnote_;
    QPointer<QWidget> updateTexts_;
    QPointer<QLabel> updateSentence_;
    QPointer<QPushButton> checkForUpdates_;
    QPointer<QLabel> launchDetail_;
    QPointer<SmallSwitch> launchSwitch_;
    QPointer<QPushButton> openLoginItems_;
    QPointer<QLabel> taskbarDetail_;
    QPointer<SmallSwitch> taskbarSwitch_;
    QPointer<QLabel> trayDetail_;
    QPointer<SmallSwitch> traySwitch_;
    QPointer<SegmentedPicker> appearancePicker_;
    QPointer<TranslucencySlider> translucency_;
    std::vector<QPointer<WaveformPaletteSwatch>> swatches_;
    QPointer<SegmentedPicker> overlayPicker_;
    QPointer<QLabel> overlayDetail_;
    QPointer<QWidget> pillDivider_;
    QPointer<QWidget> pillRow_;
    QPointer<QLabel> pillDetail_;
    QPointer<QPushButton> resetPill_;
    QPointer<QPushButton> arrangePill_;

    std::vector<platform::runtime::Subscription> observations_;
};

}  // namespace quenly
