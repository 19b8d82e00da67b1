#pragma once

#include <QAbstractButton>

namespace quenly {

// A small on-off switch: a rounded track in the theme's base colour while on, with a white
// knob; the palette focus ring shows keyboard focus.
class SmallSwitch : public QAbstractButton {
public:
    static constexpr QSize trackSize{26, 15};
    static constexpr int focusMargin = 2;

    explicit SmallSwitch(const QString& accessibleName, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;
};

}  // namespace quenly
