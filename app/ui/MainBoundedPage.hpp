#pragma once

#include <QSizeF>
#include <QWidget>

namespace quenly {

// A page that lays out and scrolls its own parts: its content framed to exactly the size
// offered, top-leading, with no padding.
class MainBoundedPage : public QWidget {
public:
    explicit MainBoundedPage(QWidget* content, QWidget* parent = nullptr);

    QWidget& content() { return *content_; }

    // A negative or infinite width or height counts as 0.
    static QSizeF framedSize(QSizeF offered);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* content_;
};

}  // namespace quenly
