/*
 * Delivers a transcript by focusing a target application and typing a paste chord over a temporary
 * clipboard write. insert checks trust, resolves the target and awaits focus, checking for
 * cancellation before and after. pasteWithClipboardRestoration then prepares the chord, writes the
 * text through TemporaryPasteboardTransfer, posts the chord and hands restoration back to the
 * transfer. lastExternalTarget_ remembers the latest other application, set by captureTarget and
 * by a focus that succeeds.
 */
#include "app/TextInsertionService.hpp"

#include "platform/pasteboard/Pasteboard.hpp"

#include <utility>

namespace quenly {

using platform::runtime::isCancelled;
using platform::runtime::sleepFor;
using platform::runtime::Task;

namespace {

// A line break pasted into a terminal runs the command typed so far, and an
// escape can end bracketed paste: control characters become spaces.
std::string withoutControlCharacters(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        const auto byte = static_cast<unsigned char>(text[index]);
        // Example: tab (0x09) and DEL each become one space; bytes from 0x80 up are otherwise
        // copied unchanged, so UTF-8 text survives.
        if (byte < 0x20 || byte == 0x7F) {
            result += ' ';
        } else if (byte == 0xC2 && index + 1 < text.size() && static_cast<unsigned char>(text[index + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[index + 1]) <= 0x9F) {
            result += ' ';  // a C1 control character, U+0080 to U+009F
            // Skips the continuation byte, so the two-byte sequence yields one space.
            ++index;
        } else {
            result += static_cast<char>(byte);
        }
    }
    return result;
}

}  // namespace

TextInsertionService::TextInsertionService(Ports ports, std::shared_ptr<TemporaryPasteboardTransfer> clipboard)
    : ports_(std::move(ports)), clipboard_(std::move(clipboard)) {}

std::optional<InsertionTarget> TextInsertionService::captureTarget() {
    thread_.check();
    const auto front = ports_.workspace->frontmostProcess();
    // The current process is never a target; when it is in front, the remembered target is
    // returned instead.
    if (front && *front != ports_.workspace->currentProcess()) {
        lastExternalTarget_ = InsertionTarget{*front};
        return lastExternalTarget_;
    }
    return lastExternalTarget_;
}

Task<InsertionOutcome> TextInsertionService::insert(std::string text, std::optional<InsertionTarget> target) {
    thread_.check();
    // Empty text and missing trust fail before any focus change.
    if (text.empty() || !ports_.isProcessTrusted()) {
        co_return InsertionOutcome::failed;
    }
    if (!target) {
        target = captureTarget();
    }
    // g++ 12 miscompiles co_await inside || and &&, hence one await per statement.
    if (co_await isCancelled()) {
        co_return InsertionOutcome::cancelled;
    }
    const bool focused = co_await focus(target);
    if (!focused) {
        co_return InsertionOutcome::cancelled;
    }
    if (co_await isCancelled()) {
        co_return InsertionOutcome::cancelled;
    }
    // No await follows the last check, so nothing can cancel between it and the chord.
    co_return pasteWithClipboardRestoration(text) ? InsertionOutcome::pasted : InsertionOutcome::failed;
}

bool TextInsertionService::copyToClipboard(std::string_view text) {
    thread_.check();
    if (text.empty()) {
        return false;
    }
    // A pending paste restoration must not undo a plain copy, so the pending write is forgotten
    // first.
    clipboard_->dropPending();
    return clipboard_->pasteboard().replaceContents({platform::pasteboard::PasteboardItem::string(text)});
}

Task<bool> TextInsertionService::focus(std::optional<InsertionTarget> target) {
    auto& workspace = *ports_.workspace;
    // A target counts only when it is another process that still has an application; otherwise the
    // fallback below applies.
    if (target && target->processIdentifier != workspace.currentProcess() &&
        workspace.hasApplication(target->processIdentifier)) {
        if (workspace.frontmostProcess() != target->processIdentifier) {
            workspace.activate(target->processIdentifier);
            const bool settled = co_await sleepFor(focusSettleDelay);
            if (!settled) {
                co_return false;
            }
        }
        // Remembered only once focus has settled or was already in place.
        lastExternalTarget_ = target;
        co_return true;
    }
    // No living target: the text goes to whatever comes to the front.
    if (isCurrentApplicationActive()) {
        workspace.hideCurrentApplication();
        const bool settled = co_await sleepFor(focusSettleDelay);
        co_return settled;
    }
    co_return true;
}

bool TextInsertionService::isCurrentApplicationActive() {
    return ports_.workspace->frontmostProcess() == ports_.workspace->currentProcess();
}

bool TextInsertionService::pasteWithClipboardRestoration(std::string_view text) {
    const auto chord = ports_.keys->prepare(ports_.workspace->frontmostWindowClass());
    if (!chord) {
        return false;
    }
    // Control characters are stripped only when the chord uses shift.
    const auto id = clipboard_->begin(chord->withShift ? withoutControlCharacters(text) : std::string(text));
    if (!id) {
        return false;
    }
    // Read before the chord is posted, so any answer the paste causes counts as new.
    const auto answeredBeforeChord = clipboard_->pasteboard().answeredStringRequests();
    ports_.keys->post(*chord);
    clipboard_->restoreAfterPaste(*id, answeredBeforeChord);
    return true;
}

}  // namespace quenly
