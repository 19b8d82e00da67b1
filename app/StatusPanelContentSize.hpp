#pragma once

#include "platform/runtime/Published.hpp"
#include "platform/runtime/Subscription.hpp"

#include <cmath>
#include <functional>
#include <optional>

namespace quenly {

// The height the status panel's content asks for, shared by the content and the panel that
// hosts it. Either may go first. Main thread only.
class StatusPanelContentSize {
public:
    const std::optional<double>& height() const { return height_.value(); }
    void setHeight(std::optional<double> height) { height_.set(height); }
    // The content's measured height: a finite height above 0 that differs from the stored one
    // is stored and told; anything else is ignored.
    void report(double height) {
        if (!std::isfinite(height) || height <= 0 || height_.value() == height) return;
        height_.set(height);
    }
    // Tells `onChange` of every later height while the subscription lives; it may outlive
    // this object.
    platform::runtime::Subscription subscribe(std::function<void(const std::optional<double>&)> onChange) {
        return height_.subscribe(std::move(onChange));
    }

private:
    platform::runtime::Published<std::optional<double>> height_;
};

}  // namespace quenly
