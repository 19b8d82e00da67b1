#pragma once

#include "app/ui/MainWindowTheme.hpp"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>

class QPainter;

namespace quenly {

// A rounded surface of the panel drawn once and copied on every paint after: the panel paints
// all of itself each time it opens, and its antialiased fills and strokes cost far more than a
// copy. Main thread only.
class MenuBarSurfaceImage {
public:
    // What the image shows; it is drawn again when any of it changes.
    struct Look {
        QSize size;
        qreal pixelRatio = 1;
        MainWindowTheme theme;
        // A surface inside this one (the card's list of transcripts), empty when there is none.
        QRect inner;

        bool operator==(const Look&) const = default;
    };

    // Copies the image to `origin`, as far as it meets `exposed` (both in the painter's
    // coordinates), first drawing it with `draw` (from its own origin) when its look is not `look`.
    void paint(QPainter& painter, QPoint origin, const Look& look, const QRect& exposed,
               const std::function<void(QPainter&)>& draw);

private:
    static constexpr int bandRows = 64;

    QImage image_;
    Look look_;
};

}  // namespace quenly
