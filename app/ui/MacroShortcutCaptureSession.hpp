#pragma once

#include "app/MacroBindings.hpp"
#include "app/MacroShortcutCapture.hpp"
#include "app/TriggerKeySettings.hpp"
#include "platform/input/KeyboardState.hpp"
#include "platform/runtime/Published.hpp"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QKeyEvent;
class QMouseEvent;

namespace quenly {

// Records one macro shortcut at a time for the recorders of the macros settings: while it
// records, it takes the application's own key presses (every key down is swallowed, menu
// shortcuts included), shows the modifiers held so far and turns the first acceptable key into
// a shortcut. It keeps the settings' capture flag on meanwhile, so that the system-wide key
// monitor lets every key pass. Main thread only.
class MacroShortcutCaptureSession : public QObject {
public:
    // The macro being recorded: an existing binding, or the draft of a macro being added.
    struct Target {
        std::optional<std::string> bindingID;  // none for the draft

        static Target binding(std::string id) { return Target{std::move(id)}; }
        static Target draft() { return Target{}; }

        bool operator==(const Target&) const = default;
        auto operator<=>(const Target&) const = default;
    };

    MacroShortcutCaptureSession();
    ~MacroShortcutCaptureSession() override;

    // Starts recording for a target; a capture under way ends first.
    void begin(const Target& target);
    // Stops recording and puts everything back; harmless while idle.
    void end();
    // Ends the recording of this same target, otherwise begins it.
    void toggle(const Target& target);
    // The recorder of a target: a click on it does not end its own recording. Held weakly;
    // a new anchor for the target replaces the old one.
    void registerAnchor(QWidget* anchor, const Target& target);

    // Absent while idle.
    platform::runtime::Published<std::optional<Target>> target;
    // Held at the moment, for the live display; empty until the first modifier change.
    platform::runtime::Published<MacroModifiers> heldModifiers;

    std::function<void(const Target&, const MacroShortcut&)> onCapture;
    std::function<void(const MacroBindingIssue&)> onRefusal;
    // The store whose capture flag follows the recording; not owned, may be absent.
    TriggerKeySettings* settings = nullptr;
    // The keys held when a recording begins (the input layer's view: Qt cannot tell the two
    // Ctrl keys apart). Replaceable for tests.
    std::function<platform::input::KeyboardState()> currentKeyboard = &platform::input::KeyboardState::current;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override;

private:
    void installMonitors();
    bool handleKeyPress(const QKeyEvent& event);
    void handleKeyRelease(const QKeyEvent& event);
    void handleMouseDown(QObject* receiver, const QMouseEvent& event);
    bool isOnRecordingAnchor(const QWidget& receiver, const QMouseEvent& event) const;
    void focusWindowChanged(QWindow* focus);
    void setCapturingFlag(bool capturing);

    MacroShortcutCapture capture_;
    platform::input::KeyboardState keys_;
    bool monitoring_ = false;
    std::vector<QMetaObject::Connection> observers_;
    QPointer<QWindow> captureWindow_;
    QPointer<QWindow> focusWindow_;
    std::map<Target, QPointer<QWidget>> anchors_;
};

}  // namespace quenly
