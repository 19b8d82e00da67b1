#pragma once

#include "platform/input/PasteChord.hpp"

#include <memory>
#include <optional>
#include <string>

struct _XDisplay;

namespace platform::input {

// Types the paste chord through the XTEST extension on a connection of its
// own. Use it from one thread.
class XTestPasteKeyInjector final : public PasteKeyInjector {
public:
    // Without a display or XTEST the injector exists but prepares nothing.
    explicit XTestPasteKeyInjector(const std::optional<std::string>& displayName = std::nullopt);
    ~XTestPasteKeyInjector() override;
    XTestPasteKeyInjector(const XTestPasteKeyInjector&) = delete;
    XTestPasteKeyInjector& operator=(const XTestPasteKeyInjector&) = delete;

    std::optional<PasteChord> prepare(const std::vector<std::string>& focusedWindowClass) override;
    void post(const PasteChord& chord) override;

private:
    struct KeyCodes {
        unsigned char control;
        unsigned char shift;
        unsigned char v;
    };
    std::optional<KeyCodes> keyCodes() const;

    _XDisplay* display_ = nullptr;
    bool hasXTest_ = false;
};

}  // namespace platform::input
