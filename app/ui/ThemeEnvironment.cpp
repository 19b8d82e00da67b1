#include "app/ui/ThemeEnvironment.hpp"

#include <QCoreApplication>
#include <QWidget>

namespace quenly {

namespace {

constexpr const char* paletteProperty = "quenly.theme.palette";
constexpr const char* schemeProperty = "quenly.theme.scheme";

}  // namespace

MainWindowTheme ThemeEnvironment::of(const QWidget* widget) {
    for (const QWidget* at = widget; at; at = at->parentWidget()) {
        const QVariant palette = at->property(paletteProperty);
        if (palette.isValid()) {
            return MainWindowTheme{static_cast<WaveformPalette>(palette.toInt()),
                                   static_cast<ColorScheme>(at->property(schemeProperty).toInt())};
        }
    }
    return MainWindowTheme{};
}

void ThemeEnvironment::set(QWidget* root, const MainWindowTheme& theme) {
    if (root->property(paletteProperty).isValid() && of(root) == theme) return;
    root->setProperty(paletteProperty, static_cast<int>(theme.palette));
    root->setProperty(schemeProperty, static_cast<int>(theme.colorScheme));
    QEvent event(themeChanged());
    QCoreApplication::sendEvent(root, &event);
    for (QWidget* child : root->findChildren<QWidget*>()) QCoreApplication::sendEvent(child, &event);
    root->update();
    for (QWidget* child : root->findChildren<QWidget*>()) child->update();
}

QEvent::Type ThemeEnvironment::themeChanged() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

}  // namespace quenly
