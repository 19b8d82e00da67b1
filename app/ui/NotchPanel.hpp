#pragma once

#include "platform/ui/OverlayWindow.hpp"

#include <functional>

namespace quenly {

// The notch overlay's window: a new content view each time its content is installed, none
// once it is removed; cut to the bubble where no compositor blends it.
class NotchPanel final : public platform::ui::OverlayWindow {
public:
    NotchPanel();

    // The controller that installs content exists before its maker can: content asked for
    // earlier is made when the maker comes.
    void setContentMaker(std::function<QWidget*()> makeContent);
    void setContentInstalled(bool installed) override;

private:
    void install(QWidget* content);

    std::function<QWidget*()> makeContent_;
    bool installed_ = false;
};

}  // namespace quenly
