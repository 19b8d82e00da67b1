#pragma once

#include "app/ShellUi.hpp"

namespace quenly {

// The pill recording overlay; until it is built it draws nothing.
class RecordingOverlayController final : public OverlayController {
public:
    explicit RecordingOverlayController(DictationControl&) {}
};

// The notch recording overlay; until it is built it draws nothing.
class NotchOverlayController final : public OverlayController {
public:
    explicit NotchOverlayController(DictationControl&) {}
};

}  // namespace quenly
