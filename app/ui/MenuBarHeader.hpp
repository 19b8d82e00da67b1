#pragma once

#include "app/ui/MenuBarTextLine.hpp"

#include <QWidget>

namespace quenly {

// The card's first line: the waveform glyph in the palette's base colour and the name, with the
// dictation state at the far end. One widget draws all three: each widget the panel shows costs
// its opening, and assistive technology reads the line as one element anyway. Main thread only.
class MenuBarHeader : public QWidget {
public:
    static constexpr int glyphPixels = 12;

    explicit MenuBarHeader(QWidget* parent = nullptr);

    void setState(const QString& state);
    const QString& state() const { return state_; }
    // Where the glyph is drawn, in the header's coordinates.
    QRect glyphRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect nameRect() const;
    QRect stateRect() const;

    // Both texts' sizes as a plain label measures them, kept: measuring lays the text out.
    QSize nameSize_;
    QSize stateSize_;
    QString state_;
    MenuBarTextLine nameLine_;
    MenuBarTextLine stateLine_;
};

}  // namespace quenly
