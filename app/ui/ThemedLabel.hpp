#pragma once

#include "app/ui/MainWindowTheme.hpp"

#include <QLabel>

#include <functional>

namespace quenly {

// A text in one of the shared styles whose colour comes from the window's theme and follows
// its changes. Texts are shown exactly as given (plain text, never translated).
class ThemedLabel : public QLabel {
public:
    using Ink = std::function<QColor(const MainWindowTheme&)>;

    ThemedLabel(const QString& text, TextStyle style, QFont::Weight weight = QFont::Normal,
                Ink ink = systemInk(SystemColor::label), QWidget* parent = nullptr);

    static Ink systemInk(SystemColor color);
    static Ink accentInk();

    void setInk(Ink ink);
    // Wraps at the width it is given and takes its full height.
    void setWrapping();

protected:
    bool event(QEvent* event) override;

private:
    void applyInk();

    Ink ink_;
};

}  // namespace quenly
