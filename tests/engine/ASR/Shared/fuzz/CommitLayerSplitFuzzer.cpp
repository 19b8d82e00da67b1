#include "engine/ASR/Shared/PunctuationCommitLayer.hpp"
#include "platform/runtime/ManualExecutor.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

// Any partial text: the committed part and the ghost give back the caller's
// bytes, with at most one space added after the mark.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto timer = std::make_shared<platform::runtime::ManualExecutor>();
    const auto layer = tessaro::PunctuationCommitLayer::make(1.0, {".", "?", "!", "\u3002"}, true, timer);
    const auto update = layer->processPartialText(text);
    const std::string joined = update.committedText() + update.ghostText();
    if (joined == text) return 0;
    const bool oneSpaceAdded = update.lastCommitReason() && joined.size() == text.size() + 1 &&
                               update.committedText().back() == ' ' &&
                               update.committedText().substr(0, update.committedText().size() - 1) + update.ghostText() == text;
    if (!oneSpaceAdded) std::abort();
    return 0;
}
