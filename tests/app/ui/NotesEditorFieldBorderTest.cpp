#include "app/ui/NotesEditorFieldBorder.hpp"

#include "app/ui/MainSurface.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

#include <QPainter>

namespace quenly {
namespace {

class NotesEditorFieldBorderTest : public testing::UiTest {};

QImage rendered(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The largest difference of any channel between the border as drawn and the line stroked
// straight onto the same background.
int differenceFromStroke(QWidget& field) {
    const QImage drawn = rendered(field);
    QImage expected(field.size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::black);
    QPainter painter(&expected);
    paintInnerBorder(painter, QRectF(field.rect()), NotesEditorFieldBorder::radius,
                     ThemeEnvironment::of(&field).hairline());
    painter.end();
    return testing::largestChannelDifference(drawn, expected);
}

// The line is drawn once and reused: a field that grows or shrinks must not show the old one.
TEST_F(NotesEditorFieldBorderTest, TheLineFollowsTheFieldsSize) {
    QWidget field;
    new NotesEditorFieldBorder(field);
    field.show();
    for (const QSize size : {QSize(200, 40), QSize(200, 90), QSize(120, 11), QSize(300, 24)}) {
        field.resize(size);
        QCoreApplication::processEvents();
        EXPECT_LE(differenceFromStroke(field), 2) << size.width() << "x" << size.height();
    }
}

}  // namespace
}  // namespace quenly
