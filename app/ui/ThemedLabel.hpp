#pragma once

#include "app/ui/HeightsByWidth.hpp"
#include "app/ui/MainWindowTheme.hpp"

#include <QLabel>

#include <functional>
#include <optional>

namespace quenly {

// A text in one of the shared styles whose colour comes from the window's theme and follows
// its changes. Texts are shown exactly as given (plain text, never translated).
class ThemedLabel : public QLabel {
public:
    using Ink = std::function<QColor(const MainWindowTheme&)>;

    ThemedLabel(const QString& text, TextStyle style, QFont::Weight weight = QFont::Normal,
                Ink ink = systemInk(SystemColor::label), QWidget* parent = nullptr);

    static Ink systemInk(SystemColor color);
    static Ink accentInk();

    void setInk(Ink ink);
    // Wraps at the width it is given and takes its full height.
    void setWrapping();

    // Qt's label lays its text out again at every question; a page's layouts ask each
    // wrapping label about the same widths on every pass. Answers as Qt's label does, once
    // per width until what the height depends on changes.
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // What a height depends on besides the font and contents margins, whose changes arrive as
    // events.
    struct Measured {
        QString text;
        Qt::TextFormat format;
        Qt::Alignment alignment;
        bool wordWrap;
        int margin;
        int indent;
        QSize minimum;
        bool operator==(const Measured&) const = default;
    };

    void applyInk();
    Measured measured() const;

    Ink ink_;
    mutable std::optional<Measured> heightsOf_;
    mutable HeightsByWidth heights_;
};

}  // namespace quenly
