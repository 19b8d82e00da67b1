/*
 * Records a key combination for a macro: while a target is set, an application-wide event filter
 * takes shortcut overrides and key presses, tracks held modifiers in keys_ and capture_, and hands
 * each other key press to capture_, whose outcome reports a refusal, delivers a captured shortcut
 * or ends the session. begin always ends any earlier session first, and end undoes all of it: the
 * filter, the signal connections, the target and the capturing flag in settings. The session also
 * ends when the application stops being active, when the capture window loses focus, or on a click
 * that is not on the anchor registered for the target.
 */
#include "app/ui/MacroShortcutCaptureSession.hpp"

#include "platform/input/KeyCodeMap.hpp"
#include "platform/input/KeyEvent.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace quenly {
namespace {

using platform::input::KeyCodeMap;

// Qt hands over the X key code as the native scan code; the input layer's table maps it.
std::uint16_t keyCodeOf(const QKeyEvent& event) { return KeyCodeMap::keyCode(event.nativeScanCode()); }

}  // namespace

MacroShortcutCaptureSession::MacroShortcutCaptureSession() = default;

// Ending here removes the application filter and the connections, which all point at this object.
MacroShortcutCaptureSession::~MacroShortcutCaptureSession() { end(); }

void MacroShortcutCaptureSession::begin(const Target& newTarget) {
    end();
    // The keyboard state is read at start, so modifiers already held count, and the globe state
    // comes from its function flag.
    keys_ = currentKeyboard();
    capture_.isGlobeDown = (keys_.flags() & platform::input::KeyFlags::function) != 0;
    capture_.heldModifiers = {};
    heldModifiers.set({});
    // The window focused at start is the one whose loss of focus ends the capture.
    captureWindow_ = QGuiApplication::focusWindow();
    installMonitors();
    setCapturingFlag(true);
    target.set(newTarget);
}

void MacroShortcutCaptureSession::end() {
    // monitoring_ limits removeEventFilter to one call per install, so end can run again
    // harmlessly.
    if (monitoring_) {
        qApp->removeEventFilter(this);
        monitoring_ = false;
    }
    // Each stored connection is dropped, so no state or focus signal reaches a finished session.
    for (const auto& observer : observers_) disconnect(observer);
    observers_.clear();
    captureWindow_ = nullptr;
    heldModifiers.set({});
    target.set(std::nullopt);
    setCapturingFlag(false);
}

void MacroShortcutCaptureSession::toggle(const Target& candidate) {
    // Toggling the target already recording stops it; any other target starts over through begin,
    // which ends the old one.
    if (target.value() == candidate) {
        end();
    } else {
        begin(candidate);
    }
}

void MacroShortcutCaptureSession::registerAnchor(QWidget* anchor, const Target& anchorTarget) {
    // One anchor per target; registering the same target again replaces the widget.
    anchors_[anchorTarget] = anchor;
}

void MacroShortcutCaptureSession::installMonitors() {
    qApp->installEventFilter(this);
    monitoring_ = true;
    // focusWindow_ follows the current focus, so the next change knows which window resigned.
    focusWindow_ = QGuiApplication::focusWindow();
    observers_.push_back(connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // Any state other than active ends the capture.
        if (state != Qt::ApplicationActive) end();
    }));
    observers_.push_back(connect(qApp, &QGuiApplication::focusWindowChanged, this,
                                 [this](QWindow* focus) { focusWindowChanged(focus); }));
}

// A window that loses the focus resigns key: the capture window, or any window when none had
// the focus at the start.
void MacroShortcutCaptureSession::focusWindowChanged(QWindow* focus) {
    const QPointer<QWindow> resigned = focusWindow_;
    focusWindow_ = focus;
    // Example: focus moving from the capture window to another window ends the session; moving
    // from some other window into the capture window does not.
    if (!resigned || resigned == focus) return;
    if (!captureWindow_ || resigned == captureWindow_) end();
}

bool MacroShortcutCaptureSession::eventFilter(QObject* receiver, QEvent* event) {
    switch (event->type()) {
        case QEvent::ShortcutOverride:
            // Accepted, so that no menu or window shortcut runs: the key comes as a key press.
            event->accept();
            return true;
        case QEvent::KeyPress:
            // A key press is consumed whenever handleKeyPress returns true, so recorded keys never
            // reach widgets.
            return handleKeyPress(static_cast<const QKeyEvent&>(*event));
        case QEvent::KeyRelease:
            // Releases and clicks are observed and still delivered.
            handleKeyRelease(static_cast<const QKeyEvent&>(*event));
            return false;
        case QEvent::MouseButtonPress:
            handleMouseDown(receiver, static_cast<const QMouseEvent&>(*event));
            return false;
        default:
            return false;
    }
}

bool MacroShortcutCaptureSession::handleKeyPress(const QKeyEvent& event) {
    const std::uint16_t keyCode = keyCodeOf(event);
    // Modifier presses only update state and are passed on, since a modifier alone makes no
    // shortcut.
    if (KeyCodeMap::isModifier(keyCode)) {
        keys_.press(keyCode);
        capture_.modifiersChanged(keyCode, keys_.flags());
        heldModifiers.set(capture_.heldModifiers);
        return false;
    }
    const auto outcome = capture_.keyDown(keyCode, keys_.flags(), event.isAutoRepeat());
    using Kind = MacroShortcutCapture::Outcome::Kind;
    switch (outcome.kind) {
        case Kind::refused:
            if (onRefusal) onRefusal(*outcome.issue);
            break;
        case Kind::captured:
            // The target is read before end clears it, and end runs before onCapture, so the
            // callback sees a finished session and may begin another.
            if (const auto recorded = target.value()) {
                end();
                if (onCapture) onCapture(*recorded, *outcome.shortcut);
            }
            break;
        case Kind::cancelled:
            end();
            break;
        case Kind::ignored:
            break;
    }
    // Every non-modifier press is consumed, whatever the outcome.
    return true;
}

void MacroShortcutCaptureSession::handleKeyRelease(const QKeyEvent& event) {
    const std::uint16_t keyCode = keyCodeOf(event);
    // Only modifier releases matter; other keys are not tracked as held.
    if (!KeyCodeMap::isModifier(keyCode)) return;
    keys_.release(keyCode);
    capture_.modifiersChanged(keyCode, keys_.flags());
    heldModifiers.set(capture_.heldModifiers);
}

// A click reaches the widget under it (and, when ignored there, its parents); the window it
// entered through is left alone, so that a window without widgets is no exception.
void MacroShortcutCaptureSession::handleMouseDown(QObject* receiver, const QMouseEvent& event) {
    // The filter sees the click once per receiver it propagates to, so each widget is checked; a
    // receiver that is not a widget is ignored.
    const auto* widget = qobject_cast<const QWidget*>(receiver);
    if (widget && !isOnRecordingAnchor(*widget, event)) end();
}

bool MacroShortcutCaptureSession::isOnRecordingAnchor(const QWidget& receiver, const QMouseEvent& event) const {
    // Without a target nothing counts as an anchor, so any click on a widget ends.
    if (!target.value()) return false;
    const auto anchor = anchors_.find(*target.value());
    if (anchor == anchors_.end() || !anchor->second) return false;
    const QWidget* view = anchor->second;
    // The anchor must share the receiver's window, and the click's global position must fall
    // inside the anchor's rectangle.
    if (view->window() != receiver.window()) return false;
    return view->rect().contains(view->mapFromGlobal(event.globalPosition()).toPoint());
}

void MacroShortcutCaptureSession::setCapturingFlag(bool capturing) {
    // The flag is written only when it differs, and not at all without settings.
    if (settings && settings->isCapturingMacroShortcut().value() != capturing)
        settings->isCapturingMacroShortcut().set(capturing);
}

}  // namespace quenly
