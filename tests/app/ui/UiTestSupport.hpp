#pragma once

#include "tests/support/Screenshot.hpp"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

namespace quenly::testing {

// The one QApplication of the test program, on Qt's offscreen platform. It lives until the
// program ends: Qt's animation timers do not survive a second application object.
inline QApplication& testApplication() {
    static int argc = 1;
    static char name[] = "app_ui_tests";
    static char* argv[] = {name, nullptr};
    // Ended when the tests end, while Qt's own globals still exist.
    struct Ending : ::testing::Environment {
        void TearDown() override { delete qApp; }
    };
    static QApplication* application = [] {
        ::testing::AddGlobalTestEnvironment(new Ending);
        return new QApplication(argc, argv);
    }();
    return *application;
}

// The largest difference of any channel between two images of the same size.
inline int largestChannelDifference(const QImage& first, const QImage& second) {
    int largest = 0;
    for (int y = 0; y < first.height(); ++y) {
        for (int x = 0; x < first.width(); ++x) {
            const QRgb a = first.pixel(x, y);
            const QRgb b = second.pixel(x, y);
            largest = std::max({largest, std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                                std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        }
    }
    return largest;
}

// The widget drawn at a device pixel ratio of 1, with the rectangles of its visible named
// descendants (by object name; the first of a name wins), checked as a screenshot.
inline ::testsupport::Screenshot screenshotOf(QWidget& widget, const std::string& name) {
    if (!widget.isVisible()) {
        widget.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
    }
    QCoreApplication::processEvents();
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1);
    image.fill(Qt::transparent);
    widget.render(&image);
    std::map<std::string, QRect> children;
    for (QWidget* child : widget.findChildren<QWidget*>()) {
        if (child->objectName().isEmpty() || !child->isVisibleTo(&widget)) continue;
        children.emplace(child->objectName().toStdString(),
                         QRect(child->mapTo(&widget, QPoint(0, 0)), child->size()));
    }
    return ::testsupport::Screenshot(std::move(image), name, std::move(children));
}

// What the widget draws (its children included) on a transparent image of its size, without
// its window's background.
inline QImage drawnAlone(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

class UiTest : public ::testing::Test {
protected:
    // Before the fixture's own members, which may be widgets.
    UiTest() { testApplication(); }
    void SetUp() override { ASSERT_EQ(testApplication().platformName(), "offscreen"); }
};

}  // namespace quenly::testing
