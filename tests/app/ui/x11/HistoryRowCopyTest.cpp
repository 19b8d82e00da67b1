/*
 * Copies about 100 KiB of two-line text onto the X11 clipboard through HistoryRow::copy and reads
 * it back with xclip in a child process. The test checks that the UTF8_STRING target returns the
 * exact text. It also checks that the offered targets list neither the concealed hint type nor any
 * x-kde type.
 */
#include "app/ui/HistoryRow.hpp"
#include "platform/pasteboard/Pasteboard.hpp"
#include "platform/pasteboard/X11Clipboard.hpp"
#include "tests/support/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace quenly;
using testsupport::ChildProcess;

namespace {

std::string xclip(const std::string& target) {
    ChildProcess reader({"xclip", "-selection", "clipboard", "-o", "-t", target});
    reader.waitForExit();
    return reader.output();
}

}  // namespace

TEST(HistoryRowCopyTest, TheClipboardOffersThePlainTextAloneWithoutAMarker) {
    const auto clipboard = platform::pasteboard::X11Clipboard::open();
    ASSERT_NE(clipboard, nullptr);
    std::string text = "first line\nsecond line ";
    while (text.size() < 100 * 1024) text += "and more words ";
    HistoryRow::copy(*clipboard, text);
    EXPECT_EQ(xclip("UTF8_STRING"), text);
    const std::string targets = xclip("TARGETS");
    EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
    EXPECT_EQ(targets.find(std::string(platform::pasteboard::concealedHintType)), std::string::npos) << targets;
    EXPECT_EQ(targets.find("x-kde"), std::string::npos) << targets;
}
