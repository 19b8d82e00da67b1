#pragma once

#include "app/ui/MainWindowTheme.hpp"

#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>

namespace quenly {

// The pixel size a one-line text is drawn at within `width`: `size` while it fits, else
// smaller in proportion, never below `minimumScale` of it.
double shrunkTextSize(const QFont& font, double size, const QString& text, double width, double minimumScale);

// One line of text in a shared style and the label colour, shrinking to fit the width it is
// given down to a share of its size.
class ShrinkingLabel : public QWidget {
public:
    ShrinkingLabel(const QString& text, TextStyle style, QFont::Weight weight, double minimumScale,
                   QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    double drawnSize() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QFont font_;
    // The natural size of the text, measured once per text.
    mutable std::optional<QSize> hint_;
    double minimumScale_;
};

}  // namespace quenly
