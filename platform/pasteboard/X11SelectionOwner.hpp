#pragma once

#include "platform/pasteboard/Pasteboard.hpp"

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform::pasteboard {

// Offers our content as the CLIPBOARD from its own connection and thread,
// sends large representations by INCR, and counts owner changes (XFixes).
class X11SelectionOwner {
public:
    // Nothing when the display cannot be opened or lacks XFIXES.
    static std::unique_ptr<X11SelectionOwner> open(const char* displayName, double handOffTimeout);
    ~X11SelectionOwner();
    X11SelectionOwner(const X11SelectionOwner&) = delete;
    X11SelectionOwner& operator=(const X11SelectionOwner&) = delete;

    std::int64_t changeCount() const { return changeCount_.load(); }
    std::uint64_t answeredStringRequests() const { return answeredStringRequests_.load(); }
    void setStringRequestObserver(std::function<void()> observer);

    // Our content while we own the CLIPBOARD.
    std::optional<std::vector<PasteboardValue>> ownedContent();
    // Owns the CLIPBOARD with `values`; none releases it, leaving it empty.
    bool write(std::vector<PasteboardValue> values);
    bool handOffToClipboardManager();

private:
    using Clock = std::chrono::steady_clock;
    using Content = std::shared_ptr<const std::vector<PasteboardValue>>;
    struct Outgoing;

    X11SelectionOwner(Display* display, int fixesEventBase, double handOffTimeout);

    // Runs `work` on the owner thread and waits for its result.
    template <class F>
    auto call(F work) -> decltype(work());

    void run();
    void runCommands();
    void dispatchPending();
    void dispatch(XEvent& event);
    // Dispatches events until one satisfies `wanted` or the deadline passes.
    std::optional<XEvent> waitFor(const std::function<bool(const XEvent&)>& wanted, Clock::time_point deadline);
    Time serverTime();

    bool doWrite(std::vector<PasteboardValue> values);
    bool doHandOff();
    void serve(const XSelectionRequestEvent& request);
    bool answer(const XSelectionRequestEvent& request, Atom property, bool& incremental);
    void continueTransfer(const XPropertyEvent& event);
    void dropStalledTransfers();
    void stringRequestAnswered();
    bool isStringTarget(Atom target) const;
    Atom atom(const char* name) const;

    Display* display_;
    Window window_;
    int fixesEventBase_;
    double handOffTimeout_;
    std::size_t chunkSize_;

    // Owner thread only.
    Content content_;
    Time ownedAt_ = CurrentTime;
    std::vector<Outgoing> outgoing_;

    std::atomic<std::int64_t> changeCount_{0};
    std::atomic<std::uint64_t> answeredStringRequests_{0};
    std::mutex observerMutex_;
    std::function<void()> observer_;

    std::mutex commandMutex_;
    std::vector<std::function<void()>> commands_;
    int wakeFd_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace platform::pasteboard
