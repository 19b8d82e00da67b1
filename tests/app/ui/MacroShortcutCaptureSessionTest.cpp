/*
 * Drives a MacroShortcutCaptureSession through a real, shown window and checks what it reports.
 * Synthetic X key events go to a focused line edit, and the fixture logs what the session's
 * onCapture and onRefusal callbacks report. The session is wired to fake trigger-key settings,
 * whose capturing flag the tests watch, and to a keyboard state the tests can seed before a
 * recording begins. One button is registered as the anchor of binding "a", and a second stands for
 * a click elsewhere. Each test begins a recording, feeds keys, clicks or activation changes, then
 * checks the target, held modifiers and flag.
 */
#include "app/ui/MacroShortcutCaptureSession.hpp"
#include "platform/input/KeyEvent.hpp"
#include "tests/app/FakeTriggerKeySettings.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace quenly;
using namespace quenly::testing;
using Target = MacroShortcutCaptureSession::Target;

namespace {

// X key codes, which Qt reports as native scan codes.
constexpr quint32 escape = 9, k = 45, leftShift = 50, leftSuper = 133, rightControl = 105, leftControl = 37;
// Pressing unmapped makes the session report an unsupported-key refusal.
constexpr quint32 left = 113, unmapped = 200;

class MacroShortcutCaptureSessionTest : public UiTest {
protected:
    // The window must be active and the field focused, or the synthetic keys and clicks below
    // would not reach the widgets the session watches.
    void SetUp() override {
        UiTest::SetUp();
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        field = new QLineEdit;
        anchor = new QPushButton("anchor");
        elsewhere = new QPushButton("elsewhere");
        layout->addWidget(field);
        layout->addWidget(anchor);
        layout->addWidget(elsewhere);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        field->setFocus();
        session = std::make_unique<MacroShortcutCaptureSession>();
        session->settings = &settings;
        // Called with no arguments, it returns a copy of seeded, so a test can press keys in
        // seeded before begin() to stand for keys already held.
        session->currentKeyboard = [this] { return seeded; };
        session->onCapture = [this](const Target& target, const MacroShortcut& shortcut) {
            captured.emplace_back(target, shortcut);
            EXPECT_FALSE(session->target.value()) << "the capture ends before the owner hears of it";
        };
        session->onRefusal = [this](const MacroBindingIssue& issue) { refused.push_back(issue); };
        // Only clicks on this button while binding "a" records keep the recording alive.
        session->registerAnchor(anchor, Target::binding("a"));
    }
    void TearDown() override {
        // The session is destroyed first, while the widgets it was given still exist.
        session.reset();
        window.reset();
    }

    // A key as the X server reports it: the native scan code is the X key code.
    void key(QEvent::Type type, quint32 scanCode, bool repeat = false) {
        // Only the native scan code and the repeat flag carry data: the Qt key, modifiers and text
        // are blank. So the session must map the X key code itself. sendEvent delivers the event
        // at once, so results can be checked on the next line.
        QKeyEvent event(type, Qt::Key_unknown, Qt::NoModifier, scanCode, 0, 0, QString(), repeat);
        QApplication::sendEvent(field, &event);
    }
    void press(quint32 scanCode, bool repeat = false) { key(QEvent::KeyPress, scanCode, repeat); }
    void release(quint32 scanCode) { key(QEvent::KeyRelease, scanCode); }

    FakeTriggerKeySettings settings;
    // Stands for the keyboard state the input layer reports when a recording starts.
    platform::input::KeyboardState seeded;
    std::unique_ptr<QWidget> window;
    QLineEdit* field = nullptr;
    QPushButton* anchor = nullptr;
    QPushButton* elsewhere = nullptr;
    std::unique_ptr<MacroShortcutCaptureSession> session;
    // Each entry pairs the target that was recording with the shortcut reported for it.
    std::vector<std::pair<Target, MacroShortcut>> captured;
    std::vector<MacroBindingIssue> refused;
};

}  // namespace

TEST_F(MacroShortcutCaptureSessionTest, KeyDownOutcomesThroughTheApplicationsKeys) {
    session->begin(Target::binding("a"));
    EXPECT_TRUE(settings.capturing.value());

    // A repeated key down is dropped before any mapping, so it neither captures nor refuses.
    press(k, true);
    EXPECT_TRUE(captured.empty()) << "a repeat is ignored";
    press(unmapped);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0], MacroBindingIssue::unsupportedKey());
    EXPECT_EQ(session->target.value(), Target::binding("a")) << "a refusal keeps recording";

    // Modifier key downs only add to heldModifiers and never end the recording.
    press(leftShift);
    EXPECT_EQ(session->heldModifiers.value(), MacroModifiers::shift);
    press(leftSuper);
    EXPECT_EQ(session->heldModifiers.value(), MacroModifiers::shift | MacroModifiers::command);
    press(k);
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].first, Target::binding("a"));
    // X code 45 becomes the application's key 40, and Shift plus Super become shift plus command.
    EXPECT_EQ(captured[0].second, (MacroShortcut{40, MacroModifiers::shift | MacroModifiers::command}));
    EXPECT_FALSE(settings.capturing.value());
    EXPECT_EQ(session->heldModifiers.value(), MacroModifiers{});
    EXPECT_TRUE(field->text().isEmpty()) << "every key down was swallowed";
}

TEST_F(MacroShortcutCaptureSessionTest, RightCtrlIsGlobeAndLeftCtrlIsControl) {
    session->begin(Target::draft());
    press(left);
    // Each capture ends the recording, so every case starts a new one.
    session->begin(Target::draft());
    press(rightControl);
    EXPECT_EQ(session->heldModifiers.value(), MacroModifiers::function);
    press(left);
    session->begin(Target::draft());
    press(leftControl);
    press(k);
    ASSERT_EQ(captured.size(), 3u);
    EXPECT_EQ(captured[0].second, (MacroShortcut{123, {}}));
    EXPECT_EQ(captured[1].second, (MacroShortcut{123, MacroModifiers::function}));
    EXPECT_EQ(captured[2].second, (MacroShortcut{40, MacroModifiers::control}));
}

TEST_F(MacroShortcutCaptureSessionTest, GlobeHeldBeforeTheStartIsSeededFromTheInputLayer) {
    // The modifier comes only from the seeded state: it is folded into the captured shortcut, yet
    // heldModifiers still starts empty.
    seeded.press(63);
    session->begin(Target::binding("a"));
    EXPECT_EQ(session->heldModifiers.value(), MacroModifiers{}) << "the live display starts empty";
    press(left);
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].second, (MacroShortcut{123, MacroModifiers::function}));
}

TEST_F(MacroShortcutCaptureSessionTest, EscapeCancelsWithoutCallbacks) {
    session->begin(Target::binding("a"));
    // Escape cancels even as a repeat, although other repeats are ignored.
    press(escape, true);
    EXPECT_FALSE(session->target.value());
    EXPECT_FALSE(settings.capturing.value());
    EXPECT_TRUE(captured.empty());
    EXPECT_TRUE(refused.empty());
}

TEST_F(MacroShortcutCaptureSessionTest, BeginEndToggleAndTheFlag) {
    std::vector<bool> flags;
    auto observation = settings.capturing.subscribe([&](bool value) { flags.push_back(value); });
    // Ending while idle emits nothing, which is why the expected flags start with true.
    session->end();
    session->toggle(Target::binding("a"));
    EXPECT_EQ(session->target.value(), Target::binding("a"));
    session->begin(Target::draft());
    EXPECT_EQ(session->target.value(), Target::draft());
    // Switching targets while recording ends the old one and begins the new one, giving false then
    // true.
    session->toggle(Target::binding("b"));
    EXPECT_EQ(session->target.value(), Target::binding("b"));
    // Toggling the target that is already recording ends it.
    session->toggle(Target::binding("b"));
    EXPECT_FALSE(session->target.value());
    session->end();
    EXPECT_EQ(flags, (std::vector<bool>{true, false, true, false, true, false}));

    // A null settings pointer is allowed: recording still works, only the flag is left alone.
    session->settings = nullptr;
    session->begin(Target::draft());
    EXPECT_FALSE(settings.capturing.value()) << "without settings there is no flag to set";
}

TEST_F(MacroShortcutCaptureSessionTest, MenuShortcutsRunNothingWhileRecording) {
    int quits = 0;
    auto* quit = new QAction("Quit", window.get());
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    window->addAction(quit);
    QObject::connect(quit, &QAction::triggered, [&] { ++quits; });
    QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_EQ(quits, 1) << "the shortcut works while nothing records";

    session->begin(Target::binding("a"));
    // QTest::keyClick sets no native scan code, so the session refuses the key, yet it still
    // swallows it before the Quit shortcut can fire.
    QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(session->target.value(), Target::binding("a")) << "keys without a scan code are refused";
    EXPECT_FALSE(refused.empty());
}

TEST_F(MacroShortcutCaptureSessionTest, AClickOffTheAnchorEndsAndOnTheAnchorDoesNot) {
    session->begin(Target::binding("a"));
    QTest::mouseClick(anchor, Qt::LeftButton);
    EXPECT_EQ(session->target.value(), Target::binding("a"));
    QTest::mouseClick(elsewhere, Qt::RightButton);
    EXPECT_FALSE(session->target.value());

    // The anchor belongs to binding "a", so while "b" records, a click on it counts as a click
    // elsewhere.
    session->begin(Target::binding("b"));
    QTest::mouseClick(anchor, Qt::LeftButton);
    EXPECT_FALSE(session->target.value()) << "the anchor of another target";

    session->begin(Target::binding("a"));
    // Deleting the anchor must not leave the session holding a dangling widget; a later click
    // simply ends the recording.
    delete anchor;
    QTest::mouseClick(elsewhere, Qt::LeftButton);
    EXPECT_FALSE(session->target.value()) << "an anchor that is gone";
}

TEST_F(MacroShortcutCaptureSessionTest, EndsWhenTheApplicationOrTheWindowIsDeactivated) {
    session->begin(Target::binding("a"));
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(session->target.value());
    EXPECT_FALSE(settings.capturing.value());

    // This second top-level window is used to move activation away from, and back to, the test
    // window.
    QWidget other;
    other.show();
    session->begin(Target::binding("a"));
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_FALSE(session->target.value());

    // This recording begins while the other window is active, so reactivating the test window
    // makes the other window lose activation, and that ends the recording.
    session->begin(Target::binding("a"));
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_FALSE(session->target.value()) << "with the other window key at the start, its leaving ends";
}
