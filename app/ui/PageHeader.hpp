#pragma once

#include <QWidget>

namespace quenly {

// A page's title (title style, semibold) over its subtitle (callout, secondary, wrapping).
class PageHeader : public QWidget {
public:
    PageHeader(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
};

}  // namespace quenly
