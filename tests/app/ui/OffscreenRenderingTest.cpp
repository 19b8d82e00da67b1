// Proves the offscreen Qt platform: a widget renders into a PNG that reads back.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/app/ui/UiTestSupport.hpp"

// Gets the shared test application from the test support, then stops at once if Qt is not on the
// offscreen platform, so no pixel check runs against a real display.
TEST(OffscreenRenderingTest, WidgetRendersToPng) {
    quenly::testing::testApplication();
    ASSERT_EQ(QApplication::platformName(), "offscreen");

    QLabel label("Quenly");
    label.setStyleSheet("background: rgb(255, 0, 0); color: white;");
    label.resize(120, 40);
    const QPixmap pixmap = label.grab();

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("label.png");
    ASSERT_TRUE(pixmap.save(path, "PNG"));

    const QImage image(path);
    ASSERT_FALSE(image.isNull());
    // The PNG holds device pixels, so at a device pixel ratio of 2 the 120 by 40 label reads back
    // as 240 by 80.
    EXPECT_EQ(image.size(), QSize(120, 40) * pixmap.devicePixelRatio());
    // Pixel (1, 1) lies near the corner, where the red stylesheet background shows rather than the
    // white text.
    EXPECT_EQ(image.pixelColor(1, 1), QColor(255, 0, 0));
}
