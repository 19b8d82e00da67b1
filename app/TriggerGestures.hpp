#pragma once

#include "app/Domain.hpp"
#include "app/MacroBindings.hpp"
#include "app/TriggerKeySettings.hpp"
#include "platform/input/KeyEvent.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/Task.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quenly {

// What the key monitor reports. An absent callback is skipped: a missing start counts as no
// dictation started, a missing onEscape as not consumed.
struct TriggerCallbacks {
    std::function<bool()> onPotentialDictationStart;
    std::function<void()> onPotentialDictationCancel;
    std::function<void()> onDictationCommit;
    std::function<void()> onToggleDictation;
    std::function<void()> onPasteLast;
    std::function<void()> onCopyLast;
    std::function<void()> onStartDailyNote;
    std::function<bool()> onEscape;

    // Calls the one callback of a macro's action.
    void perform(GlobeChordAction action) const;
};

// The trigger or Globe press under way.
struct ActivePress {
    ModifierKey modifier = ModifierKey::function;
    // Presses are the same press when their identities are equal; times are uptime seconds,
    // so a change of the wall clock cannot turn a hold into a tap.
    std::uint64_t identity = 0;
    double startedAt = 0;
    DictationActivationMode activationMode = DictationActivationMode::pressToToggle;
    bool isDictationModifier = false;
    bool startedHoldDictation = false;
    bool chordWasUsed = false;
    bool startedReplacementDictation = false;
    bool requiresFunctionReleaseSettling = false;
};

// The gesture engine of the key monitor: it records a press of the trigger modifier or of the
// Globe key (Right Ctrl) and decides what its release means: commit or cancel a held
// dictation by the tap threshold, toggle dictation, or nothing after a chord. Main thread only.
class TriggerGestures {
public:
    static constexpr double functionReleaseSettling = 0.07;

    TriggerGestures(const TriggerCallbacks& callbacks, TriggerKeySettings& settings,
                    platform::runtime::MainExecutor& executor, const platform::runtime::Clock& clock);
    ~TriggerGestures();
    TriggerGestures(const TriggerGestures&) = delete;
    TriggerGestures& operator=(const TriggerGestures&) = delete;

    // The dictation modifier setting as this keyboard serves it: a stored Right Control trigger
    // names the Right Ctrl key, which is the Globe key here.
    ModifierKey dictationModifier() const;
    static std::uint16_t keyCode(ModifierKey modifier);
    // The bit that tells the key is down: the Globe flag, or the key's own left or right device
    // bit, so that a trigger press ends with its own key whatever the other hand holds.
    static std::uint64_t downBit(ModifierKey modifier);

    const std::optional<ActivePress>& activePress() const { return activePress_; }
    bool isGlobePressActive() const { return activePress_ && activePress_->modifier == ModifierKey::function; }
    std::optional<double> pendingFunctionReleaseEventTimestamp() const { return pendingReleaseEventTimestamp_; }
    void markReplacementDictation();

    void beginPress(ModifierKey modifier);
    // The stream's modifier changes (the fallback path).
    void processModifierChange(const platform::input::KeyEvent& event);
    // The tap's changes of the Globe key.
    void handleFunctionModifier(bool isDown);
    void spendActivePressOnKeyDown(std::optional<GlobeChordAction> macroAction);
    void completePendingFunctionRelease(const ActivePress& press);
    // Forgets the press and any settling release; returns whether a held dictation that the
    // press started, unspent, must be cancelled (asked for by notifyHeldCancellation).
    bool clear(bool notifyHeldCancellation);

private:
    void finish(const ActivePress& press);
    std::optional<ModifierKey> relevantModifier(std::uint16_t keyCode) const;
    void scheduleFunctionRelease(const ActivePress& press, std::optional<double> eventTimestamp);
    bool resumePendingFunctionRelease();
    void handleFallbackFunctionRelease(double eventTimestamp);
    void settlePendingRelease(std::uint64_t identity);
    void cancelPendingRelease();
    static platform::runtime::Task<> settleRelease(std::weak_ptr<TriggerGestures*> owner, std::uint64_t identity);

    const TriggerCallbacks& callbacks_;
    TriggerKeySettings& settings_;
    platform::runtime::MainExecutor& executor_;
    const platform::runtime::Clock& clock_;
    std::optional<ActivePress> activePress_;
    std::uint64_t nextIdentity_ = 1;
    std::optional<platform::runtime::TaskHandle<void>> pendingReleaseTask_;
    std::optional<double> pendingReleaseEventTimestamp_;
    // Settling tasks reach the gestures through this, so one that wakes after they are gone
    // does nothing.
    std::shared_ptr<TriggerGestures*> self_ = std::make_shared<TriggerGestures*>(this);
};

}  // namespace quenly
