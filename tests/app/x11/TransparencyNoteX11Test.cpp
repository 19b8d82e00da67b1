// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include "app/AudioDeviceRouter.hpp"
#include "app/DictationReadinessModel.hpp"
#include "app/LoginItemController.hpp"
#include "app/TessaroParakeetEngine.hpp"
#include "app/UpdateController.hpp"
#include "app/ui/SettingsView.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/ui/Compositor.hpp"
#include "tests/app/CaptureFakes.hpp"
#include "tests/app/DictationCoordinatorFakes.hpp"
#include "tests/app/SettingsServiceFakes.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

using namespace quenly;
using namespace quenly::testing;

namespace {

// Fixture that starts a QApplication on the X display and builds every service SettingsView takes,
// using fakes and a temporary data home.
class TransparencyNoteX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QApplication::platformName(), "xcb") << "run the tests through scripts/with-test-servers";
        // The test first expects the note to show, so a compositor already running on the display
        // would make it fail before xcompmgr is ever started.
        ASSERT_FALSE(platform::ui::Compositor::isActive()) << "a compositor already runs on the test display";
    }
    // Polls done() while handling events in 20 ms slices for at most 5000 ms, then checks once
    // more, so a state reached during the last slice still counts.
    static bool eventually(const std::function<bool()>& done) {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }

    // argc and argv are members declared before application because QApplication keeps referring
    // to them for its whole life. name holds the 13 characters plus the terminating null.
    int argc = 1;
    char name[14] = "app_x11_tests";
    char* argv[2] = {name, nullptr};
    QApplication application{argc, argv};
    testsupport::TemporaryFolder data;
    // Its value comes from data, so it must be declared after data. While the fixture lives,
    // XDG_DATA_HOME points into the temporary folder.
    platform::foundation::ScopedEnvironment dataHome{"XDG_DATA_HOME", (data / "data").string()};
    CoordinatorHarness harness;
    DictationReadinessModel readiness{*harness.coordinator};
    LoginItemController loginItem{std::make_shared<FakeLoginItemService>()};
    UpdaterSource updaterSource;
    std::unique_ptr<UpdateController> updates = std::make_unique<UpdateController>(
        hostBundle("/opt/Vellora.app", "org.vellora", std::nullopt), harness.executor);
    platform::runtime::ManualExecutor hardwareQueue;
    std::shared_ptr<AudioDeviceRouter> router = AudioDeviceRouter::create(
        harness.defaults, std::make_shared<FakeAudioHardware>(), harness.executor, false,
        std::shared_ptr<platform::runtime::MainExecutor>(&hardwareQueue, [](auto*) {}));
    TessaroParakeetEngine engine;
};

}  // namespace

TEST_F(TransparencyNoteX11Test, TheSliderSaysWhenTheDesktopCannotShowTransparency) {
    SettingsView view(SettingsView::Services{*harness.coordinator, readiness, *harness.settings, *updates, loginItem,
                                             *router, engine},
                      SettingsDisclosure{readiness.settingsReadiness(), {}});
    view.resize(720, 1100);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.selectTab(SettingsTab::appearance);
    // Selecting the tab posts work to harness.executor. The event pass that follows lets the view
    // apply that work before the note is read.
    harness.executor.runUntilIdle();
    QCoreApplication::processEvents();
    auto* note = view.findChild<QLabel*>(QStringLiteral("transparencyUnavailableNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), "This desktop cannot show transparency: no compositing manager runs.");

    // Starting xcompmgr should hide the note within eventually's five seconds. Resetting the
    // optional destroys the child process, and the note is then expected back.
    std::optional<testsupport::ChildProcess> compositor(std::vector<std::string>{"xcompmgr"});
    EXPECT_TRUE(eventually([&] { return !note->isVisible(); }));
    compositor.reset();
    EXPECT_TRUE(eventually([&] { return note->isVisible(); }));
}
