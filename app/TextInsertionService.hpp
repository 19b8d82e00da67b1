#pragma once

#include "app/TemporaryPasteboardTransfer.hpp"
#include "platform/input/PasteChord.hpp"
#include "platform/runtime/Task.hpp"
#include "platform/runtime/ThreadChecker.hpp"
#include "platform/system/Workspace.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quenly {

// The application that is to receive a transcript.
struct InsertionTarget {
    std::int32_t processIdentifier = 0;

    bool operator==(const InsertionTarget&) const = default;
};

enum class InsertionOutcome {
    pasted,     // the text is on the clipboard and the paste chord was typed
    failed,     // nothing was pasted
    cancelled,  // the calling task was cancelled before the paste
};

// Types a transcript into another application through the clipboard and a
// synthetic paste, and copies text to the clipboard. Main thread only.
class TextInsertionService {
public:
    struct Ports {
        std::shared_ptr<platform::system::Workspace> workspace;
        std::shared_ptr<platform::input::PasteKeyInjector> keys;
        // Whether synthetic key presses are allowed.
        std::function<bool()> isProcessTrusted;
    };

    // Waited after activating an application or hiding this one.
    static constexpr double focusSettleDelay = 0.18;

    TextInsertionService(Ports ports, std::shared_ptr<TemporaryPasteboardTransfer> clipboard);

    // The front-most application when it is another one, else the last such
    // application remembered.
    std::optional<InsertionTarget> captureTarget();
    platform::runtime::Task<InsertionOutcome> insert(std::string text, std::optional<InsertionTarget> target);
    // A plain copy; false for empty text or a refused write.
    bool copyToClipboard(std::string_view text);

    const std::optional<InsertionTarget>& lastExternalTarget() const { return lastExternalTarget_; }
    TemporaryPasteboardTransfer& clipboard() { return *clipboard_; }

private:
    // Brings the target to the front; false when cancelled during the settle.
    platform::runtime::Task<bool> focus(std::optional<InsertionTarget> target);
    bool isCurrentApplicationActive();
    // True once the paste chord has been typed.
    bool pasteWithClipboardRestoration(std::string_view text);

    Ports ports_;
    std::shared_ptr<TemporaryPasteboardTransfer> clipboard_;
    std::optional<InsertionTarget> lastExternalTarget_;
    platform::runtime::ThreadChecker thread_;
};

}  // namespace quenly
