#pragma once

#include "app/Domain.hpp"
#include "app/MacroBindings.hpp"
#include "platform/runtime/Published.hpp"

#include <functional>

namespace quenly {

// The settings the trigger-key monitor and the shortcut capture read, live at every decision.
// The settings store implements it; main thread only.
class TriggerKeySettings {
public:
    virtual ~TriggerKeySettings() = default;

    virtual DictationActivationMode dictationActivationMode() const = 0;
    virtual ModifierKey dictationModifier() const = 0;
    // Seconds; the store already applies its default of 0.24.
    virtual double tapMaximumDuration() const = 0;
    virtual const MacroBindings& macroBindings() const = 0;
    // Observers hear of each new list, as the monitor's key grabs must follow it.
    virtual platform::runtime::Subscription subscribeMacroBindings(std::function<void(const MacroBindings&)> observer) = 0;
    // Not stored; true while a macro shortcut is being recorded.
    virtual platform::runtime::Published<bool>& isCapturingMacroShortcut() = 0;
};

}  // namespace quenly
