#pragma once

#include "app/ShellUi.hpp"
#include "platform/ui/TrayIcon.hpp"

namespace quenly {

// The status item as an icon in the desktop's tray. Main thread only.
class TrayStatusItem final : public StatusItem {
public:
    explicit TrayStatusItem(std::function<void()> onClick) : icon_(std::move(onClick)) {}

    // The symbol as a template image; without one the texts still change.
    void show(const StatusItemPresentation& presentation) override {
        icon_.setSymbol(presentation.symbol, QString::fromStdString(presentation.label));
    }
    QRect geometry() const { return icon_.geometry(); }
    QString toolTip() const { return icon_.toolTip(); }

private:
    platform::ui::TrayIcon icon_;
};

}  // namespace quenly
