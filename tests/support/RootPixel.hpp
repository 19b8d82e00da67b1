#pragma once

// Include after every Qt header: Xlib defines macros (None, KeyPress) that clash with them.

#include <QColor>
#include <QPoint>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

}  // namespace testsupport
