/*
 * Reads every setting from the user defaults once, in the constructor, and writes a value back
 * only from a setter or from the end of a translucency drag. A missing or unreadable value falls
 * back as each reader below describes. Each setter publishes the new value first and then stores
 * it under its own key. The constructor links every published property to the store's will-change
 * signal, so one subscription hears any change. The icon setters keep at least one icon visible,
 * the translucency setter holds back storing during a drag, and macro edits work on a copy that is
 * stored only when it differs.
 */
#include "app/SettingsStore.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quenly {
namespace {

using platform::foundation::UserDefaults;

namespace keys {
// Each setting's key in the defaults; renaming one leaves values stored under the old name unread.
constexpr std::string_view speechModel = "speechModel";
constexpr std::string_view dictationActivationMode = "dictationActivationMode";
constexpr std::string_view dictationModifier = "dictationModifier";
constexpr std::string_view macroBindings = "macroBindings";
constexpr std::string_view tapMaximumDuration = "tapMaximumDuration";
constexpr std::string_view waveformPalette = "waveformPalette";
constexpr std::string_view appAppearance = "appAppearance";
constexpr std::string_view overlayStyle = "overlayStyle";
constexpr std::string_view pillPlacement = "pillPlacement";
constexpr std::string_view historyDisplayDensity = "historyDisplayDensity";
constexpr std::string_view showsMenuBarIcon = "showsMenuBarIcon";
constexpr std::string_view showsDockIcon = "showsDockIcon";
constexpr std::string_view mainWindowTranslucency = "mainWindowTranslucency";
}  // namespace keys

// Seconds, used when the stored duration is missing, unreadable or not positive.
constexpr double defaultTapMaximumDuration = 0.24;
constexpr double defaultMainWindowTranslucency = 0.45;

// A missing key, or a string that fromRawValue cannot map, gives the enum's RawValues default.
template <class E>
E readRawValue(const UserDefaults& defaults, std::string_view key) {
    const auto text = defaults.string(key);
    return text ? fromRawValue<E>(*text).value_or(RawValues<E>::defaultValue) : RawValues<E>::defaultValue;
}

// A present key that is not a Boolean reads false, as the defaults' own Boolean reading does.
bool readBool(const UserDefaults& defaults, std::string_view key, bool whenMissing) {
    // Only a missing key gives the caller's fallback (true for both icons).
    if (!defaults.object(key)) return whenMissing;
    return defaults.boolValue(key).value_or(false);
}

// Zero, negative or unreadable durations would make every press a hold or a tap.
double readTapMaximumDuration(const UserDefaults& defaults) {
    // A stored 0.3 reads as 0.3, while 0, -1 or NaN (NaN > 0 is false) read as 0.24.
    const auto seconds = defaults.doubleValue(keys::tapMaximumDuration);
    return seconds && *seconds > 0 ? *seconds : defaultTapMaximumDuration;
}

// For example, 1.7 becomes 1.0 and -0.2 becomes 0.0.
double clampedTranslucency(double value) { return std::clamp(value, 0.0, 1.0); }

double readMainWindowTranslucency(const UserDefaults& defaults) {
    // Only a missing key gives 0.45. A present value that doubleValue cannot read becomes 0, which
    // then passes the clamp unchanged.
    if (!defaults.object(keys::mainWindowTranslucency)) return defaultMainWindowTranslucency;
    return clampedTranslucency(defaults.doubleValue(keys::mainWindowTranslucency).value_or(0));
}

std::optional<OverlayPlacement> readPillPlacement(const UserDefaults& defaults) {
    // Missing data or data that fails to decode both read as no placement, the same as after
    // setPillPlacement removes the key.
    const auto data = defaults.data(keys::pillPlacement);
    if (!data) return std::nullopt;
    try {
        return OverlayPlacement::decoded(*data);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

MacroBindings readMacroBindings(const UserDefaults& defaults) {
    // Missing data, a decoding error or a MacroBindingIssue gives the factory bindings. Nothing is
    // written here, so unreadable data stays stored until the next macro edit replaces it.
    const auto data = defaults.data(keys::macroBindings);
    if (!data) return MacroBindings::factoryDefaults();
    try {
        return MacroBindings::decoded(*data);
    } catch (const DecodingError&) {
    } catch (const MacroBindingIssue&) {
    }
    return MacroBindings::factoryDefaults();
}

}  // namespace

// Members initialise in declaration order. defaults_ comes first, so every reader can use it, and
// showsMenuBarIcon_ comes before showsDockIcon_, which reads it. If both are stored false, the
// menu-bar icon reads false and the dock reads false || true = true, so at least one icon is on
// from the start.
SettingsStore::SettingsStore(std::shared_ptr<UserDefaults> defaults)
    : defaults_(std::move(defaults)),
      speechModel_(readRawValue<SpeechModel>(*defaults_, keys::speechModel)),
      dictationActivationMode_(readRawValue<DictationActivationMode>(*defaults_, keys::dictationActivationMode)),
      dictationModifier_(readRawValue<ModifierKey>(*defaults_, keys::dictationModifier)),
      macroBindings_(readMacroBindings(*defaults_)),
      tapMaximumDuration_(readTapMaximumDuration(*defaults_)),
      waveformPalette_(readRawValue<WaveformPalette>(*defaults_, keys::waveformPalette)),
      appAppearance_(readRawValue<AppAppearance>(*defaults_, keys::appAppearance)),
      overlayStyle_(readRawValue<OverlayStyle>(*defaults_, keys::overlayStyle)),
      pillPlacement_(readPillPlacement(*defaults_)),
      historyDisplayDensity_(readRawValue<HistoryDisplayDensity>(*defaults_, keys::historyDisplayDensity)),
      showsMenuBarIcon_(readBool(*defaults_, keys::showsMenuBarIcon, true)),
      showsDockIcon_(readBool(*defaults_, keys::showsDockIcon, true) || !showsMenuBarIcon_.value()),
      mainWindowTranslucency_(readMainWindowTranslucency(*defaults_)) {
    // This includes the unstored isCapturingMacroShortcut_ and isArrangingPill_, so their changes
    // also reach will-change observers.
    forwardWillChange(speechModel_);
    forwardWillChange(dictationActivationMode_);
    forwardWillChange(dictationModifier_);
    forwardWillChange(macroBindings_);
    forwardWillChange(isCapturingMacroShortcut_);
    forwardWillChange(tapMaximumDuration_);
    forwardWillChange(waveformPalette_);
    forwardWillChange(appAppearance_);
    forwardWillChange(overlayStyle_);
    forwardWillChange(pillPlacement_);
    forwardWillChange(isArrangingPill_);
    forwardWillChange(historyDisplayDensity_);
    forwardWillChange(showsMenuBarIcon_);
    forwardWillChange(showsDockIcon_);
    forwardWillChange(mainWindowTranslucency_);
}

// Subscribed first, so the store's own signal comes before the property's observers.
template <class T>
void SettingsStore::forwardWillChange(platform::runtime::Published<T>& property) {
    // The subscriptions are kept for the store's lifetime. Each lambda captures this, which fits
    // the deleted copy operations.
    willChangeForwarding_.push_back(property.subscribe([this](const T&) { objectWillChange_.set({}); }));
}

void SettingsStore::setSpeechModel(SpeechModel model) {
    // Observers run before the write, while the defaults still hold the old value.
    speechModel_.set(model);
    defaults_->setString(keys::speechModel, rawValue(model));
}

void SettingsStore::setDictationActivationMode(DictationActivationMode mode) {
    dictationActivationMode_.set(mode);
    defaults_->setString(keys::dictationActivationMode, rawValue(mode));
}

void SettingsStore::setDictationModifier(ModifierKey key) {
    dictationModifier_.set(key);
    defaults_->setString(keys::dictationModifier, rawValue(key));
}

void SettingsStore::setTapMaximumDuration(double seconds) {
    // The check comes before any change, so infinity or NaN leaves both the published and the
    // stored value as they were. Zero or a negative number is accepted and stored, but the next
    // launch reads it back as 0.24.
    if (!std::isfinite(seconds)) throw std::invalid_argument("The tap duration must be a finite number of seconds.");
    tapMaximumDuration_.set(seconds);
    defaults_->setDouble(keys::tapMaximumDuration, seconds);
}

void SettingsStore::setWaveformPalette(WaveformPalette palette) {
    waveformPalette_.set(palette);
    defaults_->setString(keys::waveformPalette, rawValue(palette));
}

void SettingsStore::setAppAppearance(AppAppearance appearance) {
    appAppearance_.set(appearance);
    defaults_->setString(keys::appAppearance, rawValue(appearance));
}

void SettingsStore::setOverlayStyle(OverlayStyle style) {
    overlayStyle_.set(style);
    defaults_->setString(keys::overlayStyle, rawValue(style));
}

void SettingsStore::setPillPlacement(std::optional<OverlayPlacement> placement) {
    pillPlacement_.set(placement);
    if (placement) {
        defaults_->setData(keys::pillPlacement, placement->encoded());
    } else {
        defaults_->remove(keys::pillPlacement);
    }
}

void SettingsStore::setHistoryDisplayDensity(HistoryDisplayDensity density) {
    historyDisplayDensity_.set(density);
    defaults_->setString(keys::historyDisplayDensity, rawValue(density));
}

// Hiding the menu-bar icon while the dock is off gives dockVisible = false || true = true. The
// dock is therefore shown before the menu-bar icon is hidden, and observers never see both off.
// Each write happens only when the value differs.
void SettingsStore::setShowsMenuBarIcon(bool visible) {
    const bool dockVisible = showsDockIcon() || !visible;
    if (dockVisible != showsDockIcon()) storeShowsDockIcon(dockVisible);
    if (visible != showsMenuBarIcon()) storeShowsMenuBarIcon(visible);
}

void SettingsStore::setShowsDockIcon(bool visible) {
    // Mirrors setShowsMenuBarIcon: hiding the dock while the menu-bar icon is off shows the
    // menu-bar icon first.
    const bool menuBarVisible = showsMenuBarIcon() || !visible;
    if (menuBarVisible != showsMenuBarIcon()) storeShowsMenuBarIcon(menuBarVisible);
    if (visible != showsDockIcon()) storeShowsDockIcon(visible);
}

void SettingsStore::storeShowsMenuBarIcon(bool visible) {
    showsMenuBarIcon_.set(visible);
    defaults_->setBool(keys::showsMenuBarIcon, visible);
}

void SettingsStore::storeShowsDockIcon(bool visible) {
    showsDockIcon_.set(visible);
    defaults_->setBool(keys::showsDockIcon, visible);
}

void SettingsStore::setMainWindowTranslucency(double translucency) {
    // Only NaN is rejected; +infinity clamps to 1 and -infinity to 0.
    if (std::isnan(translucency)) throw std::invalid_argument("The translucency must be a number.");
    const double clamped = clampedTranslucency(translucency);
    mainWindowTranslucency_.set(clamped);
    // During a drag the value is still published, so observers follow it, but nothing is written
    // until the drag ends.
    if (!isAdjustingMainWindowTranslucency_) defaults_->setDouble(keys::mainWindowTranslucency, clamped);
}

void SettingsStore::setMainWindowTranslucencyIsAdjusting(bool adjusting) {
    // Ending twice stores once, because a repeat of the current state returns here.
    if (adjusting == isAdjustingMainWindowTranslucency_) return;
    isAdjustingMainWindowTranslucency_ = adjusting;
    if (!adjusting) {
        // Stores whatever was last published, so a drag that ends stores its final position once.
        defaults_->setDouble(keys::mainWindowTranslucency, clampedTranslucency(mainWindowTranslucency()));
    }
}

void SettingsStore::setMacroShortcut(const MacroShortcut& shortcut, const std::string& bindingID) {
    editMacroBindings([&](MacroBindings& bindings) { bindings.setShortcut(shortcut, bindingID); });
}

void SettingsStore::removeMacro(const std::string& bindingID) {
    editMacroBindings([&](MacroBindings& bindings) { bindings.remove(bindingID); });
}

void SettingsStore::restoreDefaultMacro(GlobeChordAction action) {
    // The factory list is searched for the action's factory ID. If it is absent, bindingNotFound
    // is thrown before any edit. Otherwise its shortcut goes onto the current binding with that
    // ID.
    const auto id = factoryBindingID(action);
    const auto& factory = MacroBindings::factoryDefaults().items;
    const auto binding = std::find_if(factory.begin(), factory.end(), [&](const MacroBinding& b) { return b.id == id; });
    if (binding == factory.end()) throw MacroBindingIssue::bindingNotFound();
    editMacroBindings([&](MacroBindings& bindings) { bindings.setShortcut(binding->shortcut, id); });
}

void SettingsStore::setMacroAction(GlobeChordAction action, const std::string& bindingID) {
    editMacroBindings([&](MacroBindings& bindings) { bindings.setAction(action, bindingID); });
}

MacroBinding SettingsStore::addMacro(GlobeChordAction action, const MacroShortcut& shortcut) {
    MacroBinding added;
    // A new random UUID string becomes the binding's ID. If add throws, the exception leaves with
    // nothing published or stored.
    editMacroBindings([&](MacroBindings& bindings) { added = bindings.add(action, shortcut, Uuid::random().string()); });
    return added;
}

void SettingsStore::editMacroBindings(const std::function<void(MacroBindings&)>& edit) {
    // The edit works on a copy, so an exception from it leaves the published list and the stored
    // data untouched. A result equal to the current list returns before publishing or storing.
    MacroBindings edited = macroBindings();
    edit(edited);
    if (edited == macroBindings()) return;
    macroBindings_.set(edited);
    defaults_->setData(keys::macroBindings, edited.encoded());
}

}  // namespace quenly
