#include "app/ui/ThemedLabel.hpp"

#include "app/ui/ThemeEnvironment.hpp"

#include <QEvent>

namespace quenly {

ThemedLabel::ThemedLabel(const QString& text, TextStyle style, QFont::Weight weight, Ink ink, QWidget* parent)
    : QLabel(text, parent), ink_(std::move(ink)) {
    setTextFormat(Qt::PlainText);
    setFont(textFont(style, weight));
    applyInk();
}

ThemedLabel::Ink ThemedLabel::systemInk(SystemColor color) {
    return [color](const MainWindowTheme& theme) { return theme.color(color); };
}

ThemedLabel::Ink ThemedLabel::accentInk() {
    return [](const MainWindowTheme& theme) { return theme.accentForeground(); };
}

void ThemedLabel::setInk(Ink ink) {
    ink_ = std::move(ink);
    applyInk();
}

void ThemedLabel::setWrapping() {
    setWordWrap(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

bool ThemedLabel::event(QEvent* event) {
    const auto type = event->type();
    if (type == ThemeEnvironment::themeChanged() || type == QEvent::ParentChange || type == QEvent::Polish) applyInk();
    // A label polished inside a page built apart from its window took the default theme, and
    // joining the window changes its ancestors, not its parent: showing it there looks again.
    if (type == QEvent::Show && palette().color(QPalette::WindowText) != ink_(ThemeEnvironment::of(this))) applyInk();
    return QLabel::event(event);
}

int ThemedLabel::heightForWidth(int width) const {
    if (Measured now = measured(); heightsOf_ != now) {
        heights_.forget();
        heightsOf_ = std::move(now);
    }
    return heights_.heightFor(width, [this](int measuredWidth) {
        // Where Qt's preferred size already holds every line unwrapped (as short as it can
        // be), any width from it on lays the same lines out.
        const QSize preferred = sizeHint();
        if (!text().isEmpty() && measuredWidth >= preferred.width() && preferred.height() == minimumSizeHint().height())
            return preferred.height();
        return QLabel::heightForWidth(measuredWidth);
    });
}

ThemedLabel::Measured ThemedLabel::measured() const {
    return Measured{text(), textFormat(), alignment(), wordWrap(), margin(), indent(), minimumSize()};
}

// Font, style, contents margins and the like change every height.
void ThemedLabel::changeEvent(QEvent* event) {
    heights_.forget();
    QLabel::changeEvent(event);
}

void ThemedLabel::applyInk() {
    QPalette colors = palette();
    colors.setColor(QPalette::WindowText, ink_(ThemeEnvironment::of(this)));
    colors.setColor(QPalette::Text, colors.color(QPalette::WindowText));
    colors.setColor(QPalette::Link, colors.color(QPalette::WindowText));
    setPalette(colors);
}

}  // namespace quenly
