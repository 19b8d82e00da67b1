#pragma once

// Include after every Qt header: Xlib defines macros (None, KeyPress) that clash with them.

#include <QColor>
#include <QPoint>
#include <QRegion>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace testsupport {

// The screen's pixel at a root position, as the X server shows it (composited, where a
// compositor runs); invalid when it cannot be read.
inline QColor rootPixel(Display* display, QPoint at) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), at.x(), at.y(), 1, 1, AllPlanes, ZPixmap);
    if (!image) return {};
    const unsigned long value = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return QColor(int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff));
}

// Whether the window's bounding region is cut by a shape.
inline bool isShaped(Display* display, ::Window window) {
    Bool bounding = False, clip = False;
    int x = 0, y = 0, cx = 0, cy = 0;
    unsigned w = 0, h = 0, cw = 0, ch = 0;
    XShapeQueryExtents(display, window, &bounding, &x, &y, &w, &h, &clip, &cx, &cy, &cw, &ch);
    return bounding;
}

// The window's bounding region, in its own coordinates: its shape where it is cut to one.
inline QRegion boundingShape(Display* display, ::Window window) {
    int count = 0, ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
    QRegion region;
    for (int i = 0; i < count; ++i)
        region += QRect(rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height);
    if (rectangles) XFree(rectangles);
    return region;
}

}  // namespace testsupport
