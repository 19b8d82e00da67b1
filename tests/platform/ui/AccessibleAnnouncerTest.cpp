#include <gtest/gtest.h>

#include "platform/ui/AccessibleAnnouncer.hpp"

#include <QAccessible>
#include <QApplication>
#include <QWidget>

// Qt hands accessibility events on only while an assistive technology listens, which a test
// display has none of; what a screen reader would read is the alert object's name.
TEST(AccessibleAnnouncerTest, TheAlertObjectIsNamedByTheLatestText) {
    int argc = 1;
    char name[] = "platform_ui_tests";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    platform::ui::AccessibleAnnouncer announcer;
    QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(&announcer.alertObject()));
    ASSERT_NE(alert, nullptr);
    announcer.announce("Listening");
    EXPECT_EQ(alert->text(QAccessible::Name), QStringLiteral("Listening"));
    announcer.announce("Press Escape again to cancel");
    EXPECT_EQ(alert->text(QAccessible::Name), QStringLiteral("Press Escape again to cancel"));
    EXPECT_FALSE(announcer.alertObject().isVisible());
}
