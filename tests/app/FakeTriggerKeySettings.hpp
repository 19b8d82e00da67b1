/*
 * Trigger-key settings for tests: the mode, modifier and tap maximum are plain fields read back
 * unchanged, while bindings and the capture flag are published values.
 */
#pragma once

#include "app/TriggerKeySettings.hpp"

namespace quenly::testing {

// Settings held in plain published values that a test sets directly.
class FakeTriggerKeySettings final : public TriggerKeySettings {
public:
    DictationActivationMode activationMode = DictationActivationMode::pressToToggle;
    ModifierKey modifier = ModifierKey::function;
    double tapMaximum = 0.24;
    // Starts at factory defaults; subscribeMacroBindings passes observers to this value's own
    // subscribe.
    platform::runtime::Published<MacroBindings> bindings{MacroBindings::factoryDefaults()};
    platform::runtime::Published<bool> capturing{false};

    DictationActivationMode dictationActivationMode() const override { return activationMode; }
    ModifierKey dictationModifier() const override { return modifier; }
    double tapMaximumDuration() const override { return tapMaximum; }
    const MacroBindings& macroBindings() const override { return bindings.value(); }
    platform::runtime::Subscription subscribeMacroBindings(std::function<void(const MacroBindings&)> observer) override {
        return bindings.subscribe(std::move(observer));
    }
    // Returns the field by reference, so the code under test and the test share one flag.
    platform::runtime::Published<bool>& isCapturingMacroShortcut() override { return capturing; }
};

}  // namespace quenly::testing
