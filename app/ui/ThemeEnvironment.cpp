#include "app/ui/ThemeEnvironment.hpp"

#include <QCoreApplication>
#include <QWidget>

#include <unordered_map>

namespace quenly {

namespace {

// The theme of each widget it was set on, until that widget is destroyed. A table rather than
// dynamic properties: views read the theme on every paint, and a property lookup by name
// searches the class's own properties first. Never destroyed, so that a widget outliving static
// destruction can still leave it.
std::unordered_map<const QWidget*, MainWindowTheme>& themes() {
    static auto* table = new std::unordered_map<const QWidget*, MainWindowTheme>;
    return *table;
}

}  // namespace

MainWindowTheme ThemeEnvironment::of(const QWidget* widget) {
    const auto& table = themes();
    for (const QWidget* at = widget; at; at = at->parentWidget()) {
        if (const auto found = table.find(at); found != table.end()) return found->second;
    }
    return MainWindowTheme{};
}

void ThemeEnvironment::set(QWidget* root, const MainWindowTheme& theme) {
    const auto [entry, isNew] = themes().try_emplace(root, theme);
    if (isNew) {
        QObject::connect(root, &QObject::destroyed, [root] { themes().erase(root); });
    } else if (entry->second == theme) {
        return;
    } else {
        entry->second = theme;
    }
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
