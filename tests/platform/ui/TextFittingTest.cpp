/*
 * Tests how TextFitting::fit turns a string, a font, a width, a line limit and a minimum scale
 * into FittedText lines and a scale, and how draw paints that result into a rectangle. Each width
 * is derived from the test's own font metrics through advance, so every case sits just above or
 * below the text's natural width. The fixture owns a QGuiApplication because font metrics and
 * painting need one.
 */
#include <gtest/gtest.h>

#include "platform/ui/TextFitting.hpp"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

using platform::ui::FittedText;
using platform::ui::TextFitting;

namespace {

// The same font goes to fit and to advance, so the widths the test measures are on the scale fit
// works with.
QFont labelFont() {
    QFont font;
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    return font;
}

// Width of text at a scale factor, e.g. a 100-pixel advance at scale 0.9 gives 90.
double advance(const QString& text, double scale = 1) {
    return QFontMetricsF(labelFont()).horizontalAdvance(text) * scale;
}

const QString ellipsis(QChar(0x2026));

// Fonts need an application.
class TextFittingTest : public ::testing::Test {
protected:
    int argc = 1;
    // Eighteen chars hold the seventeen letters plus the terminator; members are initialised in
    // declaration order, so argc and argv exist before application is built from them.
    char name[18] = "platform_ui_tests";
    char* argv[2] = {name, nullptr};
    QGuiApplication application{argc, argv};
};

}  // namespace

TEST_F(TextFittingTest, TextThatFitsIsLeftAlone) {
    // 97 pixels is wider than the word, so it keeps one line at full scale.
    const FittedText fitted = TextFitting::fit(QStringLiteral("Cancel"), labelFont(), 97, 1, 0.9);
    EXPECT_EQ(fitted.lines, QStringList{QStringLiteral("Cancel")});
    EXPECT_EQ(fitted.scale, 1);
    // An empty string yields no lines, not one empty line.
    EXPECT_TRUE(TextFitting::fit(QString(), labelFont(), 97, 1, 0.9).lines.isEmpty());
}

// One line a little too wide shrinks until it just fits, never below the minimum; beyond the
// minimum it is cut at its end.
TEST_F(TextFittingTest, ALineShrinksToFitThenIsCut) {
    const QString text = QStringLiteral("Click again to cancel");
    const double natural = advance(text);
    // At 95% of the natural width the needed scale is about 0.95, above the 0.9 minimum, so the
    // line shrinks and nothing is cut.
    const FittedText shrunk = TextFitting::fit(text, labelFont(), natural * 0.95, 1, 0.9);
    EXPECT_EQ(shrunk.lines, QStringList{text});
    EXPECT_LE(advance(text, shrunk.scale), natural * 0.95 + 0.01);
    EXPECT_GT(shrunk.scale, 0.94);
    EXPECT_LT(shrunk.scale, 0.951);

    // 60% of the width would need scale 0.6, below the 0.9 minimum, so the scale stops at 0.9 and
    // the line is cut instead.
    const FittedText cut = TextFitting::fit(text, labelFont(), natural * 0.6, 1, 0.9);
    EXPECT_EQ(cut.scale, 0.9);
    ASSERT_EQ(cut.lines.size(), 1);
    EXPECT_TRUE(cut.lines[0].endsWith(ellipsis)) << cut.lines[0].toStdString();
    EXPECT_LE(advance(cut.lines[0], 0.9), natural * 0.6 + 0.01);
}

// Within the line limit the text wraps at spaces; past it, the last line takes the rest, cut.
TEST_F(TextFittingTest, LinesWrapAtSpacesUpToTheLimit) {
    const QString text = QStringLiteral("Click again to cancel");
    // One pixel more than the first three words lets them share line one and pushes the last word
    // to line two at full scale.
    const FittedText two = TextFitting::fit(text, labelFont(), advance(QStringLiteral("Click again to")) + 1, 2, 0.9);
    EXPECT_EQ(two.lines, (QStringList{QStringLiteral("Click again to"), QStringLiteral("cancel")}));
    EXPECT_EQ(two.scale, 1);

    const QString message = QStringLiteral("The speech model could not be loaded because its files are damaged and "
                                           "it will be downloaded again the next time you dictate");
    // Too long for two 150-pixel lines even at 0.82, so the scale bottoms out and the second line
    // ends in an ellipsis.
    const FittedText cut = TextFitting::fit(message, labelFont(), 150, 2, 0.82);
    EXPECT_EQ(cut.scale, 0.82);
    ASSERT_EQ(cut.lines.size(), 2);
    EXPECT_TRUE(message.startsWith(cut.lines[0]));
    EXPECT_TRUE(cut.lines[1].endsWith(ellipsis));
    for (const QString& line : cut.lines) EXPECT_LE(advance(line, 0.82), 150.01) << line.toStdString();
}

TEST_F(TextFittingTest, OwnLineBreaksAreKeptAndALongWordBreaksInside) {
    // The newline splits the lines even though both words fit on one 200-pixel line.
    EXPECT_EQ(TextFitting::fit(QStringLiteral("Ready\nnow"), labelFont(), 200, 2, 1).lines,
              (QStringList{QStringLiteral("Ready"), QStringLiteral("now")}));
    const QString word = QStringLiteral("Supercalifragilisticexpialidocious");
    // Joining the two lines gives the word back, so the inner break adds and drops no characters.
    const FittedText broken = TextFitting::fit(word, labelFont(), advance(word) * 0.6, 2, 1);
    ASSERT_EQ(broken.lines.size(), 2);
    EXPECT_EQ(broken.lines.join(QString()), word);
}

// The block is centred down the area; a shrunk line fits across it.
TEST_F(TextFittingTest, DrawsTheLinesCentredInTheArea) {
    const QString text = QStringLiteral("Press Esc again to cancel");
    // At 93% of the natural width the single line must shrink to about 0.93, still above the 0.9
    // minimum.
    const QRectF area(10, 10, advance(text) * 0.93, 44);
    const FittedText fitted = TextFitting::fit(text, labelFont(), area.width(), 1, 0.9);
    // The image is the area's aligned rectangle grown by 10 on every side, leaving a 10-pixel
    // margin around the area.
    QImage image(area.toAlignedRect().adjusted(-10, -10, 10, 10).size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setPen(Qt::black);
        TextFitting::draw(painter, fitted, area, Qt::AlignHCenter);
    }
    // Bounding box of every pixel with any alpha.
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) ink |= QRect(x, y, 1, 1);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.left(), 10);
    // One pixel of slack on the right allows for rounding.
    EXPECT_LE(ink.right(), int(area.right()) + 1);
    EXPECT_NEAR(ink.center().y(), area.center().y(), 3);
}
