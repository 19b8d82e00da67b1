#pragma once

#include "platform/ui/ScreenProvider.hpp"

namespace platform::ui {

// The pointer as QCursor reports it.
class QtPointerSource final : public PointerSource {
public:
    Point location() const override;
};

}  // namespace platform::ui
