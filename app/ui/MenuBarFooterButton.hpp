#pragma once

#include <QPushButton>
#include <QStaticText>

namespace quenly {

// A flat text button of the status panel's footer. While it is enabled, neither pressed nor focused, it
// shows its title alone, drawn from a layout made once: the panel repaints every text each time
// it opens, and the style shapes a button's title on every paint. Otherwise the style draws it.
class MenuBarFooterButton : public QPushButton {
public:
    explicit MenuBarFooterButton(const QString& title, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the title out again when it or the font has changed.
    const QStaticText& title();

    QString laidOutText_;
    QFont laidOutFont_;
    QStaticText title_;
};

}  // namespace quenly
