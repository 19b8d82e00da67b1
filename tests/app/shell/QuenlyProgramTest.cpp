// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"
#include "platform/system/InstanceLock.hpp"
#include "tests/support/ClosedPort.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ParakeetModelSet.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/ParakeetScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using testsupport::ChildProcess;
using testsupport::closedPort;
using testsupport::eventually;
using namespace std::chrono_literals;

namespace {

// The program runs as a new user would: its own data, settings and cache folders, and a model
// registry that cannot be reached.
class QuenlyProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(folder / "home");
        environment.set("HOME", (folder / "home").string());
        environment.set("XDG_DATA_HOME", (folder / "data").string());
        environment.set("XDG_CONFIG_HOME", (folder / "config").string());
        environment.set("XDG_CACHE_HOME", (folder / "cache").string());
        environment.set("REGISTRY_URL", "http://127.0.0.1:" + std::to_string(closedPort()));
        environment.set("QT_QPA_PLATFORM", std::nullopt);
    }

    std::unique_ptr<ChildProcess> start() {
        return std::make_unique<ChildProcess>(std::vector<std::string>{QUENLY_PROGRAM}, std::nullopt, true);
    }

    testsupport::ProcessEnvironment environment;  // the tests share a process
    testsupport::TemporaryFolder folder;
};

using DisplayHandle = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

// Windows of the program come and go while the test looks at them: an error about one that
// just went is no failure of the test.
int ignoreError(Display*, XErrorEvent*) { return 0; }

DisplayHandle openDisplay() {
    XSetErrorHandler(ignoreError);
    return DisplayHandle(XOpenDisplay(nullptr), &XCloseDisplay);
}

std::vector<std::string> linesOf(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        const auto end = output.find('\n', start);
        lines.push_back(output.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// The shown main window: a mapped top-level window of class "Vellora", larger than Qt's 1 by
// 1 leader window.
std::optional<Window> shownMainWindow(Display* display) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
    for (unsigned index = 0; index < count && !found; ++index) {
        XClassHint hint{};
        XWindowAttributes attributes{};
        if (XGetClassHint(display, children[index], &hint)) {
            const bool vellora = hint.res_class && std::string(hint.res_class) == "Vellora";
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
            // The overlays are override-redirect windows of the same class; the main window is managed.
            if (vellora && XGetWindowAttributes(display, children[index], &attributes) && attributes.width > 100 &&
                attributes.map_state == IsViewable && !attributes.override_redirect) {
                found = children[index];
            }
        }
    }
    if (children) XFree(children);
    return found;
}

// What a window manager sends when the user closes a window.
void sendDeleteWindow(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

// Whether a window of the program sits inside another client's window: the tray host embeds
// the tray icon's window in its own.
bool trayHoldsIcon(Display* display, Window window, int depth = 0) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
    bool found = false;
    for (unsigned index = 0; index < count && !found; ++index) {
        XClassHint hint{};
        if (depth > 0 && XGetClassHint(display, children[index], &hint)) {
            found = hint.res_class && std::string(hint.res_class) == "Vellora";
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        found = found || (depth < 3 && trayHoldsIcon(display, children[index], depth + 1));
    }
    if (children) XFree(children);
    return found;
}

bool hasTray(Display* display) {
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False)) != 0;
}

// The system tray of a desktop: trayer (Debian package "trayer"), which embeds tray icons
// the freedesktop way, as desktop panels do.
std::unique_ptr<ChildProcess> startTrayHost(Display* display) {
    std::unique_ptr<ChildProcess> host;
    try {
        host = std::make_unique<ChildProcess>(std::vector<std::string>{"trayer"}, std::nullopt, true);
    } catch (const std::runtime_error&) {
        ADD_FAILURE() << "the tray host trayer is missing: install the packages of scripts/packages.txt";
        return nullptr;
    }
    if (!eventually([&] { return hasTray(display); }, 20s)) {
        ADD_FAILURE() << "trayer did not take the tray: " << host->output();
        return nullptr;
    }
    return host;
}

bool hasFocus(Display* display, Window window) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus == window;
}

// Ctrl+Q, typed through XTest as the user would.
void pressQuitChord(Display* display) {
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode q = XKeysymToKeycode(display, XK_q);
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, q, True, CurrentTime);
    XTestFakeKeyEvent(display, q, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    XSync(display, False);
}

// What must never show in the program's output, at start or at exit.
const std::vector<std::string> faults{"AddressSanitizer", "LeakSanitizer", "runtime error:", "double free",
                                      "QSystemTrayIcon::setVisible: No Icon set"};

enum class QuitBy { menu, signal };

struct QuitCase {
    bool withTray;
    QuitBy quitBy;
};

std::string nameOf(const QuitCase& quit) {
    return std::string(quit.withTray ? "WithTray" : "WithoutTray") +
           (quit.quitBy == QuitBy::menu ? "ByMenu" : "BySignal");
}

void PrintTo(const QuitCase& quit, std::ostream* out) { *out << nameOf(quit); }

// The program with a speech model in place (the tests' scripted one), so that its start has
// settled once it reports the ready phase.
class QuenlyProgramQuitTest : public QuenlyProgramTest, public ::testing::WithParamInterface<QuitCase> {
protected:
    void SetUp() override {
        QuenlyProgramTest::SetUp();
        const auto joint = testsupport::parakeetTableJoint({{3, {100, 1, 0.9f, {}}}});
        testsupport::scriptedParakeetSet(tessaro::AsrModelVersion::v3, joint, {{100, "\u2581hello"}})
            .writeTo(tessaro::MLModelConfigurationUtils::defaultModelsDirectory(
                tessaro::repository(tessaro::AsrModelVersion::v3)));
    }

    std::unique_ptr<ChildProcess> startWithSpeech() {
        return std::make_unique<ChildProcess>(std::vector<std::string>{QUENLY_SCRIPTED_SPEECH_PROGRAM}, std::nullopt,
                                              true);
    }
};

}  // namespace

TEST_F(QuenlyProgramTest, ASecondStartShowsTheFirstCopysClosedWindowAndExits) {
    const auto display = openDisplay();
    ASSERT_TRUE(display) << "no display: run the tests through scripts/with-test-servers";
    ASSERT_FALSE(hasTray(display.get())) << "another tray runs on the test display";
    // Closing hides the window only where a tray icon leads back to it.
    const auto tray = startTrayHost(display.get());
    ASSERT_TRUE(tray);
    auto first = start();
    std::optional<Window> window;
    ASSERT_TRUE(eventually([&] { return (window = shownMainWindow(display.get())).has_value(); }, 60s))
        << first->output();

    sendDeleteWindow(display.get(), *window);
    ASSERT_TRUE(eventually([&] { return !shownMainWindow(display.get()); }, 20s));
    EXPECT_FALSE(first->waitForExit(500ms)) << "closing the last window quit the application";

    auto second = start();
    EXPECT_EQ(second->waitForExit(60s), 0) << second->output();
    EXPECT_TRUE(eventually([&] { return shownMainWindow(display.get()).has_value(); }, 20s)) << second->output();

    ::kill(first->pid(), SIGTERM);
    EXPECT_EQ(first->waitForExit(20s), 0) << first->output();
    EXPECT_NE(platform::system::InstanceLock::acquire(folder / "data" / "Quenly" / "quenly.lock"), nullptr);
}

// To the user, a hidden window with no icon anywhere is a program that quit: without a tray,
// closing minimises the window to the taskbar; a tray that starts later takes the icon, and
// one that stops gives the window back.
TEST_F(QuenlyProgramTest, WithoutATrayClosingMinimisesTheWindowAndTheTrayIsFollowedAsItComesAndGoes) {
    const auto display = openDisplay();
    ASSERT_TRUE(display) << "no display: run the tests through scripts/with-test-servers";
    ASSERT_FALSE(hasTray(display.get())) << "another tray runs on the test display";
    ChildProcess windowManager({testsupport::x11TestClientPath(), "wm"});
    ASSERT_TRUE(windowManager.waitForLine("ready", 10s));
    auto program = start();
    std::optional<Window> window;
    ASSERT_TRUE(eventually([&] { return (window = shownMainWindow(display.get())).has_value(); }, 60s))
        << program->output();

    sendDeleteWindow(display.get(), *window);
    EXPECT_TRUE(windowManager.waitForLine("iconified " + std::to_string(*window), 20s)) << program->output();
    EXPECT_TRUE(shownMainWindow(display.get()).has_value());
    EXPECT_FALSE(program->waitForExit(500ms)) << "closing the window quit the application";

    auto tray = startTrayHost(display.get());
    ASSERT_TRUE(tray);
    EXPECT_TRUE(eventually([&] { return trayHoldsIcon(display.get(), DefaultRootWindow(display.get())); }, 20s))
        << program->output();
    sendDeleteWindow(display.get(), *window);
    EXPECT_TRUE(eventually([&] { return !shownMainWindow(display.get()); }, 20s)) << "the window stayed open";

    tray.reset();
    EXPECT_TRUE(eventually([&] { return shownMainWindow(display.get()).has_value(); }, 20s))
        << "the tray went and the window stayed hidden: " << program->output();

    ::kill(program->pid(), SIGTERM);
    EXPECT_EQ(program->waitForExit(20s), 0) << program->output();
    for (const auto& fault : faults) EXPECT_EQ(program->output().find(fault), std::string::npos) << program->output();
}

TEST_F(QuenlyProgramTest, WithoutADisplayItSaysSoInOneSentenceAndFails) {
    environment.set("DISPLAY", std::nullopt);
    auto program = start();
    EXPECT_EQ(program->waitForExit(60s), 1);
    const auto lines = linesOf(program->output());
    ASSERT_EQ(lines.size(), 1u) << program->output();
    EXPECT_EQ(lines[0], "Vellora needs an X display, and none could be opened (is DISPLAY set?).");
}

TEST_F(QuenlyProgramTest, WithoutADataFolderItSaysSoInOneSentenceAndFails) {
    folder.write("data", "a file where the data folder should be");
    auto program = start();
    EXPECT_EQ(program->waitForExit(60s), 1);
    const auto lines = linesOf(program->output());
    ASSERT_EQ(lines.size(), 1u) << program->output();
    EXPECT_TRUE(lines[0].starts_with("Vellora cannot keep its data in " + (folder / "data" / "Quenly").string()))
        << lines[0];
}

TEST_P(QuenlyProgramQuitTest, QuittingEndsTheProgramCleanly) {
    const auto display = openDisplay();
    ASSERT_TRUE(display) << "no display: run the tests through scripts/with-test-servers";
    ASSERT_FALSE(hasTray(display.get())) << "another tray runs on the test display";
    std::unique_ptr<ChildProcess> tray;
    if (GetParam().withTray) {
        tray = startTrayHost(display.get());
        ASSERT_TRUE(tray);
    }
    // Focuses the main window when it maps, so that it takes the keys.
    ChildProcess windowManager({testsupport::x11TestClientPath(), "wm"});
    ASSERT_TRUE(windowManager.waitForLine("ready", 10s));

    auto program = startWithSpeech();
    ASSERT_TRUE(program->waitForLine("phase ready", 90s)) << program->output();
    std::optional<Window> window;
    ASSERT_TRUE(eventually([&] { return (window = shownMainWindow(display.get())).has_value(); }, 60s))
        << program->output();
    if (GetParam().withTray) {
        EXPECT_TRUE(eventually([&] { return trayHoldsIcon(display.get(), DefaultRootWindow(display.get())); }, 20s))
            << program->output();
    }

    if (GetParam().quitBy == QuitBy::menu) {
        ASSERT_TRUE(eventually([&] { return hasFocus(display.get(), *window); }, 20s));
        pressQuitChord(display.get());
    } else {
        ::kill(program->pid(), SIGTERM);
    }
    EXPECT_EQ(program->waitForExit(30s), 0) << program->output();
    for (const auto& fault : faults) EXPECT_EQ(program->output().find(fault), std::string::npos) << program->output();
}

INSTANTIATE_TEST_SUITE_P(Desktops, QuenlyProgramQuitTest,
                         ::testing::Values(QuitCase{true, QuitBy::menu}, QuitCase{true, QuitBy::signal},
                                           QuitCase{false, QuitBy::menu}, QuitCase{false, QuitBy::signal}),
                         [](const ::testing::TestParamInfo<QuitCase>& info) { return nameOf(info.param); });

// A registry that takes connections and never answers: the speech model's download of a new
// user stays in flight, as it does on a network that has gone away.
class SilentRegistry {
public:
    SilentRegistry() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(socket_, 64) != 0 ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("cannot listen on a loopback port");
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentRegistry() { ::close(socket_); }
    SilentRegistry(const SilentRegistry&) = delete;
    SilentRegistry& operator=(const SilentRegistry&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int socket_;
    int port_ = 0;
};

TEST_F(QuenlyProgramTest, QuittingWhileTheModelDownloadIsInFlightEndsCleanly) {
    const auto display = openDisplay();
    ASSERT_TRUE(display) << "no display: run the tests through scripts/with-test-servers";
    const SilentRegistry registry;
    environment.set("REGISTRY_URL", registry.url());
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        auto program = start();
        ASSERT_TRUE(eventually([&] { return shownMainWindow(display.get()).has_value(); }, 60s)) << program->output();
        ::kill(program->pid(), signal);
        EXPECT_EQ(program->waitForExit(30s), 0) << program->output();
        for (const auto& fault : faults) EXPECT_EQ(program->output().find(fault), std::string::npos) << program->output();
    }
}
