#pragma once

#include <QGraphicsEffect>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace quenly {

// Lays a widget and its children over what lies beneath them from a snapshot taken when it
// first draws, so that repainting only what lies beneath (a backdrop changing under a drag)
// does not repaint them; `live` and what lies under it are drawn afresh each time. It holds
// while `holds` says so; after that it draws the widget as it is and removes itself, which
// repaints the whole widget. Set as the widget's graphics effect. Main thread only.
class ForegroundSnapshot final : public QGraphicsEffect {
public:
    ForegroundSnapshot(QWidget& host, QWidget* live, std::function<bool()> holds);

protected:
    void draw(QPainter* painter) override;

private:
    struct Layout {
        QSize host;
        QPoint live;
        bool operator==(const Layout&) const = default;
    };

    void redrawLive();
    void release();

    QWidget& host_;
    QPointer<QWidget> live_;
    std::function<bool()> holds_;
    QPixmap snapshot_;
    QPoint offset_;
    Layout layout_;
};

}  // namespace quenly
