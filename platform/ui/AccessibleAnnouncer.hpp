#pragma once

#include "platform/ui/Announcer.hpp"

#include <memory>

class QWidget;

namespace platform::ui {

// Qt has no announcement event: the text becomes the name of a hidden alert object whose
// Alert event screen readers on AT-SPI speak.
class AccessibleAnnouncer final : public Announcer {
public:
    AccessibleAnnouncer();
    ~AccessibleAnnouncer() override;

    void announce(const std::string& text) override;
    // The object whose name screen readers are told.
    const QWidget& alertObject() const { return *alert_; }

private:
    std::unique_ptr<QWidget> alert_;
};

}  // namespace platform::ui
