/*
 * Each installation asks the maker, when one is set, for a fresh view, ties that view's drawn
 * outline to the panel's opaque shape and passes on whether the panel draws opaque, both at
 * install and whenever that changes.
 */
#include "app/ui/NotchPanel.hpp"

#include "app/ui/NotchOverlayView.hpp"

namespace quenly {

NotchPanel::NotchPanel() {
    setObjectName(QStringLiteral("notchPanel"));
    setDrawsOpaqueChanged([this](bool opaque) {
        // When the content is no NotchOverlayView, or there is none, the change is dropped.
        if (auto* view = dynamic_cast<NotchOverlayView*>(content())) view->setDrawsOpaque(opaque);
    });
}

void NotchPanel::install(QWidget* content) {
    // The bubble's view draws its opaque form where no compositor runs, and cuts the panel to it.
    if (auto* view = dynamic_cast<NotchOverlayView*>(content)) {
        view->setDrawnShapeChanged([this](const QPainterPath& shape) { setOpaqueShape(shape); });
        view->setDrawsOpaque(drawsOpaque());
    }
    setContent(content);
}

void NotchPanel::setContentMaker(std::function<QWidget*()> makeContent) {
    makeContent_ = std::move(makeContent);
    if (installed_) install(makeContent_());
}

void NotchPanel::setContentInstalled(bool installed) {
    installed_ = installed;
    OverlayWindow::setContentInstalled(installed);
    // Removing content, or having no maker yet, installs null, so the panel is left with no view.
    install(installed && makeContent_ ? makeContent_() : nullptr);
}

}  // namespace quenly
