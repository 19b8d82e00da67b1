#include "app/ui/ThemeInk.hpp"

#include "app/ui/ThemeEnvironment.hpp"

#include <QEvent>
#include <QWidget>

namespace quenly {

namespace {

class InkFollower final : public QObject {
public:
    InkFollower(QWidget& widget, QPalette::ColorRole role, std::function<QColor(const MainWindowTheme&)> ink)
        : QObject(&widget), widget_(widget), role_(role), ink_(std::move(ink)) {
        widget.installEventFilter(this);
        apply();
    }

    bool eventFilter(QObject*, QEvent* event) override {
        const auto type = event->type();
        if (type == QEvent::Polish || type == QEvent::ParentChange || type == ThemeEnvironment::themeChanged()) apply();
        // Polished inside a page built apart from its window, the widget took the default theme;
        // joining the window changes its ancestors, not its parent, so showing it looks again.
        if (type == QEvent::Show && widget_.palette().color(role_) != ink_(ThemeEnvironment::of(&widget_))) apply();
        return false;
    }

private:
    void apply() {
        QPalette colors = widget_.palette();
        colors.setColor(role_, ink_(ThemeEnvironment::of(&widget_)));
        widget_.setPalette(colors);
    }

    QWidget& widget_;
    QPalette::ColorRole role_;
    std::function<QColor(const MainWindowTheme&)> ink_;
};

}  // namespace

void followThemeInk(QWidget& widget, QPalette::ColorRole role, std::function<QColor(const MainWindowTheme&)> ink) {
    new InkFollower(widget, role, std::move(ink));
}

}  // namespace quenly
