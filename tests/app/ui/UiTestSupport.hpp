#pragma once

#include <QApplication>

#include <gtest/gtest.h>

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

class UiTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(testApplication().platformName(), "offscreen"); }
};

}  // namespace quenly::testing
