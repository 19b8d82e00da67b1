#pragma once

#include "app/ui/AnimatedValue.hpp"

#include <QImage>
#include <QWidget>

namespace quenly {

// The border of an editable field of the notes page, laid over the field and taking no
// clicks: a 1-point rounded line inside its edge, in the accent hairline while the field has
// the keyboard focus and in the rule colour otherwise.
class NotesEditorFieldBorder : public QWidget {
public:
    static constexpr double radius = 5;

    // Becomes a child of `field` and follows its size and focus.
    explicit NotesEditorFieldBorder(QWidget& field);

    bool isFocused() const { return focused_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void drawLine(const QColor& color);

    QWidget& field_;
    bool focused_ = false;
    AnimatedValue focus_;
    // The line as last drawn: every keystroke repaints the field, and stroking the rounded
    // line anew each time cost more than the rest of the field's painting.
    QImage line_;
    QColor lineColor_;
};

}  // namespace quenly
