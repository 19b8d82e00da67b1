// The clipboard against Xvfb, with the test X client and xclip as the other clients.
#include "platform/pasteboard/X11Clipboard.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/X11TestClientData.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

using platform::pasteboard::PasteboardItem;
using platform::pasteboard::PasteboardValue;
using platform::pasteboard::X11Clipboard;
using platform::pasteboard::X11ClipboardLimits;
using testsupport::ChildProcess;
namespace content = testsupport::x11content;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

std::string xclipOutput(const std::string& target) {
    ChildProcess xclip({"xclip", "-selection", "clipboard", "-o", "-t", target});
    xclip.waitForExit();
    return xclip.output();
}

int xclipStatus(const std::string& target) {
    ChildProcess xclip({"xclip", "-selection", "clipboard", "-o", "-t", target});
    return xclip.waitForExit().value_or(-1);
}

// Waits (bounded) until `condition` holds.
template <class F>
bool eventually(F condition) {
    const auto deadline = Clock::now() + 5s;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class X11ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run the tests through scripts/with-test-servers";
        clipboard = X11Clipboard::open();
        ASSERT_TRUE(clipboard) << "no X display with XFIXES";
    }

    void reopen(X11ClipboardLimits limits) {
        clipboard.reset();
        clipboard = X11Clipboard::open(std::nullopt, limits);
        ASSERT_TRUE(clipboard);
    }

    std::unique_ptr<ChildProcess> startClient(const std::string& role, std::vector<std::string> options = {}) {
        options.insert(options.begin(), {testsupport::x11TestClientPath(), role});
        auto client = std::make_unique<ChildProcess>(options);
        EXPECT_TRUE(client->waitForLine("ready")) << role << " did not start";
        return client;
    }

    std::unique_ptr<X11Clipboard> clipboard;
};

const std::vector<PasteboardValue> ownerValues{
    {"UTF8_STRING", content::text}, {"text/html", content::html}, {"image/png", content::image()}};

// Bounds that the owner's 4 MiB image, sent in 64 KiB pieces, meets on a loaded machine.
X11ClipboardLimits patientLimits() {
    X11ClipboardLimits limits;
    limits.targetTimeout = 60;
    limits.snapshotTimeout = 120;
    return limits;
}

TEST_F(X11ClipboardTest, ReadsEveryTargetOfAnotherOwner) {
    reopen(patientLimits());
    const auto owner = startClient("owner");
    const auto items = clipboard->items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].values, ownerValues);
}

TEST_F(X11ClipboardTest, SkipsASilentTargetAtItsOwnBoundAndReadsTheNext) {
    X11ClipboardLimits limits;
    limits.targetTimeout = 0.5;
    limits.snapshotTimeout = 30;
    reopen(limits);
    const auto owner = startClient("owner", {"--text", "after the silence", "--silent", "1"});
    const auto start = Clock::now();
    const auto items = clipboard->items();
    const auto elapsed = Clock::now() - start;

    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].values, (std::vector<PasteboardValue>{{"UTF8_STRING", "after the silence"}}));
    EXPECT_GE(elapsed, 500ms) << "the silent target is waited for";
    EXPECT_LT(elapsed, 15s) << "the target's bound, not the snapshot's, ends the wait";
}

TEST_F(X11ClipboardTest, StopsReadingAtTheSnapshotBound) {
    const X11ClipboardLimits limits;
    ASSERT_EQ(limits.targetTimeout, 0.3);
    ASSERT_EQ(limits.snapshotTimeout, 1.0);
    const auto owner = startClient("owner", {"--text", "too late", "--silent", "20"});
    const auto start = Clock::now();
    clipboard->items();
    const auto elapsed = Clock::now() - start;

    EXPECT_GE(elapsed, 1s);
    EXPECT_LT(elapsed, 3s) << "twenty silent targets would hold a reader without the bound for 6 s";
}

TEST_F(X11ClipboardTest, ContentWeOfferComesBackByteForByteToAnotherClient) {
    reopen(patientLimits());
    const auto owner = startClient("owner");
    const auto items = clipboard->items();
    owner->stop();
    ASSERT_TRUE(clipboard->replaceContents(items));

    EXPECT_EQ(xclipOutput("UTF8_STRING"), content::text);
    EXPECT_EQ(xclipOutput("text/html"), content::html);
    EXPECT_TRUE(xclipOutput("image/png") == content::image()) << "the 4 MiB image goes out by INCR";
    EXPECT_EQ(xclipOutput("TARGETS"), "TARGETS\nTIMESTAMP\nUTF8_STRING\ntext/html\nimage/png\n");
    EXPECT_NE(xclipStatus("application/x-unknown"), 0) << "unknown targets are refused";
    EXPECT_EQ(clipboard->items(), items) << "our own content is read without asking the server";
}

TEST_F(X11ClipboardTest, CountsOurWritesAndOtherOwners) {
    const auto before = clipboard->changeCount();
    ASSERT_TRUE(clipboard->replaceContents({PasteboardItem::string("ours")}));
    EXPECT_EQ(clipboard->changeCount(), before + 1) << "at once";

    ChildProcess xclip({"xclip", "-selection", "clipboard", "-i", "-quiet"}, std::string("theirs"));
    ASSERT_TRUE(eventually([&] { return clipboard->changeCount() == before + 2; }));
    const auto items = clipboard->items();
    ASSERT_EQ(items.size(), 1u);
    const auto utf8 = std::find_if(items[0].values.begin(), items[0].values.end(),
                                   [](const PasteboardValue& value) { return value.type == "UTF8_STRING"; });
    ASSERT_NE(utf8, items[0].values.end());
    EXPECT_EQ(utf8->data, "theirs");

    ASSERT_TRUE(clipboard->replaceContents({}));
    EXPECT_EQ(clipboard->changeCount(), before + 3);
    EXPECT_TRUE(clipboard->items().empty()) << "an empty write leaves the clipboard without owner";
}

TEST_F(X11ClipboardTest, CountsAnsweredRequestsForOurString) {
    std::atomic<int> observed{0};
    clipboard->setStringRequestObserver([&] { ++observed; });
    ASSERT_TRUE(clipboard->replaceContents({PasteboardItem::string("hello")}));
    const auto before = clipboard->answeredStringRequests();

    EXPECT_EQ(xclipOutput("TARGETS"), "TARGETS\nTIMESTAMP\nUTF8_STRING\ntext/plain;charset=utf-8\n");
    EXPECT_EQ(clipboard->answeredStringRequests(), before) << "TARGETS is not the string";
    EXPECT_EQ(xclipOutput("UTF8_STRING"), "hello");
    EXPECT_EQ(xclipOutput("text/plain;charset=utf-8"), "hello");
    EXPECT_TRUE(eventually([&] { return clipboard->answeredStringRequests() == before + 2; }));
    EXPECT_TRUE(eventually([&] { return observed == 2; }));
    clipboard->setStringRequestObserver({});
}

TEST_F(X11ClipboardTest, LeavesOutWhatExceedsTheSizeCap) {
    auto limits = patientLimits();
    limits.snapshotBytes = 1u << 20;
    reopen(limits);
    const auto owner = startClient("owner");
    const auto items = clipboard->items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].values, (std::vector<PasteboardValue>{ownerValues[0], ownerValues[1]}));
}

TEST_F(X11ClipboardTest, HandsTheContentToAClipboardManagerThatKeepsItAfterwards) {
    EXPECT_FALSE(clipboard->handOffToClipboardManager()) << "no manager runs";
    const auto manager = startClient("manager");
    const std::vector<PasteboardItem> user{{{{"UTF8_STRING", "user text"}, {"text/html", "<i>user</i>"}}}};
    EXPECT_FALSE(clipboard->handOffToClipboardManager()) << "nothing of ours to hand off";
    ASSERT_TRUE(clipboard->replaceContents(user));

    EXPECT_TRUE(clipboard->handOffToClipboardManager());
    EXPECT_TRUE(manager->waitForLine("saved UTF8_STRING 9"));
    EXPECT_TRUE(manager->waitForLine("saved text/html 11"));
    EXPECT_TRUE(manager->waitForLine("saved-all"));

    clipboard.reset();
    ASSERT_TRUE(manager->waitForLine("owning"));
    EXPECT_EQ(xclipOutput("UTF8_STRING"), "user text");
}

}  // namespace
