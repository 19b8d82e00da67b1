// A clipboard snapshot (text, HTML and a 4 MiB image sent by INCR) read by
// X11Clipboard, next to the same conversions by a bare Xlib reader in the same
// run. Run under an X server (scripts/with-test-servers); the snapshot should
// stay within 1.3 times the bare reader.
#include "platform/pasteboard/X11Clipboard.hpp"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace {

using platform::pasteboard::PasteboardItem;
using platform::pasteboard::X11Clipboard;

// The three formats the owner offers; a snapshot counts as complete only when its single item
// holds exactly this many values.
const std::vector<std::string> targets{"UTF8_STRING", "text/html", "image/png"};

std::string image() {
    // 4 << 20 is 4,194,304 bytes of a fixed pattern, so every run transfers the same image and the
    // owner has to send it by INCR.
    std::string bytes(4u << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 4093) & 0xFF);
    return bytes;
}

// The owner of the CLIPBOARD for the whole run, on its own connections.
X11Clipboard* owner() {
    // This is a function-local static, so the owner is opened on the first call and shared by both
    // benchmarks. It lives until exit, which keeps it owning CLIPBOARD and answering requests. If
    // the open fails it stays null and both benchmarks skip.
    static const std::unique_ptr<X11Clipboard> clipboard = [] {
        auto opened = X11Clipboard::open();
        if (opened) {
            opened->replaceContents({PasteboardItem{{{"UTF8_STRING", "dictated text \xe2\x9c\x93"},
                                                     {"text/html", "<p>dictated <b>text</b></p>"},
                                                     {"image/png", image()}}}});
        }
        return opened;
    }();
    return clipboard.get();
}

// Blocks in XNextEvent and drops every event that does not match. It only ever returns true.
// PropertyNotify must be a new value, because takeProperty's deletions raise delete notices on the
// same property.
bool waitFor(Display* display, Window window, int type, Atom property, XEvent& event) {
    while (true) {
        XNextEvent(display, &event);
        if (type == SelectionNotify && event.type == SelectionNotify && event.xselection.requestor == window) return true;
        if (type == PropertyNotify && event.type == PropertyNotify && event.xproperty.window == window &&
            event.xproperty.atom == property && event.xproperty.state == PropertyNewValue) {
            return true;
        }
    }
}

// Reads the whole property and deletes it (the True argument); that deletion is what prompts an
// INCR owner to send its next piece. Xlib returns format-32 data as longs, so three items on a
// 64-bit long come to 24 bytes.
std::string takeProperty(Display* display, Window window, Atom property, Atom& type) {
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string bytes;
    if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success && data) {
        bytes.assign(reinterpret_cast<char*>(data), count * (format == 32 ? sizeof(long) : 1));
    }
    if (data) XFree(data);
    return bytes;
}

// The same conversions as a snapshot, written directly against Xlib.
std::size_t bareRead(Display* display, Window window) {
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom property = XInternAtom(display, "BENCH_TRANSFER", False);
    const Atom incr = XInternAtom(display, "INCR", False);
    std::size_t total = 0;
    // TARGETS is asked for as well, so this does the same conversions as a snapshot. The result is
    // the sum of all bytes received.
    for (const char* name : {"TARGETS", "UTF8_STRING", "text/html", "image/png"}) {
        XConvertSelection(display, clipboard, XInternAtom(display, name, False), property, window, CurrentTime);
        XEvent event;
        waitFor(display, window, SelectionNotify, None, event);
        Atom type = None;
        std::string data = takeProperty(display, window, property, type);
        // Under INCR the first reply's data is dropped. The pieces then arrive one per new
        // property value, and an empty piece ends the transfer.
        if (type == incr) {
            data.clear();
            while (true) {
                waitFor(display, window, PropertyNotify, property, event);
                const std::string piece = takeProperty(display, window, property, type);
                if (piece.empty()) break;
                data += piece;
            }
        }
        total += data.size();
    }
    return total;
}

void BM_ClipboardSnapshot(benchmark::State& state) {
    if (!owner()) {
        state.SkipWithError("no X display");
        return;
    }
    const auto reader = X11Clipboard::open();
    for (auto _ : state) {
        // The reader is a second client separate from the owner, so each iteration does real round
        // trips through the server.
        const auto items = reader->items();
        if (items.size() != 1 || items[0].values.size() != targets.size()) {
            state.SkipWithError("the snapshot is incomplete");
            return;
        }
        benchmark::DoNotOptimize(items);
    }
}
BENCHMARK(BM_ClipboardSnapshot)->Unit(benchmark::kMillisecond);

void BM_BareXlibReaderAnchor(benchmark::State& state) {
    if (!owner()) {
        state.SkipWithError("no X display");
        return;
    }
    Display* display = XOpenDisplay(nullptr);
    XSetWindowAttributes attributes{};
    // SelectionNotify reaches the window's creator without any mask, but the PropertyNotify events
    // the INCR loop waits on need PropertyChangeMask.
    attributes.event_mask = PropertyChangeMask;
    const Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, CopyFromParent, InputOnly,
                                        CopyFromParent, CWEventMask, &attributes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(bareRead(display, window));
    }
    XCloseDisplay(display);
}
BENCHMARK(BM_BareXlibReaderAnchor)->Unit(benchmark::kMillisecond);

}  // namespace
