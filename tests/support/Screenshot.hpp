#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace testsupport {

// A view rendered at a device pixel ratio of 1, checked by what it shows: its size, colours
// at points, ink (text) inside named children and the order of named children. The image
// is kept as screenshots/<name>.png in the test's working folder.
class Screenshot {
public:
    // `children` are the named parts' rectangles in the image's coordinates.
    Screenshot(QImage image, const std::string& name, std::map<std::string, QRect> children = {});

    const QImage& image() const { return image_; }
    QRect child(const std::string& name) const;

    ::testing::AssertionResult hasSize(QSize size) const;
    // Each channel within `tolerance` of `expected`.
    ::testing::AssertionResult hasColor(QPoint at, const QColor& expected, int tolerance = 3) const;
    ::testing::AssertionResult hasColor(const std::string& child, QPoint offset, const QColor& expected,
                                        int tolerance = 3) const;
    // At least `pixels` pixels of the child stand out from its most common colour.
    ::testing::AssertionResult hasInk(const std::string& child, int pixels = 12) const;
    ::testing::AssertionResult hasNoInk(const std::string& child) const;
    // Each child starts below (vertical) or right of (horizontal) the one before it.
    ::testing::AssertionResult inOrder(const std::vector<std::string>& children,
                                       Qt::Orientation orientation = Qt::Vertical) const;

    // `top` laid over `bottom`, as the screen shows it over an opaque `bottom`.
    static QColor over(const QColor& top, const QColor& bottom);

private:
    int inkPixels(const QRect& area) const;

    QImage image_;
    std::map<std::string, QRect> children_;
};

}  // namespace testsupport
