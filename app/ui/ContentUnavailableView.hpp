#pragma once

#include <QWidget>

#include <string>

namespace quenly {

// The placeholder of a page with nothing to show: a symbol, a title and a description, centred
// in the space it is given; one accessible element.
class ContentUnavailableView : public QWidget {
public:
    ContentUnavailableView(std::string symbol, const QString& title, const QString& description,
                           QWidget* parent = nullptr);
};

}  // namespace quenly
