/*
 * Tracks whether a compositing manager runs by watching the owner of the screen's _NET_WM_CM_S
 * selection through XFixes, and publishes the result on the Compositor held by a watch.
 * Compositor::shared makes one watch per application and parents it to that application. The
 * watch's constructor reads the current owner, and its native event filter reads it again on each
 * selection event. The destructor clears the static instance, so the next shared() call under a
 * new application builds a fresh watch.
 */
#include "platform/ui/Compositor.hpp"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <string>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <xcb/xcb.h>

namespace platform::ui {

// Lives as a child of the application, so a new application (as tests make) gets a new watch
// on its own display.
class CompositorWatch final : public QObject, public QAbstractNativeEventFilter {
public:
    explicit CompositorWatch(QObject* application) : QObject(application) {
        // Set before any early return, so that shared() reuses this watch even when there is no
        // display or the display lacks XFixes, leaving onX11 and active false.
        instance = this;
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        display_ = x11 ? x11->display() : nullptr;
        int errorBase = 0;
        if (!display_ || !XFixesQueryExtension(display_, &eventBase_, &errorBase)) return;
        int major = 5, minor = 0;
        XFixesQueryVersion(display_, &major, &minor);
        const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
        selection_ = XInternAtom(display_, name.c_str(), False);
        XFixesSelectSelectionInput(display_, DefaultRootWindow(display_), selection_,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        qGuiApp->installNativeEventFilter(this);
        compositor.onX11_ = true;
        compositor.active_.set(XGetSelectionOwner(display_, selection_) != 0);
    }
    ~CompositorWatch() override {
        if (qGuiApp) qGuiApp->removeNativeEventFilter(this);
        if (instance == this) instance = nullptr;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // Any owner change of the one selection watched: read who owns it now.
        if ((event->response_type & 0x7f) == eventBase_ + XFixesSelectionNotify) {
            const bool owned = XGetSelectionOwner(display_, selection_) != 0;
            // Set only when it differs: one compositor replacing another keeps the selection
            // owned, so active stays true and is not set again.
            if (owned != compositor.active_.value()) compositor.active_.set(owned);
        }
        return false;
    }

    static inline CompositorWatch* instance = nullptr;
    Compositor compositor;

private:
    Display* display_ = nullptr;
    int eventBase_ = 0;
    Atom selection_ = 0;
};

Compositor& Compositor::shared() {
    if (CompositorWatch::instance) return CompositorWatch::instance->compositor;
    if (qGuiApp) return (new CompositorWatch(qGuiApp))->compositor;
    // No application: nothing draws windows, so nothing composites them.
    static Compositor none;
    return none;
}

}  // namespace platform::ui
