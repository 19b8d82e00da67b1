#pragma once

#include <QRect>
#include <QString>

#include <functional>
#include <vector>

class QAbstractButton;
class QWidget;

namespace quenly {

// How assistive technology reaches the drawn parts of the views.
struct AccessibleElement {
    // The widget becomes one element with this label; its children are not reached.
    static void combine(QWidget& widget, const QString& label);

    // An element drawn inside a widget, with no widget of its own.
    struct Drawn {
        QString label;
        QString value;
        QRect rect;  // in the widget's coordinates
    };
    using DrawnElements = std::function<std::vector<Drawn>()>;
    // The widget becomes a container (labelled by its accessible name) whose children are the
    // drawn elements `elements` lists at the time of asking.
    static void container(QWidget& widget, DrawnElements elements);

    // Assistive technology skips the widget: it reports itself invisible and has no role or children.
    static void hide(QWidget& widget);
    // Hides the widget, or lets assistive technology reach it again.
    static void setHidden(QWidget& widget, bool hidden);
    // A button that can be the selected one of its group, reported with the selected state.
    // Call in the button's constructor, before anything asks for its interface; `setSelected`
    // tells listeners.
    static void selectable(QAbstractButton& button);
    static void setSelected(QAbstractButton& button, bool selected);
};

}  // namespace quenly
