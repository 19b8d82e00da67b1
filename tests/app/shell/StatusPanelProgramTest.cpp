// The status panel of the quenly program under a system tray of the test X client, driven by
// XTest clicks and keys as a user would.
// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ClosedPort.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/ParakeetModelSet.hpp"
#include "tests/support/ParakeetScriptedModels.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using testsupport::ChildProcess;
using testsupport::eventually;
using namespace std::chrono_literals;

namespace {

constexpr int panelWidth = 320;

// Windows of the program come and go while the test looks at them: an error about one that
// just went is no failure of the test.
int ignoreError(Display*, XErrorEvent*) { return 0; }

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    int right() const { return x + width; }
    int bottom() const { return y + height; }
    int midX() const { return x + width / 2; }
    int midY() const { return y + height / 2; }
    bool operator==(const Box&) const = default;
};

// The open panel: a mapped top-level window of class "Vellora", 320 wide.
std::optional<Box> shownPanel(Display* display) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<Box> found;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
    for (unsigned index = 0; index < count && !found; ++index) {
        XClassHint hint{};
        XWindowAttributes attributes{};
        if (!XGetClassHint(display, children[index], &hint)) continue;
        const bool vellora = hint.res_class && std::string(hint.res_class) == "Vellora";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        if (vellora && XGetWindowAttributes(display, children[index], &attributes) && attributes.width == panelWidth &&
            attributes.map_state == IsViewable) {
            found = Box{attributes.x, attributes.y, attributes.width, attributes.height};
        }
    }
    if (children) XFree(children);
    return found;
}

void click(Display* display, int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

// The middle of the last transcript row. Up from the card's bottom padding, the first line that
// differs from the card at the panel's middle is the footer's divider; the recent list ends 12
// points above it, and the row sits inside the list's 4-point inset, 28 high.
std::optional<int> lastRowMiddle(Display* display, const Box& panel) {
    XImage* column = XGetImage(display, DefaultRootWindow(display), panel.midX(), panel.y, 1,
                               static_cast<unsigned>(panel.height), AllPlanes, ZPixmap);
    if (!column) return std::nullopt;
    const auto differs = [](unsigned long a, unsigned long b) {
        for (int shift : {0, 8, 16})
            if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 6) return true;
        return false;
    };
    const unsigned long card = XGetPixel(column, 0, panel.height - 4);
    std::optional<int> middle;
    for (int y = panel.height - 5; y > 0 && !middle; --y) {
        if (differs(XGetPixel(column, 0, y), card)) middle = panel.y + y - 12 - 1 - 4 - 14;
    }
    XDestroyImage(column);
    return middle;
}

void pressEscape(Display* display) {
    const KeyCode escape = XKeysymToKeycode(display, XK_Escape);
    XTestFakeKeyEvent(display, escape, True, CurrentTime);
    XTestFakeKeyEvent(display, escape, False, CurrentTime);
    XSync(display, False);
}

// The program as a new user starts it, with the tests' scripted speech model in place so that
// its start settles, and the test client as the desktop's tray along one edge of the screen.
// Without a session bus, Qt docks its icon the XEmbed way.
class StatusPanelProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(folder / "home");
        environment.set("HOME", (folder / "home").string());
        environment.set("XDG_DATA_HOME", (folder / "data").string());
        environment.set("XDG_CONFIG_HOME", (folder / "config").string());
        environment.set("XDG_CACHE_HOME", (folder / "cache").string());
        environment.set("REGISTRY_URL", "http://127.0.0.1:" + std::to_string(testsupport::closedPort()));
        environment.set("QT_QPA_PLATFORM", std::nullopt);
        environment.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        const auto joint = testsupport::parakeetTableJoint({{3, {100, 1, 0.9f, {}}}});
        testsupport::scriptedParakeetSet(tessaro::AsrModelVersion::v3, joint, {{100, "\u2581hello"}})
            .writeTo(tessaro::MLModelConfigurationUtils::defaultModelsDirectory(
                tessaro::repository(tessaro::AsrModelVersion::v3)));
        XSetErrorHandler(ignoreError);
        display.reset(XOpenDisplay(nullptr));
        ASSERT_TRUE(display) << "no display: run the tests through scripts/with-test-servers";
    }
    void TearDown() override {
        if (program) {
            ::kill(program->pid(), SIGTERM);
            EXPECT_EQ(program->waitForExit(30s), 0) << program->output();
        }
    }

    // The tray along that edge ("top" or "bottom"), then the program, until its icon docks.
    void start(const std::string& edge) {
        tray = std::make_unique<ChildProcess>(
            std::vector<std::string>{testsupport::x11TestClientPath(), "tray", "--edge", edge});
        ASSERT_TRUE(tray->waitForLine("ready", 10s)) << tray->output();
        program = std::make_unique<ChildProcess>(std::vector<std::string>{QUENLY_SCRIPTED_SPEECH_PROGRAM},
                                                 std::nullopt, true);
        ASSERT_TRUE(program->waitForLine("phase ready", 90s)) << program->output();
        const auto docked = tray->waitForLine("docked", 30s);
        ASSERT_TRUE(docked) << program->output();
        std::istringstream fields(docked->substr(std::string("docked").size()));
        fields >> icon.x >> icon.y >> icon.width >> icon.height;
    }

    std::optional<Box> openPanel() {
        click(display.get(), icon.midX(), icon.midY());
        std::optional<Box> panel;
        eventually([&] { return (panel = shownPanel(display.get())).has_value(); }, 10s);
        return panel;
    }
    bool closes() {
        return eventually([&] { return !shownPanel(display.get()); }, 10s);
    }
    // The open panel and the middle of its last row once the card is drawn and has stayed where
    // it is for two looks (the panel fits its height to its content after it shows); what each
    // look found goes to `looks`.
    std::optional<std::pair<Box, int>> settledRow(std::string& looks) {
        std::optional<std::pair<Box, int>> seen;
        bool settled = false;
        eventually(
            [&] {
                const auto panel = shownPanel(display.get());
                // Assigned, not chosen by a conditional: g++ 12 at -O3 took that row for uninitialised.
                std::optional<int> row;
                if (panel) row = lastRowMiddle(display.get(), *panel);
                looks += panel ? std::to_string(panel->y) + "+" + std::to_string(panel->height) + ":" +
                                     (row ? std::to_string(*row) : "no row") + " "
                               : "closed ";
                settled = row && seen == std::pair(*panel, *row);
                seen = row ? std::optional(std::pair(*panel, *row)) : std::nullopt;
                if (!settled) std::this_thread::sleep_for(200ms);
                return settled;
            },
            5s);
        return settled ? seen : std::nullopt;
    }

    testsupport::ProcessEnvironment environment;  // the tests share a process
    testsupport::TemporaryFolder folder;
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display{nullptr, &XCloseDisplay};
    std::unique_ptr<ChildProcess> tray;
    std::unique_ptr<ChildProcess> program;
    Box icon;
};

// Centred on the icon unless that breaks the 8-point margin: the icon sits at the right end.
int expectedLeft(Display* display, const Box& icon) {
    const int screenWidth = DisplayWidth(display, DefaultScreen(display));
    return std::clamp(icon.midX() - panelWidth / 2, 8, screenWidth - 8 - panelWidth);
}

TEST_F(StatusPanelProgramTest, WithTheTrayAtTheTopAClickOnTheIconOpensThePanel6BelowIt) {
    ASSERT_NO_FATAL_FAILURE(start("top"));
    const auto panel = openPanel();
    ASSERT_TRUE(panel) << program->output();
    EXPECT_EQ(panel->x, expectedLeft(display.get(), icon));
    EXPECT_EQ(panel->y, icon.bottom() + 6);
    EXPECT_GE(panel->height, 132);
    EXPECT_LE(panel->height, 420);
}

TEST_F(StatusPanelProgramTest, WithTheTrayAtTheBottomThePanelOpensAboveIt) {
    ASSERT_NO_FATAL_FAILURE(start("bottom"));
    const auto panel = openPanel();
    ASSERT_TRUE(panel) << program->output();
    EXPECT_EQ(panel->x, expectedLeft(display.get(), icon));
    // Kept 8 points above the bottom of the work area, which ends where the tray begins.
    EXPECT_EQ(panel->bottom(), icon.y - 8);
}

TEST_F(StatusPanelProgramTest, AClickElsewhereClosesThePanel) {
    ASSERT_NO_FATAL_FAILURE(start("top"));
    ASSERT_TRUE(openPanel()) << program->output();
    click(display.get(), 100, 400);
    EXPECT_TRUE(closes());
}

TEST_F(StatusPanelProgramTest, AClickOnTheIconClosesTheOpenPanelOnce) {
    ASSERT_NO_FATAL_FAILURE(start("top"));
    ASSERT_TRUE(openPanel()) << program->output();
    // A second click within the double-click time would be a double click.
    std::this_thread::sleep_for(1s);
    click(display.get(), icon.midX(), icon.midY());
    ASSERT_TRUE(closes());
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(shownPanel(display.get()));
}

TEST_F(StatusPanelProgramTest, EscapeClosesThePanel) {
    ASSERT_NO_FATAL_FAILURE(start("top"));
    ASSERT_TRUE(openPanel()) << program->output();
    pressEscape(display.get());
    EXPECT_TRUE(closes());
}

TEST_F(StatusPanelProgramTest, ARowClickPastesIntoTheWindowThatWasInFrontBeforeThePanelOpened) {
    const std::string text = "hello from the panel";
    std::filesystem::create_directories(folder / "data" / "Quenly");
    std::ofstream(folder / "data" / "Quenly" / "history.json")
        << nlohmann::json::array({{{"id", "6F1C2D3E-4A5B-4C6D-8E9F-A0B1C2D3E4F5"},
                                   {"createdAt", 1000.0},
                                   {"text", text},
                                   {"audioDuration", 1.0},
                                   {"transcriptionDuration", 0.5}}})
               .dump();
    ChildProcess windowManager({testsupport::x11TestClientPath(), "wm"});
    ASSERT_TRUE(windowManager.waitForLine("ready", 10s));
    ASSERT_NO_FATAL_FAILURE(start("top"));
    ChildProcess target({testsupport::x11TestClientPath(), "target"});
    ASSERT_TRUE(target.waitForLine("focus in", 10s)) << target.output();

    // The panel takes the focus as it opens.
    ASSERT_TRUE(openPanel()) << program->output();
    // A busy machine has moved or closed the panel between the look and the click (seen twice in
    // loaded runs, never reproduced); a user would open it and click again, and so does the test.
    std::string looks;
    std::optional<std::string> pasted;
    for (int attempt = 0; attempt < 3 && !pasted; ++attempt, looks += "| ") {
        if (!shownPanel(display.get()) && !openPanel()) continue;
        const auto found = settledRow(looks);
        if (!found) continue;
        click(display.get(), found->first.midX(), found->second);
        pasted = target.waitForLine("clipboard", 10s);
    }
    ASSERT_TRUE(pasted) << "looks: " << looks << program->output() << windowManager.output();
    EXPECT_EQ(*pasted, "clipboard " + text);
    EXPECT_TRUE(closes());
}

TEST_F(StatusPanelProgramTest, FocusMovingToAnotherClientClosesThePanel) {
    ASSERT_NO_FATAL_FAILURE(start("top"));
    ASSERT_TRUE(openPanel()) << program->output();
    ChildProcess target({testsupport::x11TestClientPath(), "target"});
    ASSERT_TRUE(target.waitForLine("ready", 10s));
    EXPECT_TRUE(closes());
}

}  // namespace
