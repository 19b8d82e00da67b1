#include "app/ui/NotchPanel.hpp"

namespace quenly {

NotchPanel::NotchPanel() { setObjectName(QStringLiteral("notchPanel")); }

void NotchPanel::setContentMaker(std::function<QWidget*()> makeContent) {
    makeContent_ = std::move(makeContent);
    if (installed_) setContent(makeContent_());
}

void NotchPanel::setContentInstalled(bool installed) {
    installed_ = installed;
    OverlayWindow::setContentInstalled(installed);
    setContent(installed && makeContent_ ? makeContent_() : nullptr);
}

}  // namespace quenly
