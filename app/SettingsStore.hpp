#pragma once

#include "app/Domain.hpp"
#include "app/MacroBindings.hpp"
#include "app/SpeechModel.hpp"
#include "app/TriggerKeySettings.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/runtime/Published.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quenly {

// The user's settings: one published value each, read from the user defaults at creation
// (anything missing or unreadable gives the default; nothing is written) and written to
// its own key by its setter, after it is published. Main thread only.
class SettingsStore final : public TriggerKeySettings {
public:
    template <class T>
    using Observer = std::function<void(const T&)>;
    using Subscription = platform::runtime::Subscription;
    using SubscribeOptions = platform::runtime::SubscribeOptions;

    explicit SettingsStore(std::shared_ptr<platform::foundation::UserDefaults> defaults);
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The store the settings live in, where pages keep small state of their own.
    const std::shared_ptr<platform::foundation::UserDefaults>& defaults() const { return defaults_; }

    // Observers hear before any published value of the store changes.
    Subscription subscribeWillChange(std::function<void()> observer) {
        return objectWillChange_.subscribe([observer = std::move(observer)](std::monostate) { observer(); });
    }

    SpeechModel speechModel() const { return speechModel_.value(); }
    void setSpeechModel(SpeechModel model);
    Subscription subscribeSpeechModel(Observer<SpeechModel> observer, SubscribeOptions options = {}) {
        return speechModel_.subscribe(std::move(observer), options);
    }

    DictationActivationMode dictationActivationMode() const override { return dictationActivationMode_.value(); }
    void setDictationActivationMode(DictationActivationMode mode);
    Subscription subscribeDictationActivationMode(Observer<DictationActivationMode> observer,
                                                  SubscribeOptions options = {}) {
        return dictationActivationMode_.subscribe(std::move(observer), options);
    }

    ModifierKey dictationModifier() const override { return dictationModifier_.value(); }
    void setDictationModifier(ModifierKey key);
    Subscription subscribeDictationModifier(Observer<ModifierKey> observer, SubscribeOptions options = {}) {
        return dictationModifier_.subscribe(std::move(observer), options);
    }

    const MacroBindings& macroBindings() const override { return macroBindings_.value(); }
    Subscription subscribeMacroBindings(Observer<MacroBindings> observer) override {
        return macroBindings_.subscribe(std::move(observer));
    }
    // The macro edits throw MacroBindingIssue and then change nothing. An edit that leaves the
    // list as it was neither publishes nor stores.
    void setMacroShortcut(const MacroShortcut& shortcut, const std::string& bindingID);
    void removeMacro(const std::string& bindingID);
    // Puts the factory shortcut back on the action's factory binding.
    void restoreDefaultMacro(GlobeChordAction action);
    void setMacroAction(GlobeChordAction action, const std::string& bindingID);
    MacroBinding addMacro(GlobeChordAction action, const MacroShortcut& shortcut);

    platform::runtime::Published<bool>& isCapturingMacroShortcut() override { return isCapturingMacroShortcut_; }

    double tapMaximumDuration() const override { return tapMaximumDuration_.value(); }
    // Stored unchanged; a non-finite value throws std::invalid_argument and changes nothing.
    void setTapMaximumDuration(double seconds);
    Subscription subscribeTapMaximumDuration(Observer<double> observer, SubscribeOptions options = {}) {
        return tapMaximumDuration_.subscribe(std::move(observer), options);
    }

    WaveformPalette waveformPalette() const { return waveformPalette_.value(); }
    void setWaveformPalette(WaveformPalette palette);
    Subscription subscribeWaveformPalette(Observer<WaveformPalette> observer, SubscribeOptions options = {}) {
        return waveformPalette_.subscribe(std::move(observer), options);
    }

    AppAppearance appAppearance() const { return appAppearance_.value(); }
    void setAppAppearance(AppAppearance appearance);
    Subscription subscribeAppAppearance(Observer<AppAppearance> observer, SubscribeOptions options = {}) {
        return appAppearance_.subscribe(std::move(observer), options);
    }

    OverlayStyle overlayStyle() const { return overlayStyle_.value(); }
    void setOverlayStyle(OverlayStyle style);
    Subscription subscribeOverlayStyle(Observer<OverlayStyle> observer, SubscribeOptions options = {}) {
        return overlayStyle_.subscribe(std::move(observer), options);
    }

    const std::optional<OverlayPlacement>& pillPlacement() const { return pillPlacement_.value(); }
    // None removes the stored placement.
    void setPillPlacement(std::optional<OverlayPlacement> placement);
    Subscription subscribePillPlacement(Observer<std::optional<OverlayPlacement>> observer,
                                        SubscribeOptions options = {}) {
        return pillPlacement_.subscribe(std::move(observer), options);
    }

    // Not stored; true while the user arranges the pill overlay.
    platform::runtime::Published<bool>& isArrangingPill() { return isArrangingPill_; }

    HistoryDisplayDensity historyDisplayDensity() const { return historyDisplayDensity_.value(); }
    void setHistoryDisplayDensity(HistoryDisplayDensity density);
    Subscription subscribeHistoryDisplayDensity(Observer<HistoryDisplayDensity> observer,
                                                SubscribeOptions options = {}) {
        return historyDisplayDensity_.subscribe(std::move(observer), options);
    }

    // At least one of the two icons stays on: hiding one first shows the other.
    bool showsMenuBarIcon() const { return showsMenuBarIcon_.value(); }
    void setShowsMenuBarIcon(bool visible);
    Subscription subscribeShowsMenuBarIcon(Observer<bool> observer, SubscribeOptions options = {}) {
        return showsMenuBarIcon_.subscribe(std::move(observer), options);
    }
    bool showsDockIcon() const { return showsDockIcon_.value(); }
    void setShowsDockIcon(bool visible);
    Subscription subscribeShowsDockIcon(Observer<bool> observer, SubscribeOptions options = {}) {
        return showsDockIcon_.subscribe(std::move(observer), options);
    }

    double mainWindowTranslucency() const { return mainWindowTranslucency_.value(); }
    // Clamped to 0...1 before it is published; stored unless a slider drag is in progress.
    // NaN throws std::invalid_argument and changes nothing.
    void setMainWindowTranslucency(double translucency);
    Subscription subscribeMainWindowTranslucency(Observer<double> observer, SubscribeOptions options = {}) {
        return mainWindowTranslucency_.subscribe(std::move(observer), options);
    }
    bool isAdjustingMainWindowTranslucency() const { return isAdjustingMainWindowTranslucency_; }
    // True when a drag of the slider begins; false when it ends, which stores the value once.
    void setMainWindowTranslucencyIsAdjusting(bool adjusting);

private:
    void editMacroBindings(const std::function<void(MacroBindings&)>& edit);
    template <class T>
    void forwardWillChange(platform::runtime::Published<T>& property);
    void storeShowsMenuBarIcon(bool visible);
    void storeShowsDockIcon(bool visible);

    std::shared_ptr<platform::foundation::UserDefaults> defaults_;
    platform::runtime::Published<std::monostate> objectWillChange_;
    platform::runtime::Published<SpeechModel> speechModel_;
    platform::runtime::Published<DictationActivationMode> dictationActivationMode_;
    platform::runtime::Published<ModifierKey> dictationModifier_;
    platform::runtime::Published<MacroBindings> macroBindings_;
    platform::runtime::Published<bool> isCapturingMacroShortcut_{false};
    platform::runtime::Published<double> tapMaximumDuration_;
    platform::runtime::Published<WaveformPalette> waveformPalette_;
    platform::runtime::Published<AppAppearance> appAppearance_;
    platform::runtime::Published<OverlayStyle> overlayStyle_;
    platform::runtime::Published<std::optional<OverlayPlacement>> pillPlacement_;
    platform::runtime::Published<bool> isArrangingPill_{false};
    platform::runtime::Published<HistoryDisplayDensity> historyDisplayDensity_;
    platform::runtime::Published<bool> showsMenuBarIcon_;
    platform::runtime::Published<bool> showsDockIcon_;
    platform::runtime::Published<double> mainWindowTranslucency_;
    bool isAdjustingMainWindowTranslucency_ = false;
    std::vector<Subscription> willChangeForwarding_;
};

}  // namespace quenly
