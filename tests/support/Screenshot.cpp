/*
 * Holds a captured image together with named child rectangles and checks it with gtest assertions.
 * The constructor saves the image as screenshots/<name>.png under the working directory, so a
 * failing run leaves it there to inspect. Each assertion looks up children by name, and an unknown
 * name gives a null rectangle; every check except hasNoInk treats that as a failure. Ink counting
 * takes the most frequent colour in an area as its background. It then counts every pixel that
 * differs from it by more than 24 in some channel.
 */
#include "tests/support/Screenshot.hpp"

#include <QDir>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

namespace testsupport {

namespace {

// Gives "#AARRGGBB", with the alpha first.
std::string describe(const QColor& color) { return color.name(QColor::HexArgb).toStdString(); }

// Compares the red, green and blue channels one by one and ignores alpha.
bool within(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace

Screenshot::Screenshot(QImage image, const std::string& name, std::map<std::string, QRect> children)
    : image_(std::move(image)), children_(std::move(children)) {
    image_.setDevicePixelRatio(1);
    // Creates the folder if it is missing; the path is relative, so it follows the process's
    // working directory.
    QDir().mkpath(QStringLiteral("screenshots"));
    image_.save(QStringLiteral("screenshots/%1.png").arg(QString::fromStdString(name)), "PNG");
}

QRect Screenshot::child(const std::string& name) const {
    const auto found = children_.find(name);
    // A child stored with a null rectangle cannot be told apart from an unknown name.
    return found == children_.end() ? QRect() : found->second;
}

::testing::AssertionResult Screenshot::hasSize(QSize size) const {
    if (image_.size() == size) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "image is " << image_.width() << "x" << image_.height() << ", not "
                                         << size.width() << "x" << size.height();
}

::testing::AssertionResult Screenshot::hasColor(QPoint at, const QColor& expected, int tolerance) const {
    // Checked first because pixelColor has no pixel to read outside the image.
    if (!image_.rect().contains(at)) {
        return ::testing::AssertionFailure() << "(" << at.x() << ", " << at.y() << ") lies outside the image";
    }
    const QColor seen = image_.pixelColor(at);
    if (within(seen, expected, tolerance)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << at.x() << ", " << at.y() << ") is " << describe(seen) << ", not "
                                         << describe(expected);
}

::testing::AssertionResult Screenshot::hasColor(const std::string& child, QPoint offset, const QColor& expected,
                                                int tolerance) const {
    const QRect area = this->child(child);
    if (area.isNull()) return ::testing::AssertionFailure() << "no child named " << child;
    // The offset counts from the child's top-left corner, and " in <child>" is added to any
    // failure message.
    return hasColor(area.topLeft() + offset, expected, tolerance) << " in " << child;
}

int Screenshot::inkPixels(const QRect& area) const {
    std::unordered_map<QRgb, int> counts;
    // Clipping keeps reads inside the image; an area wholly outside it leaves counts empty, which
    // gives 0.
    const QRect clipped = area & image_.rect();
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x) ++counts[image_.pixel(x, y)];
    if (counts.empty()) return 0;
    // When two colours tie, the one picked depends on the hash map's iteration order.
    const QRgb common = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                            return a.second < b.second;
                        })->first;
    int ink = 0;
    for (const auto& [rgb, count] : counts)
        if (!within(QColor::fromRgb(rgb), QColor::fromRgb(common), 24)) ink += count;
    return ink;
}

::testing::AssertionResult Screenshot::hasInk(const std::string& child, int pixels) const {
    const QRect area = this->child(child);
    if (area.isNull()) return ::testing::AssertionFailure() << "no child named " << child;
    const int ink = inkPixels(area);
    if (ink >= pixels) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << child << " holds " << ink << " inked pixels, fewer than " << pixels;
}

::testing::AssertionResult Screenshot::hasNoInk(const std::string& child) const {
    const QRect area = this->child(child);
    // A missing child passes, since it shows nothing.
    if (area.isNull()) return ::testing::AssertionSuccess();
    const int ink = inkPixels(area);
    if (ink == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << child << " holds " << ink << " inked pixels";
}

::testing::AssertionResult Screenshot::inOrder(const std::vector<std::string>& children,
                                               Qt::Orientation orientation) const {
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (child(children[i]).isNull()) return ::testing::AssertionFailure() << "no child named " << children[i];
        if (i == 0) continue;
        const QRect before = child(children[i - 1]), after = child(children[i]);
        // QRect's bottom() and right() are its last pixel row and column, so a child that starts
        // on that row or column still counts as following.
        const bool follows = orientation == Qt::Vertical ? after.top() >= before.bottom() : after.left() >= before.right();
        if (!follows) return ::testing::AssertionFailure() << children[i] << " does not follow " << children[i - 1];
    }
    return ::testing::AssertionSuccess();
}

// Blends top over bottom by top's alpha and ignores bottom's alpha, giving an opaque colour. Red
// at alpha 0.5 over white gives (1, 0.5, 0.5).
QColor Screenshot::over(const QColor& top, const QColor& bottom) {
    const double a = top.alphaF();
    const auto mix = [a](double over, double under) { return static_cast<float>(over * a + under * (1 - a)); };
    return QColor::fromRgbF(mix(top.redF(), bottom.redF()), mix(top.greenF(), bottom.greenF()),
                            mix(top.blueF(), bottom.blueF()));
}

}  // namespace testsupport
