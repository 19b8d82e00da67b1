/*
 * Opens the about box under a set application version and checks its title, the name, description
 * and version lines, and that it is more than 120 pixels wider than its title text. It also checks
 * that closing the box deletes it, and it resets the version to empty so later tests see none.
 */
#include "app/ui/AboutBox.hpp"

#include "tests/app/ui/UiTestSupport.hpp"

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

using namespace quenly;
using namespace quenly::testing;

namespace {

class AboutBoxTest : public UiTest {};

}  // namespace

TEST_F(AboutBoxTest, TheBoxSaysWhatTheApplicationIsAndItsVersionUnderATitleItHasRoomFor) {
    QApplication::setApplicationVersion(QStringLiteral("1.4"));
    QPointer<QMessageBox> box = AboutBox::make(nullptr);
    box->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));

    screenshotOf(*box, "about-box");
    EXPECT_EQ(box->windowTitle(), "About Vellora");
    EXPECT_TRUE(box->text().contains("Vellora"));
    EXPECT_TRUE(box->informativeText().contains("Dictation that runs on this computer"));
    EXPECT_TRUE(box->informativeText().contains("Version 1.4"));
    EXPECT_GT(box->width(), QFontMetrics(box->font()).horizontalAdvance(box->windowTitle()) + 120);

    box->close();
    // The closed box is deleted only when its deferred-delete event is processed, and only after
    // that does the QPointer read null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(box.isNull());
    QApplication::setApplicationVersion(QString());
}
