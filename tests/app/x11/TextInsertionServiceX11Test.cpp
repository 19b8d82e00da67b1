// Text insertion end to end on Xvfb: the real clipboard, workspace and XTest
// chord, with the test X client as the application that receives the text.
#include "app/TextInsertionService.hpp"
#include "platform/input/XTestPasteKeyInjector.hpp"
#include "platform/pasteboard/X11Clipboard.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "platform/system/X11Workspace.hpp"
#include "tests/support/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace quenly;
using platform::runtime::ManualExecutor;
using platform::runtime::spawn;
using platform::system::ProcessId;
using testsupport::ChildProcess;
using namespace std::chrono_literals;

namespace {

std::string xclipOutput() {
    // Prints the clipboard selection as UTF8_STRING; the output is read once xclip exits.
    ChildProcess xclip({"xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING"});
    xclip.waitForExit();
    return xclip.output();
}

std::vector<std::string> keyLines(ChildProcess& target) {
    auto lines = target.lines(200ms);
    // rfind(..., 0) == 0 is a prefix test, so only lines beginning "key " are kept.
    std::erase_if(lines, [](const std::string& line) { return line.rfind("key ", 0) != 0; });
    return lines;
}

class TextInsertionServiceX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run the tests through scripts/with-test-servers";
        clipboard = platform::pasteboard::X11Clipboard::open();
        ASSERT_TRUE(clipboard);
        auto workspace = platform::system::X11Workspace::open();
        ASSERT_TRUE(workspace);
        // Builds the service on real X11 parts: the workspace, the XTest chord injector, a check
        // that always answers true, and a clipboard transfer run on the manual executor.
        service = std::make_unique<TextInsertionService>(
            TextInsertionService::Ports{std::move(workspace),
                                        std::make_shared<platform::input::XTestPasteKeyInjector>(),
                                        [] { return true; }},
            TemporaryPasteboardTransfer::create(executor, clipboard));
        // An xclip process keeps holding the clipboard with "user words", so each test starts from
        // a known user copy.
        userCopy = std::make_unique<ChildProcess>(
            std::vector<std::string>{"xclip", "-selection", "clipboard", "-i", "-quiet"}, std::string("user words"));
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // Polls every 10 ms for up to five seconds until a fresh read returns the user's words.
        while (xclipOutput() != "user words") {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "xclip did not take the clipboard";
            std::this_thread::sleep_for(10ms);
        }
    }

    std::unique_ptr<ChildProcess> startTarget(const std::string& windowClass, int readDelayMs = 0) {
        // Starts the test client in target mode with a given window class and a delay before it
        // reads the clipboard.
        auto target = std::make_unique<ChildProcess>(std::vector<std::string>{
            testsupport::x11TestClientPath(), "target", "--class", windowClass, "--read-delay",
            std::to_string(readDelayMs)});
        // EXPECT reports a missing "ready" but still returns the process.
        EXPECT_TRUE(target->waitForLine("ready"));
        return target;
    }

    InsertionOutcome insert(const std::string& text, ProcessId pid) {
        const auto handle = spawn(executor, service->insert(text, InsertionTarget{pid}));
        // Runs what is ready, then advances virtual time by focusSettleDelay; an insertion not
        // finished by then is reported as cancelled.
        executor.runUntilIdle();
        executor.advance(TextInsertionService::focusSettleDelay);
        return handle.isFinished() ? handle.result() : InsertionOutcome::cancelled;
    }

    // Lets the restoration run: virtual time for the delay, real posts for the request.
    void awaitRestoration() {
        // The restore delay passes in virtual time, while the request itself needs real posts, so
        // the executor keeps running until nothing is pending or five real seconds pass.
        executor.advance(TemporaryPasteboardTransfer::restoreDelay);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (service->clipboard().pending() && std::chrono::steady_clock::now() < deadline) {
            executor.runUntil([&] { return !service->clipboard().pending() || std::chrono::steady_clock::now() > deadline; });
        }
    }

    ManualExecutor executor;
    std::shared_ptr<platform::pasteboard::X11Clipboard> clipboard;
    std::unique_ptr<TextInsertionService> service;
    std::unique_ptr<ChildProcess> userCopy;
};

TEST_F(TextInsertionServiceX11Test, TheTargetGetsTheTranscriptThroughCtrlVAndTheUserClipboardComesBack) {
    const auto target = startTarget("gedit,Gedit");
    // A second target with another class starts after the first; it must see no keys, since the
    // paste goes to the first target's pid.
    const auto inFront = startTarget("firefox,firefox");
    EXPECT_EQ(insert("hello world", target->pid()), InsertionOutcome::pasted);

    // The target prints the clipboard text it read on a "clipboard" line.
    EXPECT_EQ(target->waitForLine("clipboard"), "clipboard hello world");
    EXPECT_EQ(keyLines(*target), (std::vector<std::string>{"key press Control_L", "key press v", "key release v",
                                                           "key release Control_L"}));
    EXPECT_TRUE(keyLines(*inFront).empty());
    awaitRestoration();
    EXPECT_FALSE(service->clipboard().pending());
    EXPECT_EQ(xclipOutput(), "user words");
}

TEST_F(TextInsertionServiceX11Test, ATerminalGetsCtrlShiftVAndOneLine) {
    const auto terminal = startTarget("xfce4-terminal,Xfce4-terminal");
    // The terminal reads "ls rm -rf x": the newline comes out as a space, so the text arrives as
    // one line.
    EXPECT_EQ(insert("ls\nrm -rf x", terminal->pid()), InsertionOutcome::pasted);
    EXPECT_EQ(terminal->waitForLine("clipboard"), "clipboard ls rm -rf x");
    EXPECT_EQ(keyLines(*terminal),
              (std::vector<std::string>{"key press Control_L", "key press Shift_L", "key press v", "key release v",
                                        "key release Shift_L", "key release Control_L"}));
}

TEST_F(TextInsertionServiceX11Test, ATargetAskingOneSecondLateStillGetsTheTranscript) {
    const auto target = startTarget("gedit,Gedit", 1000);
    // The target reads the clipboard one second after the paste.
    EXPECT_EQ(insert("late words", target->pid()), InsertionOutcome::pasted);
    awaitRestoration();
    // Restoration has already run, yet the late read still gets the transcript within 100 ms more.
    EXPECT_EQ(target->waitForLine("clipboard", 100ms), "clipboard late words");
    EXPECT_EQ(xclipOutput(), "user words");
}

TEST_F(TextInsertionServiceX11Test, ACopyByAnotherClientDuringTheWaitStays) {
    const auto target = startTarget("gedit,Gedit", 3000);
    const auto before = clipboard->changeCount();
    // A 3000 ms read delay keeps the transfer waiting while another client copies.
    EXPECT_EQ(insert("transcript", target->pid()), InsertionOutcome::pasted);
    ChildProcess copy({"xclip", "-selection", "clipboard", "-i", "-quiet"}, std::string("copied meanwhile"));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Waits until the clipboard has changed at least twice since `before`: from 5, until it
    // reaches 7.
    while (clipboard->changeCount() < before + 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    // Running to restoreBound ends the transfer, and the later copy is left in place of the user's
    // words.
    executor.advance(TemporaryPasteboardTransfer::restoreBound);
    EXPECT_FALSE(service->clipboard().pending());
    EXPECT_EQ(xclipOutput(), "copied meanwhile");
}

TEST_F(TextInsertionServiceX11Test, AtQuitTheUserClipboardNotTheTranscriptGoesToTheManager) {
    // The test client in manager mode takes the clipboard content handed over to it.
    ChildProcess manager({testsupport::x11TestClientPath(), "manager"});
    ASSERT_TRUE(manager.waitForLine("ready"));
    const auto target = startTarget("gedit,Gedit", 3000);
    EXPECT_EQ(insert("secret words", target->pid()), InsertionOutcome::pasted);

    // Restores the user's clipboard at once, then hands it to the manager, which reports
    // "saved-all".
    service->clipboard().restorePendingNow();
    EXPECT_TRUE(clipboard->handOffToClipboardManager());
    EXPECT_TRUE(manager.waitForLine("saved-all"));
    for (const auto& line : manager.lines()) {
        // No saved line may mention "org.nspasteboard".
        EXPECT_EQ(line.find("org.nspasteboard"), std::string::npos) << line;
    }
    // With the service and clipboard released, the manager reports owning the clipboard, and a
    // read returns the user's words.
    service.reset();
    clipboard.reset();
    ASSERT_TRUE(manager.waitForLine("owning"));
    EXPECT_EQ(xclipOutput(), "user words");
}

}  // namespace
