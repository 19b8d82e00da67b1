/*
 * Owns the X11 CLIPBOARD from its own display connection and worker thread. Public calls that
 * touch selection state are queued through call(), which wakes the thread through an eventfd and
 * blocks on a future; the run loop then drains commands, dispatches X events and drops stalled
 * transfers. SelectionRequests are answered from an immutable shared snapshot of the content, and
 * large representations are sent as INCR pieces driven by PropertyNotify deletions. XFixes
 * notifications bump the change count when another client takes the selection, and each answered
 * string request bumps a counter and calls an optional observer.
 */
#include "platform/pasteboard/X11SelectionOwner.hpp"

#include "platform/input/X11ErrorHandler.hpp"
#include "platform/system/X11ErrorTrap.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace platform::pasteboard {

namespace {

// An INCR transfer whose requestor takes no piece for this long is dropped.
constexpr auto stallLimit = std::chrono::seconds(5);

// Milliseconds left as a poll timeout: 0 once the deadline has passed, and capped at INT_MAX so
// that a far deadline does not overflow int.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

}  // namespace

// The state of one INCR transfer, identified by requestor window and property. It keeps its own
// reference to the content snapshot, so a later write or a SelectionClear does not free the bytes
// that are still being sent.
struct X11SelectionOwner::Outgoing {
    Window requestor;
    Atom property;
    Atom type;
    Content content;
    // Which representation in `content` is being sent.
    std::size_t index;
    // Bytes already sent; the next piece starts here.
    std::size_t offset;
    bool isString;
    // Renewed on each piece; dropStalledTransfers removes the transfer once this is older than
    // stallLimit.
    Clock::time_point lastProgress;

    const std::string& data() const { return (*content)[index].data; }
};

std::unique_ptr<X11SelectionOwner> X11SelectionOwner::open(const char* displayName, double handOffTimeout) {
    input::X11ErrorHandler::install();
    Display* display = XOpenDisplay(displayName);
    if (display == nullptr) {
        return nullptr;
    }
    int eventBase = 0;
    int errorBase = 0;
    // The XFixes event base is needed to recognise owner-change notifications in dispatch, so
    // without the extension the connection is closed and nothing is returned.
    if (!XFixesQueryExtension(display, &eventBase, &errorBase)) {
        XCloseDisplay(display);
        return nullptr;
    }
    return std::unique_ptr<X11SelectionOwner>(new X11SelectionOwner(display, eventBase, handOffTimeout));
}

// XMaxRequestSize counts 4-byte units, and 1024 bytes are kept below that limit, with pieces
// capped at 256 KiB. A limit of 65535 units gives 262140 - 1024 = 261116 bytes, which is below the
// cap.
X11SelectionOwner::X11SelectionOwner(Display* display, int fixesEventBase, double handOffTimeout)
    : display_(display),
      fixesEventBase_(fixesEventBase),
      handOffTimeout_(handOffTimeout),
      // Representations larger than one request go by INCR in pieces of this size.
      chunkSize_(std::min<std::size_t>(static_cast<std::size_t>(XMaxRequestSize(display)) * 4 - 1024, 256 * 1024)),
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    // A 1x1 input-only window off screen acts as both owner and requestor; PropertyChangeMask lets
    // serverTime see changes to its own properties.
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                            CopyFromParent, CWEventMask, &attributes);
    // Asks XFixes for a notification each time the CLIPBOARD owner changes, including changes made
    // by other clients.
    XFixesSelectSelectionInput(display_, window_, atom("CLIPBOARD"), XFixesSetSelectionOwnerNotifyMask);
    // The window and the event selection exist on the server before the thread starts polling.
    XSync(display_, False);
    thread_ = std::thread([this] { run(); });
}

X11SelectionOwner::~X11SelectionOwner() {
    // The flag is set before the wake, so the loop sees it at its next check and exits. The join
    // must finish before the display is closed, because the thread uses the display.
    stopping_ = true;
    const std::uint64_t one = 1;
    (void)::write(wakeFd_, &one, sizeof one);
    thread_.join();
    XDestroyWindow(display_, window_);
    input::X11ErrorHandler::forget(display_);
    XCloseDisplay(display_);
    close(wakeFd_);
}

template <class F>
auto X11SelectionOwner::call(F work) -> decltype(work()) {
    // The packaged_task carries the return value or the exception back through the future. The
    // queued lambda captures `task` by reference, which holds because this call blocks on
    // result.get() until the owner thread has run it. The owner thread must therefore never call
    // this, or it would wait on itself.
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    {
        const std::lock_guard lock(commandMutex_);
        commands_.push_back([&task] { task(); });
    }
    const std::uint64_t one = 1;
    (void)::write(wakeFd_, &one, sizeof one);
    return result.get();
}

void X11SelectionOwner::setStringRequestObserver(std::function<void()> observer) {
    const std::lock_guard lock(observerMutex_);
    observer_ = std::move(observer);
}

std::optional<std::vector<PasteboardValue>> X11SelectionOwner::ownedContent() {
    // Returns a copy of the snapshot made on the owner thread, so it cannot interleave with
    // doWrite or with a SelectionClear.
    return call([this]() -> std::optional<std::vector<PasteboardValue>> {
        if (!content_) {
            return std::nullopt;
        }
        return *content_;
    });
}

bool X11SelectionOwner::write(std::vector<PasteboardValue> values) {
    return call([this, values = std::move(values)]() mutable { return doWrite(std::move(values)); });
}

bool X11SelectionOwner::handOffToClipboardManager() {
    return call([this] { return doHandOff(); });
}

void X11SelectionOwner::run() {
    while (!stopping_) {
        pollfd descriptors[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // With no INCR transfer open, poll waits indefinitely for X traffic or a wake. With
        // transfers open, it returns at least once a second so that stalled transfers are dropped.
        poll(descriptors, 2, outgoing_.empty() ? -1 : 1000);
        std::uint64_t wakes = 0;
        (void)::read(wakeFd_, &wakes, sizeof wakes);
        runCommands();
        dispatchPending();
        dropStalledTransfers();
    }
}

void X11SelectionOwner::runCommands() {
    std::vector<std::function<void()>> commands;
    {
        const std::lock_guard lock(commandMutex_);
        // The commands are swapped out under the lock and run outside it, so callers can queue new
        // commands while earlier ones run.
        commands.swap(commands_);
    }
    for (auto& command : commands) {
        command();
    }
}

void X11SelectionOwner::dispatchPending() {
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        dispatch(event);
    }
}

void X11SelectionOwner::dispatch(XEvent& event) {
    const Atom clipboard = atom("CLIPBOARD");
    if (event.type == SelectionRequest) {
        serve(event.xselectionrequest);
    } else if (event.type == PropertyNotify) {
        continueTransfer(event.xproperty);
    } else if (event.type == SelectionClear && event.xselectionclear.selection == clipboard &&
               event.xselectionclear.time >= ownedAt_) {
        content_.reset();  // another client owns it now; our text is not kept
    } else if (event.type == fixesEventBase_ + XFixesSelectionNotify) {
        const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
        // Our own changes are counted in doWrite, and an owner of None is a release, so neither
        // bumps the count here.
        if (notify.selection == clipboard && notify.owner != window_ && notify.owner != None) {
            ++changeCount_;
        }
    }
}

std::optional<XEvent> X11SelectionOwner::waitFor(const std::function<bool(const XEvent&)>& wanted,
                                                 Clock::time_point deadline) {
    while (true) {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (wanted(event)) {
                return event;
            }
            // Events that do not match are dispatched as usual, so selection requests are still
            // served while doWrite or doHandOff waits.
            dispatch(event);
        }
        // Checked only after the queue is drained, so an event that has already arrived is still
        // returned once the deadline has passed.
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
        poll(&descriptor, 1, millisecondsUntil(deadline));
    }
}

// A timestamp of the server, from an empty change of our own property; the
// events the server sent before it are dispatched on the way.
Time X11SelectionOwner::serverTime() {
    const Atom property = atom("_QUENLY_TIMESTAMP");
    // Appending zero bytes leaves the property unchanged, but the server still sends a
    // PropertyNotify that carries its current time.
    XChangeProperty(display_, window_, property, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
    const auto event = waitFor(
        [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property;
        },
        Clock::now() + std::chrono::seconds(1));
    // CurrentTime when no notification arrives within one second.
    return event ? event->xproperty.time : CurrentTime;
}

bool X11SelectionOwner::doWrite(std::vector<PasteboardValue> values) {
    const Time time = serverTime();
    // Counted for every write, including a release and a failed attempt to take ownership.
    ++changeCount_;
    const Atom clipboard = atom("CLIPBOARD");
    if (values.empty()) {
        content_.reset();
        XSetSelectionOwner(display_, clipboard, None, time);
        // Processed before we return, so a reader on another connection finds no owner.
        XSync(display_, False);
        return true;
    }
    content_ = std::make_shared<const std::vector<PasteboardValue>>(std::move(values));
    // Set before ownership is taken, so that requests and clears stamped earlier are rejected.
    ownedAt_ = time;
    XSetSelectionOwner(display_, clipboard, window_, time);
    // Reading the owner back confirms that the server granted ownership at `time`. If it did not,
    // the content is discarded and the call returns false.
    if (XGetSelectionOwner(display_, clipboard) != window_) {
        content_.reset();
        return false;
    }
    return true;
}

bool X11SelectionOwner::doHandOff() {
    const Atom manager = atom("CLIPBOARD_MANAGER");
    // There is nothing to hand off without our own content, and no one to receive it when no
    // client owns CLIPBOARD_MANAGER.
    if (!content_ || XGetSelectionOwner(display_, manager) == None) {
        return false;
    }
    std::vector<long> targets;
    for (const auto& value : *content_) {
        targets.push_back(static_cast<long>(atom(value.type.c_str())));
    }
    const Atom property = atom("_QUENLY_SAVE_TARGETS");
    // The list of types to save goes on our own window under `property`, which the SAVE_TARGETS
    // conversion then names as its parameter.
    XChangeProperty(display_, window_, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(targets.data()), static_cast<int>(targets.size()));
    XConvertSelection(display_, manager, atom("SAVE_TARGETS"), property, window_, serverTime());
    const auto reply = waitFor(
        [&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == window_ && e.xselection.selection == manager;
        },
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(handOffTimeout_)));
    // Success requires the manager's SelectionNotify to name a property; a reply of None, or no
    // reply within handOffTimeout_, means failure.
    return reply && reply->xselection.property != None;
}

void X11SelectionOwner::serve(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display_;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    // Clients of the old convention ask without a property.
    const Atom property = request.property == None ? request.target : request.property;

    // The trap covers both the property write and XSendEvent, since the requestor window may
    // already be gone.
    system::X11ErrorTrap trap(display_);
    bool incremental = false;
    if (answer(request, property, incremental)) {
        reply.property = property;
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    // After an X error, any INCR transfer just queued for this requestor and property is removed,
    // so no pieces follow.
    if (trap.failed()) {
        std::erase_if(outgoing_, [&](const Outgoing& transfer) {
            return transfer.requestor == request.requestor && transfer.property == property;
        });
    } else if (reply.property != None && !incremental && isStringTarget(request.target)) {
        stringRequestAnswered();
    }
}

bool X11SelectionOwner::answer(const XSelectionRequestEvent& request, Atom property, bool& incremental) {
    // Refused when we hold no content, when the request names another selection or owner, or when
    // its timestamp predates our current ownership; requests stamped CurrentTime are accepted.
    if (!content_ || request.selection != atom("CLIPBOARD") || request.owner != window_ ||
        (request.time != CurrentTime && request.time < ownedAt_)) {
        return false;
    }
    if (request.target == atom("TARGETS")) {
        // TARGETS lists the two meta targets first, then each content type in stored order.
        std::vector<long> targets{static_cast<long>(atom("TARGETS")), static_cast<long>(atom("TIMESTAMP"))};
        for (const auto& value : *content_) {
            targets.push_back(static_cast<long>(atom(value.type.c_str())));
        }
        XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(targets.data()), static_cast<int>(targets.size()));
        return true;
    }
    if (request.target == atom("TIMESTAMP")) {
        long time = static_cast<long>(ownedAt_);
        XChangeProperty(display_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&time), 1);
        return true;
    }
    const auto value = std::find_if(content_->begin(), content_->end(), [&](const PasteboardValue& candidate) {
        return atom(candidate.type.c_str()) == request.target;
    });
    if (value == content_->end()) {
        return false;  // unknown targets, MULTIPLE among them, are refused
    }
    const std::string& data = value->data;
    // With chunkSize_ at 261116, a 1 MB image goes by INCR, while a 200 KB text is written whole.
    if (data.size() > chunkSize_) {
        // PropertyChangeMask on the requestor's window makes the server report the requestor's
        // deletions, and those deletions drive continueTransfer.
        XSelectInput(display_, request.requestor, PropertyChangeMask);
        long size = static_cast<long>(data.size());
        // The INCR property carries the total size; the pieces follow once the requestor deletes
        // it.
        XChangeProperty(display_, request.requestor, property, atom("INCR"), 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&size), 1);
        outgoing_.push_back({request.requestor, property, request.target, content_,
                             static_cast<std::size_t>(value - content_->begin()), 0, isStringTarget(request.target),
                             Clock::now()});
        incremental = true;
        return true;
    }
    XChangeProperty(display_, request.requestor, property, request.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    return true;
}

// The requestor deleted the property: it took the last piece, so send the next.
void X11SelectionOwner::continueTransfer(const XPropertyEvent& event) {
    if (event.state != PropertyDelete) {
        return;
    }
    const auto transfer = std::find_if(outgoing_.begin(), outgoing_.end(), [&](const Outgoing& candidate) {
        return candidate.requestor == event.window && candidate.property == event.atom;
    });
    if (transfer == outgoing_.end()) {
        return;
    }
    // For 600000 bytes in pieces of 261116, the pieces are 261116, 261116 and 77768, then a 0-byte
    // write that ends the transfer.
    const std::size_t count = std::min(chunkSize_, transfer->data().size() - transfer->offset);
    system::X11ErrorTrap trap(display_);
    XChangeProperty(display_, transfer->requestor, transfer->property, transfer->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(transfer->data().data() + transfer->offset),
                    static_cast<int>(count));
    transfer->offset += count;
    transfer->lastProgress = Clock::now();
    const bool finished = count == 0;
    const bool failed = trap.failed();
    if (!finished && !failed) {
        return;
    }
    // The transfer is copied first, because erase invalidates the iterator.
    const Outgoing done = *transfer;
    outgoing_.erase(transfer);
    const bool requestorStillReceives = std::any_of(outgoing_.begin(), outgoing_.end(), [&](const Outgoing& other) {
        return other.requestor == done.requestor;
    });
    // The event mask on the requestor's window is cleared only when no other transfer to that
    // window is open, since every transfer to it relies on the same mask.
    if (!requestorStillReceives) {
        XSelectInput(display_, done.requestor, NoEventMask);
    }
    if (finished && !failed && done.isString) {
        stringRequestAnswered();
    }
}

void X11SelectionOwner::dropStalledTransfers() {
    const auto now = Clock::now();
    // A requestor that vanished or stopped deleting the property keeps its transfer in the list
    // until stallLimit has passed.
    std::erase_if(outgoing_, [&](const Outgoing& transfer) { return now - transfer.lastProgress > stallLimit; });
}

void X11SelectionOwner::stringRequestAnswered() {
    ++answeredStringRequests_;
    std::function<void()> observer;
    {
        const std::lock_guard lock(observerMutex_);
        // The observer is copied under the lock and called outside it, on the owner thread, so it
        // can call setStringRequestObserver without deadlocking on the non-recursive mutex.
        observer = observer_;
    }
    if (observer) {
        observer();
    }
}

bool X11SelectionOwner::isStringTarget(Atom target) const {
    // Each name in stringTypes is interned for the comparison.
    return std::any_of(std::begin(stringTypes), std::end(stringTypes),
                       [&](std::string_view type) { return atom(std::string(type).c_str()) == target; });
}

// With False, XInternAtom creates the atom when it does not exist yet, so a valid name never
// yields None.
Atom X11SelectionOwner::atom(const char* name) const { return XInternAtom(display_, name, False); }

}  // namespace platform::pasteboard
