#include "tests/platform/input/X11TestSupport.hpp"

#include "platform/input/KeyCodeMap.hpp"
#include "platform/input/X11KeyboardTap.hpp"
#include "platform/log/SystemLog.hpp"
#include "platform/runtime/ManualExecutor.hpp"

#include <X11/Xlib.h>

using namespace platform::input;
using namespace platform::input::testing;
using platform::log::LogEntry;
using platform::log::SystemLog;
using platform::runtime::ManualExecutor;
using Type = KeyEvent::Type;
using Press = FocusedWindow::Press;

namespace platform::input {
void PrintTo(const KeyEvent& event, std::ostream* os) {
    *os << "{type " << static_cast<int>(event.type) << ", key " << event.keyCode << ", flags 0x" << std::hex
        << event.flags << std::dec << (event.isRepeat ? ", repeat" : "") << (event.isSynthetic ? ", synthetic" : "") << "}";
}
}  // namespace platform::input

namespace {

constexpr std::uint8_t globe = 1, option = 4, shift = 8, command = 16;

// A tap on the test server whose key events collect in `events`, time stamps dropped.
class TapFixture {
public:
    explicit TapFixture(X11KeyboardTap::Options options = {}) : tap(executor, std::move(options)) {
        EXPECT_TRUE(tap.connect([this](const KeyEvent& event) {
            KeyEvent copy = event;
            copy.timestamp = 0;
            events.push_back(copy);
        }));
    }
    ~TapFixture() { tap.disconnect(); }

    void applyGrabs(std::vector<KeyChord> grabbed, std::vector<KeyChord> claimed) {
        tap.setGrabs(std::move(grabbed), std::move(claimed));
        settle();
    }
    // Grabbed presses are answered before their release reaches the tap, so waiting for every
    // event of the keys sent so far orders later grab changes after those answers.
    void awaitEvents(std::size_t count) {
        EXPECT_TRUE(pump([&] { return events.size() >= count; })) << "events so far: " << ::testing::PrintToString(events);
    }
    // Runs what the tap posts until `condition` holds, for a bounded real time.
    bool pump(const std::function<bool()>& condition) {
        return eventually([&] {
            executor.runUntilIdle();
            return condition();
        });
    }
    void settle() {
        bool applied = false;
        tap.whenGrabsApplied([&] { applied = true; });
        EXPECT_TRUE(pump([&] { return applied; }));
    }
    // Waits for the tap to report the sentinel's key down, then returns the key downs before it.
    std::vector<std::uint16_t> keyDownsBefore(std::uint16_t sentinel) {
        EXPECT_TRUE(pump([&] {
            return std::any_of(events.begin(), events.end(),
                               [&](const KeyEvent& e) { return e.type == Type::keyDown && e.keyCode == sentinel; });
        }));
        std::vector<std::uint16_t> downs;
        for (const auto& event : events) {
            if (event.type != Type::keyDown) continue;
            if (event.keyCode == sentinel) break;
            downs.push_back(event.keyCode);
        }
        return downs;
    }

    ManualExecutor executor;
    X11KeyboardTap tap;
    std::vector<KeyEvent> events;
};

X11KeyboardTap::Options physicalXTest() { return {std::set<int>{}}; }

}  // namespace

TEST(X11KeyboardTapTest, TestServerIsTrusted) {
    ManualExecutor executor;
    X11KeyboardTap tap(executor);
    EXPECT_TRUE(tap.isTrusted());
    EXPECT_FALSE(tap.isConnected());
    ASSERT_TRUE(tap.connect([](const KeyEvent&) {}));
    EXPECT_TRUE(tap.isConnected());
    EXPECT_TRUE(tap.isTrusted());
    tap.disconnect();
    EXPECT_FALSE(tap.isConnected());
}

TEST(X11KeyboardTapTest, RawKeysBecomeKeyEventsWithFlagsAndDeviceBits) {
    TapFixture fixture(physicalXTest());
    XTestKeyboard keyboard;
    keyboard.press(XKey::leftShift);
    keyboard.press(XKey::k);
    keyboard.press(XKey::k);
    keyboard.release(XKey::k);
    keyboard.release(XKey::leftShift);
    keyboard.press(XKey::rightControl);
    keyboard.tap(XKey::left);
    keyboard.release(XKey::rightControl);
    keyboard.press(XKey::rightSuper);
    keyboard.press(XKey::leftSuper);
    keyboard.release(XKey::rightSuper);
    keyboard.release(XKey::leftSuper);
    keyboard.press(XKey::leftControl);
    keyboard.tap(XKey::unmapped);
    keyboard.release(XKey::leftControl);
    keyboard.tap(XKey::escape);

    const std::uint64_t leftShift = KeyFlags::shift | KeyFlags::leftShift;
    const std::uint64_t leftControl = KeyFlags::control | KeyFlags::leftControl;
    const std::uint16_t unmapped = KeyCodeMap::unmappedBase + XKey::unmapped;
    const std::vector<KeyEvent> expected = {
        {Type::flagsChanged, 56, leftShift},
        {Type::keyDown, 40, leftShift},
        {Type::keyDown, 40, leftShift, true},
        {Type::keyUp, 40, leftShift},
        {Type::flagsChanged, 56, 0},
        {Type::flagsChanged, 63, KeyFlags::function},
        {Type::keyDown, 123, KeyFlags::function},
        {Type::keyUp, 123, KeyFlags::function},
        {Type::flagsChanged, 63, 0},
        {Type::flagsChanged, 54, KeyFlags::command | KeyFlags::rightCommand},
        {Type::flagsChanged, 55, KeyFlags::command | KeyFlags::rightCommand | KeyFlags::leftCommand},
        {Type::flagsChanged, 54, KeyFlags::command | KeyFlags::leftCommand},
        {Type::flagsChanged, 55, 0},
        {Type::flagsChanged, 59, leftControl},
        {Type::keyDown, unmapped, leftControl},
        {Type::keyUp, unmapped, leftControl},
        {Type::flagsChanged, 59, 0},
        {Type::keyDown, 53, 0},
        {Type::keyUp, 53, 0},
    };
    fixture.awaitEvents(expected.size());
    EXPECT_EQ(fixture.events, expected);
}

TEST(X11KeyboardTapTest, XTestKeysAreTheApplicationsOwn) {
    TapFixture fixture;
    XTestKeyboard keyboard;
    keyboard.tap(XKey::j);
    fixture.awaitEvents(2);
    EXPECT_TRUE(fixture.events[0].isSynthetic);
    EXPECT_TRUE(fixture.events[1].isSynthetic);
}

TEST(X11KeyboardTapTest, ClaimedChordsAreSwallowedAndTheRestReachTheFocusedWindow) {
    FocusedWindow window;
    TapFixture fixture(physicalXTest());
    fixture.applyGrabs({{40, shift | command}, {8, globe}, {9, globe}}, {{40, shift | command}, {8, globe}});
    XTestKeyboard keyboard;
    keyboard.chord({XKey::leftSuper, XKey::leftShift, XKey::k});
    keyboard.chord({XKey::leftControl, XKey::c});
    keyboard.chord({XKey::rightControl, XKey::c});
    keyboard.chord({XKey::rightControl, XKey::v});
    keyboard.tap(XKey::j);
    keyboard.tap(XKey::z);

    EXPECT_EQ(window.pressesBefore(XKey::z),
              (std::vector<Press>{{XKey::leftSuper, 0}, {XKey::leftShift, Mod4Mask}, {XKey::leftControl, 0},
                                  {XKey::c, ControlMask}, {XKey::rightControl, 0}, {XKey::rightControl, 0},
                                  {XKey::v, ControlMask}, {XKey::j, 0}}));
    // The tap sees every key once, swallowed, replayed or neither.
    EXPECT_EQ(fixture.keyDownsBefore(6), (std::vector<std::uint16_t>{40, 8, 8, 9, 38}));
}

TEST(X11KeyboardTapTest, XTestKeysAreReplayedThroughGrabs) {
    FocusedWindow window;
    TapFixture fixture;
    fixture.applyGrabs({{40, shift | command}}, {{40, shift | command}});
    XTestKeyboard keyboard;
    keyboard.chord({XKey::leftShift, XKey::leftSuper, XKey::k});
    keyboard.tap(XKey::z);
    EXPECT_EQ(window.pressesBefore(XKey::z), (std::vector<Press>{{XKey::leftShift, 0},
                                                                 {XKey::leftSuper, ShiftMask},
                                                                 {XKey::k, ShiftMask | Mod4Mask}}));
    EXPECT_EQ(fixture.keyDownsBefore(6), (std::vector<std::uint16_t>{40}));
}

TEST(X11KeyboardTapTest, GrabsFollowChangesAndGoWhenEmptied) {
    FocusedWindow window;
    TapFixture fixture(physicalXTest());
    XTestKeyboard keyboard;
    fixture.applyGrabs({{40, option}}, {{40, option}});
    keyboard.chord({XKey::leftAlt, XKey::k});
    fixture.awaitEvents(4);
    fixture.applyGrabs({{40, option}, {38, option}}, {{38, option}});
    keyboard.chord({XKey::leftAlt, XKey::k});
    keyboard.chord({XKey::leftAlt, XKey::j});
    fixture.awaitEvents(12);
    fixture.applyGrabs({}, {});
    keyboard.chord({XKey::leftAlt, XKey::j});
    keyboard.tap(XKey::z);
    EXPECT_EQ(window.pressesBefore(XKey::z),
              (std::vector<Press>{{XKey::leftAlt, 0}, {XKey::leftAlt, 0}, {XKey::k, Mod1Mask}, {XKey::leftAlt, 0},
                                  {XKey::leftAlt, 0}, {XKey::j, Mod1Mask}}));
}

TEST(X11KeyboardTapTest, HeldGrabSwallowsAndReportsUntilItsLastHolderGoes) {
    FocusedWindow window;
    TapFixture fixture(physicalXTest());
    XTestKeyboard keyboard;
    int presses = 0;
    auto first = fixture.tap.holdGrab({53, 0}, [&] { ++presses; });
    auto second = fixture.tap.holdGrab({53, 0}, [&] { presses += 10; });
    fixture.settle();
    keyboard.tap(XKey::escape);
    EXPECT_TRUE(fixture.pump([&] { return presses == 11; }));
    first.cancel();
    fixture.settle();
    keyboard.tap(XKey::escape);
    EXPECT_TRUE(fixture.pump([&] { return presses == 21; }));
    second.cancel();
    fixture.settle();
    keyboard.tap(XKey::escape);
    keyboard.tap(XKey::z);
    EXPECT_EQ(window.pressesBefore(XKey::z), (std::vector<Press>{{XKey::escape, 0}}));
    fixture.keyDownsBefore(6);
    EXPECT_EQ(presses, 21);
}

TEST(X11KeyboardTapTest, ChordHeldByAnotherClientStaysUnclaimedAndIsLoggedOnce) {
    XTestKeyboard other;
    XGrabKey(other.display(), XKey::q, Mod4Mask | Mod1Mask, DefaultRootWindow(other.display()), True, GrabModeAsync,
             GrabModeAsync);
    XSync(other.display(), False);
    std::vector<LogEntry> logged;
    SystemLog::setCapture([&](const LogEntry& entry) { logged.push_back(entry); });
    {
        TapFixture fixture(physicalXTest());
        fixture.applyGrabs({{12, option | command}}, {{12, option | command}});
        fixture.applyGrabs({{12, option | command}, {40, option}}, {{12, option | command}});
    }
    SystemLog::setCapture({});
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].category, "KeyboardTap");
    EXPECT_NE(logged[0].message.find("Another application holds the key"), std::string::npos);
}
