#pragma once

#include <functional>
#include <optional>

namespace quenly {

// The height the status panel's content asks for, shared by the content and the panel that
// hosts it. Main thread only.
class StatusPanelContentSize {
public:
    const std::optional<double>& height() const { return height_; }
    // Tells the change handler, when there is one.
    void setHeight(std::optional<double> height) {
        height_ = height;
        if (onChange) onChange(height_);
    }

    std::function<void(const std::optional<double>&)> onChange;

private:
    std::optional<double> height_;
};

}  // namespace quenly
