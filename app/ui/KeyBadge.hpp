#pragma once

#include "app/ui/MainWindowTheme.hpp"

#include <QLabel>

namespace quenly {

// One key cap: the text on a rounded cap with an inner border.
class KeyBadge : public QLabel {
public:
    KeyBadge(const QString& text, const MainWindowTheme& theme, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MainWindowTheme theme_;
};

}  // namespace quenly
