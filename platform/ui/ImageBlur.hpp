#pragma once

#include <QImage>

namespace platform::ui {

// A Gaussian blur of standard deviation radius / 2, approximated by three box passes across
// and three down; a large radius blurs a copy reduced by up to four and scales it back. The
// image keeps its size: what spreads past the edges is lost, so callers leave a margin of
// 1.5 × radius around what they blur. Radii beyond 100,000 pixels blur as 100,000.
class ImageBlur {
public:
    // Premultiplied ARGB in, premultiplied ARGB out; a radius of 0 or less returns a copy.
    static QImage blurred(const QImage& image, double radius);
    // The same in place: an image nothing else shares is blurred in its own memory when the
    // radius is small enough not to need a reduced copy.
    static void blur(QImage& image, double radius);
};

}  // namespace platform::ui
