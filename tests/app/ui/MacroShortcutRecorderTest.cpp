/*
 * Exercises the macro shortcut recorder widget against a shared capture session. It checks the
 * labels and accessibility text the widget shows at rest and while recording, how clicks start,
 * stop and move a recording between recorders, and how its painted outline and fill change. The
 * fixture puts two recorders over one session in one window: one bound to a stored shortcut, one
 * for an empty draft. Each test can then see that only the session's current target reacts.
 * Captures come only from the key events the tests send.
 */
#include "app/ui/MacroShortcutRecorder.hpp"
#include "tests/app/FakeTriggerKeySettings.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

#include <QAccessible>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>

using namespace quenly;
using namespace quenly::testing;
using Target = MacroShortcutCaptureSession::Target;

namespace {

class MacroShortcutRecorderTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        session = std::make_unique<MacroShortcutCaptureSession>();
        // Replaces the session's keyboard reader with one that always reports a
        // default-constructed state, so what the capture shows depends only on events the tests
        // send.
        session->currentKeyboard = [] { return platform::input::KeyboardState(); };
        window = std::make_unique<QWidget>();
        auto* row = new QHBoxLayout(window.get());
        // The bound recorder starts with key 40 plus Shift and Super for binding "a", which the
        // tests expect to render as the keycaps Shift+Super, +, K.
        bound = new MacroShortcutRecorder(MacroShortcut{40, MacroModifiers::shift | MacroModifiers::command},
                                          Target::binding("a"), "Shortcut for Start or stop dictation", *session);
        // The empty recorder targets the draft and has no shortcut, so it shows the record prompt
        // instead of keycaps.
        empty = new MacroShortcutRecorder(std::nullopt, Target::draft(), "Shortcut for Copy last transcription",
                                          *session);
        row->addWidget(bound);
        row->addWidget(empty);
        window->show();
        window->activateWindow();
        // Clicks and key events go to this window, so setup stops here unless it becomes active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override {
        // The window owns both recorders through the layout, so it is destroyed before the session
        // they were given by reference.
        window.reset();
        session.reset();
    }

    // Collects every label's text under the recorder in findChildren order; the tests compare this
    // list as the visible keycap sequence.
    static QStringList texts(const MacroShortcutRecorder* recorder) {
        QStringList result;
        for (const auto* label : recorder->findChildren<QLabel*>()) result << label->text();
        return result;
    }
    static QString accessible(MacroShortcutRecorder* recorder, QAccessible::Text kind) {
        return QAccessible::queryAccessibleInterface(recorder)->text(kind);
    }
    // Sends a press that carries only a native scan code, with Qt::Key_unknown and no modifiers,
    // so the capture has to work from the scan code alone.
    void pressModifier(quint32 scanCode) {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, scanCode, 0, 0);
        QApplication::sendEvent(window.get(), &event);
    }

    std::unique_ptr<MacroShortcutCaptureSession> session;
    std::unique_ptr<QWidget> window;
    MacroShortcutRecorder* bound = nullptr;
    MacroShortcutRecorder* empty = nullptr;
};

}  // namespace

TEST_F(MacroShortcutRecorderTest, ShowsKeycapsRecordPromptOrTheLiveCapture) {
    EXPECT_EQ(texts(bound), (QStringList{"Shift+Super", "+", "K"}));
    EXPECT_EQ(texts(empty), (QStringList{"Record shortcut"}));

    session->begin(Target::binding("a"));
    EXPECT_EQ(texts(bound), (QStringList{"Type shortcut", "esc"}));
    EXPECT_EQ(texts(empty), (QStringList{"Record shortcut"})) << "only the recording target shows it";
    // After these two scan codes the capture is expected to show one combined Shift+Super keycap
    // and prompt for the main key.
    pressModifier(50);
    pressModifier(133);
    EXPECT_EQ(texts(bound), (QStringList{"Shift+Super", "then a key", "esc"}));
    // A further modifier appears as its own Right Ctrl keycap ahead of the earlier pair.
    pressModifier(105);
    EXPECT_EQ(texts(bound), (QStringList{"Right Ctrl", "+", "Shift+Super", "then a key", "esc"}));
    // Ending the session with no main key captured brings back the stored shortcut's keycaps.
    session->end();
    EXPECT_EQ(texts(bound), (QStringList{"Shift+Super", "+", "K"}));

    // MacroModifiers::function is expected to show as Right Ctrl and key 8 as C, and setShortcut
    // updates the labels without a new session.
    bound->setShortcut(MacroShortcut{8, MacroModifiers::function});
    EXPECT_EQ(texts(bound), (QStringList{"Right Ctrl", "+", "C"}));
}

TEST_F(MacroShortcutRecorderTest, TooltipsAndAccessibility) {
    auto* interface = QAccessible::queryAccessibleInterface(bound);
    ASSERT_NE(interface, nullptr);
    EXPECT_EQ(interface->role(), QAccessible::Button);
    EXPECT_EQ(interface->childCount(), 0);
    EXPECT_EQ(accessible(bound, QAccessible::Name), "Shortcut for Start or stop dictation");
    // The accessible value spells the shortcut with spaced separators, unlike the compact keycap
    // labels.
    EXPECT_EQ(accessible(bound, QAccessible::Value), "Shift + Super + K");
    EXPECT_EQ(accessible(bound, QAccessible::Description), "Records a new shortcut");
    EXPECT_EQ(bound->toolTip(), "Click, then press the keys you want for this macro.");
    EXPECT_EQ(accessible(empty, QAccessible::Value), "None");

    session->begin(Target::binding("a"));
    EXPECT_EQ(accessible(bound, QAccessible::Value), "Recording");
    EXPECT_EQ(accessible(bound, QAccessible::Description), "Press the new shortcut, or Escape to cancel");
    EXPECT_EQ(bound->toolTip(), "Press the new shortcut. Escape leaves it unchanged.");
}

TEST_F(MacroShortcutRecorderTest, ClicksToggleAndMoveTheRecording) {
    QTest::mouseClick(bound, Qt::LeftButton);
    EXPECT_EQ(session->target.value(), Target::binding("a"));
    EXPECT_TRUE(bound->isRecording());
    QTest::mouseClick(bound, Qt::LeftButton);
    // The recorder that started the recording is its anchor, so clicking it again ends the session
    // rather than restarting it.
    EXPECT_FALSE(session->target.value()) << "the second click is on the anchor and toggles";

    QTest::mouseClick(bound, Qt::LeftButton);
    // Clicking a second recorder while one records moves the session's target to it.
    QTest::mouseClick(empty, Qt::LeftButton);
    EXPECT_EQ(session->target.value(), Target::draft());
    EXPECT_FALSE(bound->isRecording());
    EXPECT_TRUE(empty->isRecording());

    // Reused for another macro, the recorder is the anchor of its new target.
    empty->setTarget(Target::binding("b"));
    QTest::mouseClick(empty, Qt::LeftButton);
    EXPECT_EQ(session->target.value(), Target::binding("b"));
    QTest::mouseClick(empty, Qt::LeftButton);
    EXPECT_FALSE(session->target.value());
}

TEST_F(MacroShortcutRecorderTest, OutlineAtRestAndSelectedFillWhileRecording) {
    const MainWindowTheme theme;  // ember on dark, as outside any window that sets one
    // Grabs the widget's current rendering each call, so the lambda can be polled while the look
    // changes.
    const auto pixel = [&](QPoint at) { return bound->grab().toImage().pixelColor(at); };
    const int middle = bound->height() / 2;
    // The edge pixel at x 2 sits on the outline, and the pixel at x 4 is inside it.
    const QPoint edge(2, middle), inside(4, middle);
    const QColor restingInside = pixel(inside);

    // Composites above over below using above's alpha and returns an opaque colour; e.g. white at
    // alpha 0.5 over black gives a mid grey near 128.
    const auto over = [](QColor below, QColor above) {
        const double a = above.alphaF();
        return QColor::fromRgbF(static_cast<float>(above.redF() * a + below.redF() * (1 - a)),
                                static_cast<float>(above.greenF() * a + below.greenF() * (1 - a)),
                                static_cast<float>(above.blueF() * a + below.blueF() * (1 - a)));
    };
    // Allows three units per channel for rounding and ignores alpha, since grabbed pixels are
    // opaque composites.
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 && std::abs(a.blue() - b.blue()) <= 3;
    };
    EXPECT_TRUE(near(pixel(edge), over(restingInside, theme.hairline())));

    session->begin(Target::binding("a"));
    const QColor filled = over(restingInside, theme.selectionFill());
    // Polls for up to two seconds instead of checking once, so the fill may arrive after a
    // transition.
    EXPECT_TRUE(QTest::qWaitFor([&] { return near(pixel(inside), filled); }, 2000))
        << pixel(inside).name().toStdString() << " instead of " << filled.name().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return near(pixel(edge), over(filled, theme.selectionStroke())); }, 2000))
        << "the outline gives way to the selection border";
}
