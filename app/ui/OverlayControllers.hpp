#pragma once

#include "app/ShellUi.hpp"

namespace quenly {

// The notch recording overlay; until it is built it draws nothing.
class NotchOverlayController final : public OverlayController {
public:
    explicit NotchOverlayController(DictationControl&) {}
};

}  // namespace quenly
