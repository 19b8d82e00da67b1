/*
 * Drives the settings window end to end with Qt Test and checks it against the real coordinator
 * harness, readiness model, login item controller, update controller and audio router, all built
 * over fakes. Each test calls show() to build a SettingsView under a chosen colour scheme and
 * disclosure, then acts on it with clicks, key events and raw mouse events. Results are read back
 * from widgets found by object name, from the stored settings JSON file, from counters on the
 * fakes and from pixel counts in screenshots. After each action, settle() must run the two manual
 * executors and the Qt event queue before anything is checked. The devices and macros fixtures
 * extend the base fixture with fake audio inputs and native scan-code key events.
 */
#include "app/AudioDeviceRouter.hpp"
#include "app/DictationReadinessModel.hpp"
#include "app/LoginItemController.hpp"
#include "app/TessaroParakeetEngine.hpp"
#include "app/UpdateController.hpp"
#include "app/ui/LinearProgressBar.hpp"
#include "app/ui/MacrosSettingsSection.hpp"
#include "app/ui/ModelProgressView.hpp"
#include "app/ui/RowDivider.hpp"
#include "app/ui/SegmentedPicker.hpp"
#include "app/ui/SettingsTabBar.hpp"
#include "app/ui/SettingsTabButton.hpp"
#include "app/ui/SettingsView.hpp"
#include "app/ui/SmallSpinner.hpp"
#include "app/ui/SmallSwitch.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "app/ui/ThemedLabel.hpp"
#include "app/ui/WaveformPaletteSwatch.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/ReduceMotion.hpp"
#include "tests/app/CaptureFakes.hpp"
#include "tests/app/DictationCoordinatorFakes.hpp"
#include "tests/app/SettingsServiceFakes.hpp"
#include "tests/app/ui/UiTestSupport.hpp"
#include "tests/support/ParakeetModelSet.hpp"
#include "tests/support/ParakeetScriptedModels.hpp"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QScrollBar>
#include <QTest>

#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>
#include <thread>
#include <tuple>

using namespace quenly;
using namespace quenly::testing;
using ::testsupport::Screenshot;
using Scheme = platform::ui::Appearance::Scheme;
using Stage = ModelPreparationStage;

namespace {

// Resolves a model's folder through its repository. The file-presence test shows this is the same
// folder the view inspects when it reports a model as downloaded or not.
std::filesystem::path modelFolder(SpeechModel model) {
    return tessaro::MLModelConfigurationUtils::defaultModelsDirectory(repository(model));
}

void writeModel(SpeechModel model) {
    // Only v3 maps to its own engine version. Any other model is written with the ultra layout, so
    // this helper assumes exactly these two models.
    const auto version = model == SpeechModel::v3 ? tessaro::AsrModelVersion::v3 : tessaro::AsrModelVersion::ultra;
    // Writes a complete scripted model set into the model's folder. After this the view reports
    // that model as downloaded, and ready once it has been prepared.
    testsupport::scriptedParakeetSet(version, testsupport::parakeetWordJoint({100})).writeTo(modelFolder(model));
}

// Pixels of `area` within `tolerance` of `color` in every channel.
int pixelsNear(const QImage& image, const QRect& area, const QColor& color, int tolerance = 12) {
    int count = 0;
    // QRect's bottom() and right() are inclusive, hence the <= bounds. Every pixel of the area is
    // visited, edges included, so the caller must keep the area inside the image.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Each channel is compared on its own and alpha is ignored. With the default tolerance
            // of 12, a target of (200,100,50) counts a pixel of (210,90,55) but not one of
            // (213,100,50).
            if (std::abs(pixel.red() - color.red()) <= tolerance && std::abs(pixel.green() - color.green()) <= tolerance &&
                std::abs(pixel.blue() - color.blue()) <= tolerance) {
                ++count;
            }
        }
    }
    return count;
}

nlohmann::json storedDefaults(const std::filesystem::path& file) {
    std::ifstream in(file);
    // Exceptions are off, so a missing or half-written file yields a discarded value rather than a
    // throw. Callers reread the file each time, so they see exactly what the view last wrote to
    // disk.
    return nlohmann::json::parse(in, nullptr, false);
}

// Member order matters. The data folder comes before the environment that points into it, harness
// before readiness, loginService before loginItem, and hardwareQueue and hardware before the
// router that uses them. Destruction runs in reverse, so each object outlives everything built on
// it.
class SettingsViewTest : public UiTest {
protected:
    // Reduced motion is forced on for every test. Permissions are refreshed and the model prepared
    // once, so each view starts from a ready coordinator unless a test changes the fakes first.
    void SetUp() override {
        UiTest::SetUp();
        platform::ui::ReduceMotion::setOverride(true);
        harness.coordinator->refreshPermissionState();
        // prepareModel only queues work on the harness executor, and the settle() that follows
        // runs it to completion before any test body starts.
        harness.coordinator->prepareModel();
        settle();
    }
    void TearDown() override {
        // The view goes first, while the harness, settings and router it was given are still
        // alive. The motion override and the app-wide scheme are then put back for the next test.
        view.reset();
        platform::ui::ReduceMotion::setOverride(std::nullopt);
        platform::ui::Appearance::apply(Scheme::system);
    }

    // Each call replaces the previous view. Without an explicit disclosure, the page opens with
    // the coordinator's current readiness and no user fold overrides, which is the layout a fresh
    // window gets.
    SettingsView& show(std::optional<SettingsDisclosure> disclosure = std::nullopt, ColorScheme scheme = ColorScheme::light) {
        // The old view is destroyed before the scheme changes and the new one subscribes, so two
        // pages never react to the same services at once.
        view.reset();
        // The scheme is applied before construction so the new widgets are created under it, not
        // restyled afterwards.
        platform::ui::Appearance::apply(scheme == ColorScheme::dark ? Scheme::dark : Scheme::light);
        view = std::make_unique<SettingsView>(
            SettingsView::Services{*harness.coordinator, readiness, *harness.settings, *updates, loginItem, *router,
                                   engine, &tray},
            disclosure.value_or(SettingsDisclosure{readiness.settingsReadiness(), {}}));
        // The screenshot checks take their fill and accent colours from this same ember theme, so
        // a palette change here must be mirrored in those expectations.
        ThemeEnvironment::set(view.get(), MainWindowTheme{WaveformPalette::ember, scheme});
        view->resize(720, 1100);
        view->show();
        // Waiting for exposure means the window has been painted before screenshots or geometry
        // are read.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        settle();
        return *view;
    }
    // Runs what the executors and the event loop hold, and deletes retired widgets.
    void settle() {
        // Work run on one executor can post onto the other or onto the Qt queue, and widgets
        // retired with deleteLater only vanish once DeferredDelete is delivered. Three rounds let
        // chains of that depth finish, so findChild no longer sees widgets that have been
        // replaced.
        for (int round = 0; round < 3; ++round) {
            hardwareQueue.runUntilIdle();
            harness.executor.runUntilIdle();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    void denyPermissions() {
        // Accessibility is set untrusted and the microphone undecided. The refresh makes
        // readiness, and any shown page, recompute from these values.
        harness.permissionPlatform->trusted = false;
        harness.permissionPlatform->status = MicrophoneAuthorization::notDetermined;
        harness.coordinator->refreshPermissionState();
        settle();
    }

    std::vector<std::string> sectionNames() const {
        std::vector<std::string> names;
        // Names come in the view's shown order, which the ordering tests compare against whole
        // vectors.
        for (QWidget* section : view->shownSections()) names.push_back(section->objectName().toStdString());
        return names;
    }
    template <class T = QWidget>
    T* find(const QString& name) const {
        // The search is recursive over the whole view and returns the first match, or null when
        // the name is absent.
        return view->findChild<T*>(name);
    }
    QString text(const QString& parent, const QString& label = QStringLiteral("rowDetail")) const {
        QWidget* row = find(parent);
        // A missing row or label gives a "<no name>" string instead of a crash, so a failing
        // EXPECT_EQ shows which widget was absent.
        if (!row) return QStringLiteral("<no %1>").arg(parent);
        QLabel* found = row->findChild<QLabel*>(label);
        return found ? found->text() : QStringLiteral("<no %1>").arg(label);
    }
    // The rule is a section's own divider, above its heading.
    bool drawsRule(const QString& section) const {
        // Only direct children are inspected, so a divider inside one of the section's rows does
        // not count as the section's own rule.
        const QObjectList children = find(section)->children();
        return std::any_of(children.begin(), children.end(),
                           [](QObject* child) { return dynamic_cast<RowDivider*>(child) != nullptr; });
    }
    QPushButton* modelButton(const QString& row) const {
        // The row must exist, because the result of find() is used without a check.
        return find(row)->findChild<QPushButton*>(QStringLiteral("modelSelect"));
    }
    void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        // The click lands at the button's centre and is followed by settle(), so the handler and
        // any queued relayout have finished when it returns.
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        settle();
    }
    // With the speech model section open in a short window, the row's button at the bottom
    // of the view and more page below it: a click that replaces the button leaves the
    // scroll position as it was.
    void expectClickKeepsThePage(const QString& row, const QString& name, std::optional<SettingsDisclosure> disclosure) {
        show(disclosure);
        // 320 pixels of height is short enough that the page has to scroll to reach the model
        // rows.
        view->resize(720, 320);
        // Keyboard focus only moves when the clicked button disappears if the window is active,
        // and that move is the behaviour being checked.
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        settle();
        // QPointer becomes null when the button is deleted, which is how the check below detects
        // that the row replaced it.
        QPointer<QPushButton> button = find(row)->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr);
        QScrollBar& bar = *view->verticalScrollBar();
        // The button's bottom edge is mapped into the scrolled content widget's coordinates, which
        // is the same space the scroll bar value measures.
        const int bottom = button->mapTo(view->widget(), QPoint(0, button->height())).y();
        // Scrolls so the button's bottom sits 4 px above the viewport's bottom. For a bottom of
        // 900 and a viewport 300 high the value is 604, which shows content from 604 to 904.
        bar.setValue(bottom - view->viewport()->height() + 4);
        settle();
        const int before = bar.value();
        // A zero starting value would make the later comparison pass without proving anything, so
        // the page must actually be scrolled.
        ASSERT_GT(before, 0);
        click(button);
        EXPECT_TRUE(button.isNull()) << "the row kept its button";
        EXPECT_EQ(bar.value(), before);
    }

    testsupport::TemporaryFolder data;
    // XDG_DATA_HOME points into the temporary folder for the fixture's lifetime and is restored
    // when the fixture is destroyed.
    platform::foundation::ScopedEnvironment dataHome{"XDG_DATA_HOME", (data / "data").string()};
    // With a fixed English LANG, LC_ALL and LC_NUMERIC unset, and UTC, the asserted texts and
    // percentages come out the same on any machine.
    platform::foundation::ScopedEnvironment language{"LANG", "en_US.UTF-8"};
    platform::foundation::ScopedEnvironment all{"LC_ALL", std::nullopt};
    platform::foundation::ScopedEnvironment numeric{"LC_NUMERIC", std::nullopt};
    platform::foundation::ScopedEnvironment zone{"TZ", "UTC"};
    CoordinatorHarness harness;
    // Readiness is derived from the harness coordinator, so it must be declared after the harness.
    DictationReadinessModel readiness{*harness.coordinator};
    std::shared_ptr<FakeLoginItemService> loginService = std::make_shared<FakeLoginItemService>();
    LoginItemController loginItem{loginService};
    UpdaterSource updaterSource;
    // This controller has no feed URL, which the no-feed test relies on. The availability test
    // swaps in a controller with a feed and an updater factory.
    std::unique_ptr<UpdateController> updates = std::make_unique<UpdateController>(
        hostBundle("/opt/Vellora.app", "org.vellora", std::nullopt), harness.executor);
    // The router posts to this queue as its main executor. Nothing runs there until settle()
    // drains it.
    platform::runtime::ManualExecutor hardwareQueue;
    std::shared_ptr<FakeAudioHardware> hardware = std::make_shared<FakeAudioHardware>();
    // The no-op deleter lets the router share the fixture-owned queue without ever freeing it. The
    // queue is declared earlier, so it is destroyed after the router.
    std::shared_ptr<AudioDeviceRouter> router = AudioDeviceRouter::create(
        harness.defaults, hardware, harness.executor, false,
        std::shared_ptr<platform::runtime::MainExecutor>(&hardwareQueue, [](auto*) {}));
    TessaroParakeetEngine engine;
    // Whether a system tray is present. It starts true, and the tray test flips it to watch the
    // rows change.
    platform::runtime::Published<bool> tray{true};
    std::unique_ptr<SettingsView> view;
};

}  // namespace

// ---- Tab bar ----

TEST_F(SettingsViewTest, OnlyTheSelectedTabIsAFocusStopAndArrowsCarryTheFocusWithoutWrapping) {
    // The page opens on the general tab.
    SettingsView& page = show();
    SettingsTabBar& bar = page.tabBar();
    // Roving focus: the selected tab's button is the only one that takes Tab focus.
    for (const SettingsTab tab : RawValues<SettingsTab>::cases) {
        EXPECT_EQ(bar.button(tab)->focusPolicy(), tab == SettingsTab::general ? Qt::TabFocus : Qt::NoFocus);
    }
    view->setFocus();
    // Walks the focus chain from the view to the first widget that accepts Tab focus. That must be
    // the general tab's button, so the tab bar is the first keyboard stop.
    QWidget* stop = view->nextInFocusChain();
    while (stop != view.get() && !(stop->focusPolicy() & Qt::TabFocus)) stop = stop->nextInFocusChain();
    EXPECT_EQ(stop, bar.button(SettingsTab::general));

    bar.button(SettingsTab::general)->setFocus(Qt::TabFocusReason);
    // Left on the first tab does not wrap around to the last tab.
    QTest::keyClick(bar.button(SettingsTab::general), Qt::Key_Left);
    EXPECT_EQ(page.presenter().tab(), SettingsTab::general);

    click(bar.button(SettingsTab::dictation));  // a click moves no ring
    EXPECT_EQ(page.presenter().tab(), SettingsTab::dictation);
    EXPECT_FALSE(bar.button(SettingsTab::dictation)->hasFocus());
    // The Tab stop moves with the selection even though the click gave no focus.
    EXPECT_EQ(bar.button(SettingsTab::dictation)->focusPolicy(), Qt::TabFocus);

    bar.button(SettingsTab::dictation)->setFocus(Qt::TabFocusReason);
    // An arrow key moves both the selection and the focus, unlike a click.
    QTest::keyClick(bar.button(SettingsTab::dictation), Qt::Key_Right);
    settle();
    EXPECT_EQ(page.presenter().tab(), SettingsTab::audio);
    EXPECT_TRUE(bar.button(SettingsTab::audio)->hasFocus());
    QTest::keyClick(bar.button(SettingsTab::audio), Qt::Key_Right);
    // Appearance is the last tab, so this second Right leaves the selection where it is instead of
    // wrapping.
    QTest::keyClick(bar.button(SettingsTab::appearance), Qt::Key_Right);
    EXPECT_EQ(page.presenter().tab(), SettingsTab::appearance);
    EXPECT_EQ(sectionNames(), std::vector<std::string>{"section.Appearance"});
}

TEST_F(SettingsViewTest, ATabNeedingAttentionCarriesTheDotAndReadsNeedsAttention) {
    denyPermissions();
    SettingsView& page = show();
    SettingsTabButton* general = page.tabBar().button(SettingsTab::general);
    EXPECT_TRUE(general->needsAttention());
    // The dot is also exposed as an accessible value, and tabs that need nothing report an empty
    // value.
    EXPECT_EQ(general->property("accessibleValue").toString(), "Needs attention");
    EXPECT_EQ(page.tabBar().button(SettingsTab::audio)->property("accessibleValue").toString(), "");
    EXPECT_EQ(page.tabBar().accessibleName(), "Settings sections");
}

// ---- Sections, order and folding ----

TEST_F(SettingsViewTest, NotReadyGeneralTabLeadsWithOpenPermissionsThenFoldsThemAwayOnceReady) {
    // Only accessibility is revoked, and the microphone keeps the fake's allowed default. The
    // expected texts differ for the two permissions because of this.
    harness.permissionPlatform->trusted = false;
    harness.coordinator->refreshPermissionState();
    settle();
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        show(std::nullopt, scheme);
        const std::string suffix = scheme == ColorScheme::dark ? "dark" : "light";
        // While not ready, the permissions section is put first.
        EXPECT_EQ(sectionNames(), (std::vector<std::string>{"section.Permissions", "section.Speech model",
                                                            "section.Updates", "section.General"}));
        EXPECT_EQ(text("permission.Accessibility"), "Required for dictation and insertion");
        EXPECT_EQ(text("permission.Microphone"), "Allowed");
        const Screenshot shot = screenshotOf(*view, "settings-general-not-ready-" + suffix);
        EXPECT_TRUE(shot.inOrder({"settingsTabBar", "section.Permissions", "section.Speech model", "section.Updates",
                                  "section.General"}));
        // Only the first section goes without a rule.
        EXPECT_FALSE(drawsRule(QStringLiteral("section.Permissions")));
        EXPECT_TRUE(drawsRule(QStringLiteral("section.Speech model")));
        // The orange dot sits at the General tab's trailing end.
        const QRect tab = shot.child("tab.General");
        // The dot's centre is found by stepping in from the tab's right edge by the focus margin,
        // the padding and half the dot. With a right edge of 200, margin 3, padding 8 and dot 6, x
        // is 186.
        const QPoint dot(tab.right() - PressableButton::focusMargin - SettingsTabButton::padding -
                             SettingsTabButton::dotSize / 2,
                         tab.center().y());
        // A 3×3 patch around that centre must hold at least one orange pixel within a tolerance of
        // 30.
        EXPECT_GT(pixelsNear(shot.image(), QRect(dot - QPoint(1, 1), QSize(3, 3)),
                             systemColor(SystemColor::orange, scheme), 30),
                  0);
    }

    harness.permissionPlatform->trusted = true;
    // The last shown (dark) view is still open, so the reordering below happens live, without a
    // new show().
    harness.coordinator->refreshPermissionState();
    settle();
    // Once ready, permissions and speech model drop to the end, folded.
    EXPECT_EQ(sectionNames(), (std::vector<std::string>{"section.Updates", "section.General", "section.Permissions",
                                                        "section.Speech model"}));
    EXPECT_FALSE(view->tabBar().button(SettingsTab::general)->needsAttention());
    EXPECT_EQ(text("section.Permissions", "disclosureSummary"), "Microphone and Accessibility allowed");
    EXPECT_EQ(text("section.Speech model", "disclosureSummary"), "Parakeet V3 loaded locally");
    // A folded section builds no rows, so the microphone row is gone rather than hidden.
    EXPECT_EQ(find(QStringLiteral("section.Permissions"))->findChild<QWidget*>("permission.Microphone"), nullptr);
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        show(std::nullopt, scheme);
        const Screenshot shot =
            screenshotOf(*view, std::string("settings-general-ready-") + (scheme == ColorScheme::dark ? "dark" : "light"));
        EXPECT_TRUE(shot.inOrder({"section.Updates", "section.General", "section.Permissions", "section.Speech model"}));
        // More than four green pixels inside the folded speech model section stand for its ready
        // mark.
        EXPECT_GT(pixelsNear(shot.image(), shot.child("section.Speech model"), systemColor(SystemColor::green, scheme), 30),
                  4);
    }
}

TEST_F(SettingsViewTest, AnOpenedSectionStaysOpenAcrossTabsUntilReadinessChanges) {
    SettingsView& page = show();
    // A chevron shows that at least one section starts folded.
    ASSERT_NE(find(QStringLiteral("chevronDown")), nullptr);
    click(find(QStringLiteral("section.Speech model"))->findChild<QAbstractButton*>(QStringLiteral("sectionHeading")));
    // Opening a folded section records a per-section override in the presenter's disclosure.
    EXPECT_EQ(page.presenter().disclosure().overrides, (std::map<SettingsSection, bool>{{SettingsSection::speechModel, true}}));
    EXPECT_NE(find(QStringLiteral("model.v3")), nullptr);
    // The override lives in the presenter, so switching tabs away and back rebuilds the general
    // tab with the section still open.
    page.selectTab(SettingsTab::appearance);
    page.selectTab(SettingsTab::general);
    EXPECT_NE(find(QStringLiteral("model.v3")), nullptr);
    EXPECT_EQ(find(QStringLiteral("permission.Microphone")), nullptr);

    harness.permissionPlatform->trusted = false;
    // A readiness change drops every override and lays the tab out again from the new readiness,
    // reopening permissions at the top.
    harness.coordinator->refreshPermissionState();
    settle();
    EXPECT_TRUE(page.presenter().disclosure().overrides.empty());
    EXPECT_NE(find(QStringLiteral("permission.Microphone")), nullptr);
    EXPECT_EQ(sectionNames().front(), "section.Permissions");
}

TEST_F(SettingsViewTest, TheDictationTabShowsDictationThenMacrosTheOthersTheirOneSection) {
    SettingsView& page = show();
    for (const auto& [tab, names] : std::vector<std::pair<SettingsTab, std::vector<std::string>>>{
             {SettingsTab::dictation, {"section.Dictation", "section.Macros"}},
             {SettingsTab::audio, {"section.Devices"}},
             {SettingsTab::appearance, {"section.Appearance"}}}) {
        page.selectTab(tab);
        EXPECT_EQ(sectionNames(), names);
    }
}

TEST_F(SettingsViewTest, EachShowingRefreshesPermissionsTheTapAndTheLoginItemInThatOrder) {
    std::vector<std::string> log;
    // Each log entry records the tap refresh count at that moment. The permission callback sees
    // the old count and the login read sees one more, which shows the order permissions, tap,
    // login.
    auto permission = harness.coordinator->subscribeAccessibilityIsAuthorized(
        [&](const bool&) { log.push_back("permissions, taps " + std::to_string(harness.keys->tapRefreshes)); });
    loginService->onRead = [&] { log.push_back("login, taps " + std::to_string(harness.keys->tapRefreshes)); };
    int loginPublications = 0;
    auto publications = loginItem.subscribeState([&](const LoginItemState&) { ++loginPublications; });
    const int tapsBefore = harness.keys->tapRefreshes;
    harness.permissionPlatform->trusted = false;
    // The fake reports enabled, so the first read after showing publishes exactly one state
    // change.
    loginService->current = LoginItemState::enabled;

    // The permissions override is passed in, but the revoked trust is picked up on showing and
    // clears it, as checked below.
    show(SettingsDisclosure{readiness.settingsReadiness(), {{SettingsSection::permissions, true}}});
    const std::string taps = std::to_string(tapsBefore);
    const std::string after = std::to_string(tapsBefore + 1);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "permissions, taps " + taps);
    EXPECT_EQ(log[1], "login, taps " + after);
    EXPECT_EQ(loginPublications, 1);
    EXPECT_EQ(text("launchAtLoginRow"), "Vellora opens automatically after you log in.");
    // The permission change then lays the page out anew without the user's fold.
    EXPECT_TRUE(view->presenter().disclosure().overrides.empty());
    EXPECT_EQ(sectionNames().front(), "section.Permissions");

    // Hiding and showing again refreshes the tap a second time. The login state is unchanged, so
    // no new publication follows.
    view->hide();
    view->show();
    settle();
    EXPECT_EQ(loginPublications, 1);  // an unchanged state publishes nothing
    EXPECT_EQ(harness.keys->tapRefreshes, tapsBefore + 2);
}

// ---- Permissions and speech model ----

TEST_F(SettingsViewTest, PermissionButtonsFollowTheMicrophoneState) {
    denyPermissions();
    show();
    QPushButton* microphone = find(QStringLiteral("permission.Microphone"))->findChild<QPushButton*>();
    ASSERT_NE(microphone, nullptr);
    EXPECT_EQ(microphone->text(), "Allow Microphone");
    EXPECT_EQ(find(QStringLiteral("permission.Accessibility"))->findChild<QPushButton*>()->text(), "Open Accessibility");
    // With the microphone undecided, the button requests access through the platform once.
    click(microphone);
    EXPECT_EQ(harness.permissionPlatform->accessRequests, 1);

    // After a denial, the button opens system settings instead of asking again.
    harness.permissionPlatform->status = MicrophoneAuthorization::denied;
    harness.coordinator->refreshPermissionState();
    settle();
    EXPECT_EQ(find(QStringLiteral("permission.Microphone"))->findChild<QPushButton*>()->text(), "Open system settings");
}

TEST_F(SettingsViewTest, ASwitchToUltraShowsEveryStageOverTheRealCoordinator) {
    // v3's files are written, so it reads as in use and downloaded while ultra reads as not
    // downloaded.
    writeModel(SpeechModel::v3);
    show(SettingsDisclosure{readiness.settingsReadiness(), {{SettingsSection::speechModel, true}}});
    EXPECT_EQ(text("model.v3"), "In use · Original model · about 460 MB");
    EXPECT_NE(find(QStringLiteral("model.v3"))->findChild<QWidget*>("readyLabel"), nullptr);
    EXPECT_EQ(text("model.ultra"), "Post-trained V3 model · about 600 MB · Not downloaded");
    QPushButton* ultra = modelButton("model.ultra");
    EXPECT_EQ(ultra->text(), "Download and Use");
    EXPECT_EQ(ultra->toolTip(), "Download Parakeet Ultra, then switch to it.");
    EXPECT_EQ(ultra->accessibleName(), "Download and use Parakeet Ultra");

    // Holding preparations pauses the engine's preparation so the test can inject each stage
    // through lastHandler.
    harness.engine->preparations.holds = true;
    click(ultra);
    // The choice is stored at the moment of the click, before any download finishes.
    EXPECT_EQ(harness.settings->speechModel(), SpeechModel::ultra);
    EXPECT_EQ(text("model.ultra"), "Contacting the model source");
    QPushButton* v3 = modelButton("model.v3");
    // While a model is being prepared, the other row's button is disabled and its tooltip gives
    // the presenter's blocked text.
    EXPECT_FALSE(v3->isEnabled());
    EXPECT_EQ(v3->toolTip(), SettingsPresenter::modelChangeBlocked);

    // Calls the engine's latest progress handler directly, then settles so the stage reaches the
    // view.
    const auto report = [&](const Stage& stage) {
        harness.engine->lastHandler(stage);
        settle();
    };
    // A download with no known fraction shows the spinner only.
    report(Stage::downloading(std::nullopt));
    EXPECT_EQ(text("model.ultra"), "Downloading the model");
    auto* progress = find<ModelProgressView>(QStringLiteral("modelProgress"));
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->spinner()->isVisible());
    EXPECT_FALSE(progress->bar()->isVisible());
    EXPECT_EQ(progress->accessibleName(), "Preparing Parakeet Ultra");
    EXPECT_EQ(progress->property("accessibleValue").toString(), "Downloading the model");

    // A known fraction replaces the spinner with the bar in the same progress widget, and 0.5 is
    // shown as "50%".
    report(Stage::downloading(0.5));
    // The same progress view, with the bar now.
    EXPECT_EQ(find<ModelProgressView>(QStringLiteral("modelProgress")), progress);
    EXPECT_TRUE(progress->bar()->isVisible());
    EXPECT_FALSE(progress->spinner()->isVisible());
    EXPECT_DOUBLE_EQ(progress->bar()->value(), 0.5);
    EXPECT_EQ(progress->percentage()->text(), "50%");
    EXPECT_EQ(progress->property("accessibleValue").toString(), "50%");

    report(Stage::optimizing());
    EXPECT_EQ(text("model.ultra"), "Optimising the model for this computer");
    // The ultra files are written before the release, so the finished preparation leaves ultra in
    // use and v3 reported as downloaded.
    writeModel(SpeechModel::ultra);
    harness.engine->preparations.release();
    settle();
    // Ready again: the readiness changed, so the section folds by default; open it.
    EXPECT_EQ(text("section.Speech model", "disclosureSummary"), "Parakeet Ultra loaded locally");
    click(find(QStringLiteral("section.Speech model"))->findChild<QAbstractButton*>(QStringLiteral("sectionHeading")));
    EXPECT_EQ(text("model.ultra"), "In use · Post-trained V3 model · about 600 MB");
    EXPECT_NE(find(QStringLiteral("model.ultra"))->findChild<QWidget*>("readyLabel"), nullptr);
    EXPECT_EQ(text("model.v3"), "Original model · about 460 MB · Downloaded");
    EXPECT_EQ(modelButton("model.v3")->text(), "Use");
    EXPECT_TRUE(modelButton("model.v3")->isEnabled());
    EXPECT_EQ(modelButton("model.v3")->toolTip(), "Switch to Parakeet V3. It is already on this computer.");
}

TEST_F(SettingsViewTest, DuringARecordingTheOtherModelCannotBeChosen) {
    show(SettingsDisclosure{readiness.settingsReadiness(), {{SettingsSection::speechModel, true}}});
    // Another model can be chosen while idle. Starting a recording disables the choice and changes
    // the tooltip to the reason.
    EXPECT_TRUE(modelButton("model.ultra")->isEnabled());
    harness.startRecording();
    settle();
    EXPECT_FALSE(modelButton("model.ultra")->isEnabled());
    EXPECT_EQ(modelButton("model.ultra")->toolTip(),
              "Models can be changed when Vellora is not recording, transcribing, or preparing a model.");
}

TEST_F(SettingsViewTest, RetryPreparesOnlyWhileTheModelIsNotReady) {
    // The engine is made to fail, so switching to ultra ends in the failed stage with the retry
    // button shown.
    harness.engine->preparations.error = std::make_exception_ptr(std::runtime_error("offline"));
    harness.coordinator->selectSpeechModel(SpeechModel::ultra);
    settle();
    ASSERT_EQ(readiness.modelPreparation.value(), Stage::failed());
    show();
    EXPECT_EQ(text("model.ultra"), "Model setup failed. Follow the alert, then retry.");
    const std::size_t prepared = harness.engine->preparedModels.size();
    // With the error cleared, retry prepares exactly once more and the model ends up loaded.
    harness.engine->preparations.error = nullptr;
    click(find<QPushButton>(QStringLiteral("modelRetry")));
    EXPECT_EQ(harness.engine->preparedModels.size(), prepared + 1);
    EXPECT_EQ(text("section.Speech model", "disclosureSummary"), "Parakeet Ultra loaded locally");
}

TEST_F(SettingsViewTest, RetryWhenTheCoordinatorIsAlreadyReadyDoesNothing) {
    // The page still shows a failure the coordinator has since left behind.
    readiness.modelPreparation.set(Stage::failed());
    show(SettingsDisclosure{readiness.settingsReadiness(), {}});
    const std::size_t prepared = harness.engine->preparedModels.size();
    click(find<QPushButton>(QStringLiteral("modelRetry")));
    // Retry prepares nothing here, because the coordinator itself is not in a failed state.
    EXPECT_EQ(harness.engine->preparedModels.size(), prepared);
}

// A row that swaps its button for other content must not move the page: the button's
// keyboard focus went on to the next focusable widget, and the page scrolled to show it.
TEST_F(SettingsViewTest, DownloadAndUseLeavesThePageWhereItWas) {
    // Preparation is held so the row shows progress in place of its button after the click, and
    // the release afterwards lets the pending preparation finish.
    harness.engine->preparations.holds = true;
    expectClickKeepsThePage(QStringLiteral("model.ultra"), QStringLiteral("modelSelect"),
                            SettingsDisclosure{readiness.settingsReadiness(), {{SettingsSection::speechModel, true}}});
    harness.engine->preparations.release();
    settle();
}

TEST_F(SettingsViewTest, RetryLeavesThePageWhereItWas) {
    // The first switch fails so the row offers retry. The error is cleared before the click, so
    // the retry succeeds and the row replaces its retry button.
    harness.engine->preparations.error = std::make_exception_ptr(std::runtime_error("offline"));
    harness.coordinator->selectSpeechModel(SpeechModel::ultra);
    settle();
    harness.engine->preparations.error = nullptr;
    expectClickKeepsThePage(QStringLiteral("model.ultra"), QStringLiteral("modelRetry"), std::nullopt);
}

TEST_F(SettingsViewTest, TheOtherModelIsDownloadedOnlyWhileAllItsFilesAreThere) {
    show(SettingsDisclosure{readiness.settingsReadiness(), {{SettingsSection::speechModel, true}}});
    // Toggling canChangeSpeechModel off and on publishes twice, which makes the view rebuild the
    // model rows and read the files again.
    const auto refresh = [&] {
        readiness.canChangeSpeechModel.set(false);
        readiness.canChangeSpeechModel.set(true);
        settle();
        return text("model.ultra");
    };
    const std::string notDownloaded = "Post-trained V3 model · about 600 MB · Not downloaded";
    const std::filesystem::path folder = modelFolder(SpeechModel::ultra);
    std::filesystem::create_directories(folder.parent_path());
    // A regular file at the folder's path does not count as a downloaded model.
    std::ofstream(folder) << "a file, not a folder";
    EXPECT_EQ(refresh().toStdString(), notDownloaded);
    // A missing folder does not count either.
    std::filesystem::remove(folder);
    EXPECT_EQ(refresh().toStdString(), notDownloaded);

    writeModel(SpeechModel::ultra);
    EXPECT_EQ(refresh().toStdString(), "Post-trained V3 model · about 600 MB · Downloaded");
    std::filesystem::path vocabulary;
    // Keeps the last regular file the iteration yields. Removing any one file of the set is enough
    // to make the model read as not downloaded.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) vocabulary = entry.path();
    ASSERT_FALSE(vocabulary.empty());
    std::filesystem::remove(vocabulary);
    EXPECT_EQ(refresh().toStdString(), notDownloaded);
    // Once the model reads as not downloaded, the button goes back to offering a download.
    EXPECT_EQ(modelButton("model.ultra")->text(), "Download and Use");
}

TEST_F(SettingsViewTest, ADownloadAtHalfFillsTheFirstQuarterOfTheBarAndLeavesTheLast) {
    harness.engine->preparations.holds = true;
    harness.coordinator->selectSpeechModel(SpeechModel::ultra);
    settle();
    // Preparation is held at half progress before any view exists, so each show() opens directly
    // onto the bar.
    harness.engine->lastHandler(Stage::downloading(0.5));
    settle();
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        show(std::nullopt, scheme);
        const Screenshot shot = screenshotOf(
            *view, std::string("settings-download-half-") + (scheme == ColorScheme::dark ? "dark" : "light"));
        const QRect bar = shot.child("modelProgressBar");
        ASSERT_GT(bar.width(), 40);
        const QColor fill = MainWindowTheme{WaveformPalette::ember, scheme}.baseColor();
        // For a bar 200 px wide the quarter is 50. The first rect spans left+2 to left+49 and the
        // last spans right−49 to right−2, trimmed by a pixel or two to skip the bar's edges.
        const int quarter = bar.width() / 4;
        EXPECT_GT(pixelsNear(shot.image(), QRect(bar.left() + 2, bar.top() + 1, quarter - 2, bar.height() - 2), fill), 0);
        EXPECT_EQ(pixelsNear(shot.image(), QRect(bar.right() - quarter + 1, bar.top(), quarter - 2, bar.height()), fill), 0);
        EXPECT_TRUE(shot.hasInk("modelPercentage"));
    }
    // The release lets the held preparation finish before the fixture is torn down.
    harness.engine->preparations.release();
}

TEST(LinearProgressBarTest, ValuesOutsideTheRangeDrawClampedAndNaNAsEmpty) {
    testApplication();
    LinearProgressBar bar;
    for (const auto& [given, shown] : std::vector<std::pair<double, double>>{
             {0.25, 0.25}, {-1, 0}, {3, 1}, {std::numeric_limits<double>::quiet_NaN(), 0},
             {std::numeric_limits<double>::infinity(), 1}}) {
        bar.setValue(given);
        EXPECT_EQ(bar.value(), shown) << given;
    }
}

// ---- Dictation ----

TEST_F(SettingsViewTest, PickersWriteTheDefaultsFileAndTheFootnoteFollows) {
    harness.settings->setDictationActivationMode(DictationActivationMode::holdToTalk);
    SettingsView& page = show();
    page.selectTab(SettingsTab::dictation);
    EXPECT_EQ(text("section.Dictation", "sectionFootnote"),
              "Recording runs while the trigger key is held, and a quick tap cancels.");
    auto* activation = find<SegmentedPicker>(QStringLiteral("activationPicker"));
    // Hold-to-talk is the second segment, so index 1 is selected.
    EXPECT_EQ(activation->selection(), 1);
    EXPECT_EQ(activation->accessibleName(), "Dictation activation mode");
    // Picking the first segment is written to the file at once and switches the footnote text.
    click(activation->segment(0));
    EXPECT_EQ(storedDefaults(harness.folder / "settings.json")["dictationActivationMode"], "pressToToggle");
    EXPECT_EQ(text("section.Dictation", "sectionFootnote"),
              "Press once to start recording. Press again to transcribe and insert.");

    auto* trigger = find<QComboBox>(QStringLiteral("triggerKeyPicker"));
    EXPECT_EQ(trigger->width(), 180);
    EXPECT_EQ(trigger->accessibleName(), "Dictation trigger key");
    EXPECT_EQ(trigger->count(), 6);
    EXPECT_EQ(trigger->currentText(), "Right Ctrl");
    // setCurrentIndex alone does not emit activated, so the signal is sent by hand to stand in for
    // a user's choice.
    trigger->setCurrentIndex(4);
    Q_EMIT trigger->activated(4);
    settle();
    // The combo box's entry at index 4 is stored under its key name in the file.
    EXPECT_EQ(storedDefaults(harness.folder / "settings.json")["dictationModifier"], "leftOption");

    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        SettingsView& shown = show(std::nullopt, scheme);
        shown.selectTab(SettingsTab::dictation);
        const Screenshot shot =
            screenshotOf(*view, std::string("settings-dictation-") + (scheme == ColorScheme::dark ? "dark" : "light"));
        EXPECT_TRUE(shot.inOrder({"section.Dictation", "section.Macros"}));
        EXPECT_TRUE(shot.hasInk("activationPicker"));
        EXPECT_TRUE(shot.hasInk("triggerKeyPicker"));
    }
}

TEST_F(SettingsViewTest, AStoredRightControlShowsRightCtrlAndStaysUntilTheUserPicks) {
    harness.settings->setDictationModifier(ModifierKey::rightControl);
    SettingsView& page = show();
    page.selectTab(SettingsTab::dictation);
    auto* trigger = find<QComboBox>(QStringLiteral("triggerKeyPicker"));
    EXPECT_EQ(trigger->currentText(), "Right Ctrl");
    // Showing the picker neither rewrites nor normalises the stored key. Only a user's pick
    // changes it.
    settle();
    EXPECT_EQ(harness.settings->dictationModifier(), ModifierKey::rightControl);
    EXPECT_EQ(storedDefaults(harness.folder / "settings.json")["dictationModifier"], "rightControl");
    // Activating entry 0 stores the first key of the list at once, with no settle needed.
    Q_EMIT trigger->activated(0);
    EXPECT_EQ(harness.settings->dictationModifier(), ModifierKey::function);
}

// ---- Updates and general ----

TEST_F(SettingsViewTest, WithoutAFeedUpdatesAreDisabledAndSayWhy) {
    show();
    // The fixture's controller has no feed, so the check button stays disabled and both the
    // tooltip and the sentence give the reason.
    auto* button = find<QPushButton>(QStringLiteral("checkForUpdates"));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), "This build has no update feed, so there is nowhere to check.");
    EXPECT_EQ(text("section.Updates", "updateSentence"), "This build has no update feed, so there is nowhere to check.");
    EXPECT_EQ(find(QStringLiteral("updateTexts"))->accessibleName(),
              QString::fromStdString(updates->versionSummary()) +
                  ". This build has no update feed, so there is nowhere to check.");
}

TEST_F(SettingsViewTest, AvailabilityFlippedOnAnotherThreadReachesThePageOnTheMainThread) {
    // The old view holds a reference to the controller, so it must be destroyed before the
    // controller is replaced.
    view.reset();
    updates = std::make_unique<UpdateController>(hostBundle("/opt/Vellora.app", "org.vellora", "https://u.example/feed"),
                                                 harness.executor, updaterSource.factory());
    show();
    auto* button = find<QPushButton>(QStringLiteral("checkForUpdates"));
    EXPECT_TRUE(button->isEnabled());
    click(button);
    EXPECT_EQ(updaterSource.last->checks, 1);

    // The updater flips availability on another thread. The view changes only after settle() runs
    // what that change posted to the executor.
    std::thread([updater = updaterSource.last] { updater->flip(false); }).join();
    EXPECT_TRUE(button->isEnabled());  // nothing reached the page off the main thread
    settle();
    EXPECT_FALSE(button->isEnabled());
    // Once availability is off after a check has started, the button explains that the check is
    // still running.
    EXPECT_EQ(button->toolTip(), "An update check is already running.");
    EXPECT_EQ(find(QStringLiteral("updateTexts"))->accessibleName(),
              QString::fromStdString(updates->versionSummary()) + ". An update check is already running.");
}

TEST_F(SettingsViewTest, LaunchAtLoginInEachStateAndAFailureInTheDetailOnly) {
    // on is the switch's checked state, enabled whether it can be toggled, and approval whether
    // the button that opens the login items settings is shown.
    struct Case {
        LoginItemState state;
        bool on;
        bool enabled;
        bool approval;
    };
    for (const Case& c : std::vector<Case>{{LoginItemState::enabled, true, true, false},
                                           {LoginItemState::disabled, false, true, false},
                                           {LoginItemState::requiresApproval, true, true, true},
                                           {LoginItemState::needsRegistration, false, true, false},
                                           {LoginItemState::unavailable, false, false, false}}) {
        loginService->current = c.state;
        show();
        const std::string sentence = SettingsPresenter::sentence(c.state);
        auto* control = find<SmallSwitch>(QStringLiteral("launchAtLoginSwitch"));
        EXPECT_EQ(control->isChecked(), c.on) << sentence;
        EXPECT_EQ(control->isEnabled(), c.enabled) << sentence;
        EXPECT_EQ(control->toolTip().toStdString(), sentence);
        EXPECT_EQ(text("launchAtLoginRow").toStdString(), sentence);
        EXPECT_EQ(find(QStringLiteral("openLoginItems"))->isVisible(), c.approval) << sentence;
    }

    loginService->current = LoginItemState::disabled;
    // A failed register shows the failure message in the row detail. The tooltip keeps the state
    // sentence and the switch stays off.
    loginService->failure = "The session bus refused.";
    show();
    click(find<SmallSwitch>(QStringLiteral("launchAtLoginSwitch")));
    EXPECT_EQ(loginService->registerCalls, 1);
    EXPECT_EQ(text("launchAtLoginRow"), "The session bus refused.");
    EXPECT_EQ(find(QStringLiteral("launchAtLoginSwitch"))->toolTip(), "Vellora opens only when you open it.");
    EXPECT_FALSE(find<SmallSwitch>(QStringLiteral("launchAtLoginSwitch"))->isChecked());

    loginService->failure.reset();
    // With the failure cleared, the next click registers and the fake reports enabled afterwards.
    loginService->stateAfterRequest = LoginItemState::enabled;
    click(find<SmallSwitch>(QStringLiteral("launchAtLoginSwitch")));
    EXPECT_EQ(text("launchAtLoginRow"), "Vellora opens automatically after you log in.");
    EXPECT_TRUE(find<SmallSwitch>(QStringLiteral("launchAtLoginSwitch"))->isChecked());
}

TEST_F(SettingsViewTest, TurningOffTheOnlyVisibleIconTurnsTheOtherOn) {
    // The menu bar icon starts off, so the taskbar icon is the only one visible.
    harness.settings->setShowsMenuBarIcon(false);
    show();
    EXPECT_FALSE(find<SmallSwitch>(QStringLiteral("traySwitch"))->isChecked());
    EXPECT_EQ(text("taskbarRow").toStdString(), SettingsPresenter::taskbarDetail(false));
    // Turning the last visible icon off turns the tray icon on, so one icon always stays shown,
    // and the file stores both flags.
    click(find<SmallSwitch>(QStringLiteral("taskbarSwitch")));
    EXPECT_FALSE(find<SmallSwitch>(QStringLiteral("taskbarSwitch"))->isChecked());
    EXPECT_TRUE(find<SmallSwitch>(QStringLiteral("traySwitch"))->isChecked());
    EXPECT_EQ(text("taskbarRow").toStdString(), SettingsPresenter::taskbarDetail(true));
    EXPECT_EQ(text("trayRow").toStdString(), SettingsPresenter::trayDetail(false));
    const auto stored = storedDefaults(harness.folder / "settings.json");
    EXPECT_EQ(stored["showsDockIcon"], false);
    EXPECT_EQ(stored["showsMenuBarIcon"], true);

    // With both shown, turning one off leaves the other.
    click(find<SmallSwitch>(QStringLiteral("taskbarSwitch")));
    click(find<SmallSwitch>(QStringLiteral("traySwitch")));
    EXPECT_TRUE(find<SmallSwitch>(QStringLiteral("taskbarSwitch"))->isChecked());
    EXPECT_FALSE(find<SmallSwitch>(QStringLiteral("traySwitch"))->isChecked());
}

TEST_F(SettingsViewTest, WithoutATrayTheTrayRowSaysSoUntilATrayAppears) {
    // Without a tray the tray switch is disabled but keeps its stored checked state, and both rows
    // explain the missing tray.
    tray.set(false);
    show();
    auto* traySwitch = find<SmallSwitch>(QStringLiteral("traySwitch"));
    EXPECT_EQ(text("trayRow").toStdString(), SettingsPresenter::noTrayDetail);
    EXPECT_FALSE(traySwitch->isEnabled());
    EXPECT_TRUE(traySwitch->isChecked()) << "the stored setting stays";
    EXPECT_EQ(text("taskbarRow").toStdString(), SettingsPresenter::noTrayTaskbarDetail);

    // A tray appearing later re-enables the switch and restores the usual texts after settle().
    tray.set(true);
    settle();
    EXPECT_EQ(text("trayRow").toStdString(), SettingsPresenter::trayDetail(true));
    EXPECT_TRUE(traySwitch->isEnabled());
    EXPECT_EQ(text("taskbarRow").toStdString(), SettingsPresenter::taskbarDetail(true));
}

// ---- Appearance ----

namespace {

// The point of the slider's groove that stands for `value`.
QPoint sliderPoint(QSlider& slider, int value) {
    // Fills the style option the way QSlider does internally, so the style's groove and handle
    // rects match what the slider draws and hit-tests.
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.orientation = slider.orientation();
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = slider.sliderPosition();
    option.sliderValue = slider.value();
    option.subControls = QStyle::SC_All;
    const QRect groove = slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, &slider);
    const QRect handle = slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &slider);
    // The handle's centre travels over the groove width minus the handle width. With a groove 200
    // wide, a handle 20 wide and a range of 0–1000, the value 500 maps to x = groove.left + 10 +
    // 90.
    const int span = groove.width() - handle.width();
    return QPoint(groove.left() + handle.width() / 2 +
                      QStyle::sliderPositionFromValue(slider.minimum(), slider.maximum(), value, span),
                  handle.center().y());
}

void sendMouse(QWidget& widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    // By Qt's convention a move event carries no button of its own, and press and release carry
    // the left button. buttons is the state held during the event.
    QMouseEvent event(type, at, widget.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    // sendEvent delivers at once, so the slider reacts before this call returns.
    QApplication::sendEvent(&widget, &event);
}

}  // namespace

TEST_F(SettingsViewTest, ThePillRowFollowsTheOverlayStyleThePlacementAndArranging) {
    SettingsView& page = show();
    page.selectTab(SettingsTab::appearance);
    settle();
    // The pill's position row starts visible with the default placement, so the reset button stays
    // hidden.
    EXPECT_TRUE(find(QStringLiteral("pillPositionRow"))->isVisible());
    EXPECT_EQ(text("pillPositionRow"), "Centred along the bottom of the screen.");
    EXPECT_FALSE(find(QStringLiteral("resetPill"))->isVisible());
    EXPECT_EQ(find<QPushButton>(QStringLiteral("arrangePill"))->text(), "Arrange…");

    // A stored custom placement changes the row's text and shows the reset button.
    harness.settings->setPillPlacement(OverlayPlacement{120, 80});
    settle();
    EXPECT_EQ(text("pillPositionRow"), "Placed where you left it.");
    EXPECT_TRUE(find(QStringLiteral("resetPill"))->isVisible());
    EXPECT_EQ(find(QStringLiteral("resetPill"))->accessibleName(), "Reset the pill to the bottom centre");

    // Arrange toggles arranging mode and becomes "Done", and reset is hidden while arranging is
    // on.
    click(find<QPushButton>(QStringLiteral("arrangePill")));
    EXPECT_TRUE(harness.settings->isArrangingPill().value());
    EXPECT_EQ(text("pillPositionRow"), "Drag the pill on screen. It locks onto a guide when you let go nearby, and "
                                       "stays wherever you drop it otherwise.");
    EXPECT_FALSE(find(QStringLiteral("resetPill"))->isVisible());
    EXPECT_EQ(find<QPushButton>(QStringLiteral("arrangePill"))->text(), "Done");
    click(find<QPushButton>(QStringLiteral("arrangePill")));
    EXPECT_FALSE(harness.settings->isArrangingPill().value());
    // The arranging flag is never written to the settings file.
    EXPECT_FALSE(storedDefaults(harness.folder / "settings.json").contains("isArrangingPill"));

    // Reset removes the placement key from the file and returns the row to the default text.
    click(find<QPushButton>(QStringLiteral("resetPill")));
    EXPECT_EQ(harness.settings->pillPlacement(), std::nullopt);
    EXPECT_FALSE(storedDefaults(harness.folder / "settings.json").contains("pillPlacement"));
    EXPECT_EQ(text("pillPositionRow"), "Centred along the bottom of the screen.");

    // The notch style hides the pill row, since a pill placement has no meaning for that style.
    click(find<SegmentedPicker>(QStringLiteral("overlayStylePicker"))->segment(1));
    EXPECT_EQ(storedDefaults(harness.folder / "settings.json")["overlayStyle"], "notch");
    EXPECT_FALSE(find(QStringLiteral("pillPositionRow"))->isVisible());
    EXPECT_EQ(text("overlayStyleRow"), "A bubble that grows out of the top of the screen and wobbles as you speak.");
}

TEST_F(SettingsViewTest, ADragPublishesEveryValueAndStoresOnlyTheLastAtRelease) {
    harness.settings->setMainWindowTranslucency(0.2);
    SettingsView& page = show();
    page.selectTab(SettingsTab::appearance);
    settle();
    auto* slider = find<QSlider>(QStringLiteral("translucencySlider"));
    ASSERT_NE(slider, nullptr);
    std::vector<double> published;
    auto observation =
        harness.settings->subscribeMainWindowTranslucency([&](const double& value) { published.push_back(value); });

    // Pressing on the groove starts an adjustment before any value is stored.
    sendMouse(*slider, QEvent::MouseButtonPress, sliderPoint(*slider, 200), Qt::LeftButton);
    EXPECT_TRUE(harness.settings->isAdjustingMainWindowTranslucency());
    for (const int value : {400, 600, 800}) {
        sendMouse(*slider, QEvent::MouseMove, sliderPoint(*slider, value), Qt::LeftButton);
        // Each move publishes its value, while the file keeps 0.2 until the drag ends.
        EXPECT_DOUBLE_EQ(storedDefaults(harness.folder / "settings.json")["mainWindowTranslucency"], 0.2);
    }
    ASSERT_GE(published.size(), 3u);
    EXPECT_NEAR(published.back(), 0.8, 0.01);
    // Release ends the adjustment and writes only the last value.
    sendMouse(*slider, QEvent::MouseButtonRelease, sliderPoint(*slider, 800), Qt::NoButton);
    settle();
    EXPECT_FALSE(harness.settings->isAdjustingMainWindowTranslucency());
    EXPECT_NEAR(storedDefaults(harness.folder / "settings.json")["mainWindowTranslucency"].get<double>(), 0.8, 0.01);
    harness.settings->setMainWindowTranslucency(0.8);
    settle();
    EXPECT_EQ(slider->property("accessibleValue").toString(), "80%");

    // A keyboard step outside a drag is stored at once.
    slider->setFocus();
    // A single Left step outside a drag moves 0.80 down to 0.79 and writes it at once.
    QTest::keyClick(slider, Qt::Key_Left);
    EXPECT_NEAR(storedDefaults(harness.folder / "settings.json")["mainWindowTranslucency"].get<double>(), 0.79, 1e-9);
}

TEST_F(SettingsViewTest, APageDestroyedMidDragLeavesTheLastValueInTheFile) {
    harness.settings->setMainWindowTranslucency(0.2);
    SettingsView& page = show();
    page.selectTab(SettingsTab::appearance);
    settle();
    auto* slider = find<QSlider>(QStringLiteral("translucencySlider"));
    sendMouse(*slider, QEvent::MouseButtonPress, sliderPoint(*slider, 200), Qt::LeftButton);
    sendMouse(*slider, QEvent::MouseMove, sliderPoint(*slider, 700), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(storedDefaults(harness.folder / "settings.json")["mainWindowTranslucency"], 0.2);
    // Destroying the page mid-drag ends the adjustment and writes the last dragged value of 0.7.
    view.reset();
    EXPECT_FALSE(harness.settings->isAdjustingMainWindowTranslucency());
    EXPECT_NEAR(storedDefaults(harness.folder / "settings.json")["mainWindowTranslucency"].get<double>(), 0.7, 0.01);
}

TEST_F(SettingsViewTest, ChoosingMonoMarksItsSwatchAndUnmarksTheLastInOneUpdate) {
    SettingsView& page = show();
    page.selectTab(SettingsTab::appearance);
    settle();
    auto* ember = find<WaveformPaletteSwatch>(QStringLiteral("swatch.Ember"));
    auto* mono = find<WaveformPaletteSwatch>(QStringLiteral("swatch.Mono"));
    EXPECT_TRUE(ember->isSelected());
    std::vector<std::pair<bool, bool>> states;
    // The subscriber queues a read of both swatches behind the publication. One recorded pair with
    // Ember off and Mono on means one publication, by which time both swatches had changed.
    auto observation = harness.settings->subscribeWaveformPalette([&](const WaveformPalette&) {
        QMetaObject::invokeMethod(
            view.get(), [&] { states.emplace_back(ember->isSelected(), mono->isSelected()); }, Qt::QueuedConnection);
    });
    click(mono);
    EXPECT_EQ(storedDefaults(harness.folder / "settings.json")["waveformPalette"], "mono");
    EXPECT_EQ(states, (std::vector<std::pair<bool, bool>>{{false, true}}));
    EXPECT_EQ(mono->property("accessibleSelected").toBool(), true);
    EXPECT_EQ(ember->property("accessibleSelected").toBool(), false);
}

TEST_F(SettingsViewTest, TheAppearanceTabWithPillAndWithNotch) {
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        for (const OverlayStyle style : {OverlayStyle::pill, OverlayStyle::notch}) {
            harness.settings->setOverlayStyle(style);
            SettingsView& page = show(std::nullopt, scheme);
            page.selectTab(SettingsTab::appearance);
            settle();
            const Screenshot shot = screenshotOf(*view, std::string("settings-appearance-") +
                                                            (style == OverlayStyle::pill ? "pill-" : "notch-") +
                                                            (scheme == ColorScheme::dark ? "dark" : "light"));
            EXPECT_TRUE(shot.hasInk("appearancePicker"));
            EXPECT_TRUE(shot.hasInk("paletteSwatches"));
            EXPECT_TRUE(shot.hasInk("overlayStyleRow"));
            // The pill position row is visible with the pill style and hidden with the notch
            // style.
            EXPECT_EQ(find(QStringLiteral("pillPositionRow"))->isVisible(), style == OverlayStyle::pill);
        }
    }
}

// ---- Devices ----

namespace {

using platform::audio::DeviceInfo;
using platform::audio::DeviceTransport;

// The opacity a button is drawn at.
double opacityOf(QWidget* widget) {
    const auto* fade = dynamic_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    // A widget with no opacity effect is treated as fully opaque. Disabled move buttons are
    // expected at 0.35.
    return fade ? fade->opacity() : 1.0;
}

}  // namespace

class DevicesSettingsSectionTest : public SettingsViewTest {
protected:
    void SetUp() override {
        SettingsViewTest::SetUp();
        // Two inputs are ranked in list order, so the built-in microphone is rank 1 and in use and
        // the Bluetooth buds are rank 2.
        hardware->inputs = {DeviceInfo{"mic.builtin", "Built-in Microphone", DeviceTransport::builtIn, 1},
                            DeviceInfo{"mic.buds", "Buds", DeviceTransport::bluetooth, 2}};
        // The router reads the fake hardware only when refreshed, and settle() runs the work the
        // refresh posts.
        router->refresh();
        settle();
    }
    SettingsView& showAudio(ColorScheme scheme = ColorScheme::light) {
        SettingsView& page = show(std::nullopt, scheme);
        page.selectTab(SettingsTab::audio);
        settle();
        return page;
    }
    QWidget* row(const char* list, int rank) {
        // Rows are named by their 1-based rank inside the named device list.
        return find(QString::fromUtf8(list))->findChild<QWidget*>(QStringLiteral("device.%1").arg(rank));
    }
    QString detail(const char* list, int rank) {
        return row(list, rank)->findChild<QLabel*>(QStringLiteral("deviceDetail"))->text();
    }
};

TEST_F(DevicesSettingsSectionTest, RowsShowRankNameAndStatusAndTheEndsCannotMove) {
    showAudio();
    EXPECT_EQ(row("inputDevices", 1)->accessibleName(), "1. Built-in Microphone. In use");
    EXPECT_EQ(detail("inputDevices", 2), "Connected · Recording from it switches the headphones to call-quality audio");
    EXPECT_EQ(find(QStringLiteral("outputDevices"))->findChild<QLabel*>(QStringLiteral("noDevices"))->text(),
              "No devices found.");
    // The first row cannot move up and the last cannot move down. Both connected rows lack a
    // forget button.
    for (const auto& [rank, upEnabled, downEnabled] :
         std::vector<std::tuple<int, bool, bool>>{{1, false, true}, {2, true, false}}) {
        auto* up = row("inputDevices", rank)->findChild<QAbstractButton*>(QStringLiteral("moveUp"));
        auto* down = row("inputDevices", rank)->findChild<QAbstractButton*>(QStringLiteral("moveDown"));
        EXPECT_EQ(up->isEnabled(), upEnabled);
        EXPECT_EQ(down->isEnabled(), downEnabled);
        EXPECT_DOUBLE_EQ(opacityOf(up), upEnabled ? 1.0 : 0.35);
        EXPECT_DOUBLE_EQ(opacityOf(down), downEnabled ? 1.0 : 0.35);
        EXPECT_EQ(row("inputDevices", rank)->findChild<QWidget*>(QStringLiteral("forget")), nullptr);
    }
    EXPECT_EQ(row("inputDevices", 1)->findChild<QWidget*>(QStringLiteral("moveUp"))->toolTip(),
              "Move Built-in Microphone up");

    // Moving the buds up makes them rank 1 and in use, and the new ranking is written to the file.
    click(row("inputDevices", 2)->findChild<QAbstractButton*>(QStringLiteral("moveUp")));
    EXPECT_EQ(row("inputDevices", 1)->accessibleName(), "1. Buds. In use · Recording from it switches the headphones "
                                                        "to call-quality audio");
    const auto stored = storedDefaults(harness.folder / "settings.json");
    EXPECT_TRUE(stored.contains("inputDeviceRanking"));
}

TEST_F(DevicesSettingsSectionTest, ADisconnectedDeviceCanBeForgottenAndAConnectedOneCannot) {
    showAudio();
    // Removing the buds from the fake hardware keeps their ranked row, now marked not connected.
    hardware->change([](FakeAudioHardware& devices) { devices.inputs.pop_back(); });
    router->refresh();
    settle();
    EXPECT_EQ(detail("inputDevices", 2), "Not connected · Recording from it switches the headphones to call-quality audio");
    auto* forget = row("inputDevices", 2)->findChild<QAbstractButton*>(QStringLiteral("forget"));
    ASSERT_NE(forget, nullptr);
    EXPECT_EQ(forget->toolTip(), "Forget Buds");
    // Forgetting drops the row and the router's stored preference, leaving one.
    click(forget);
    EXPECT_EQ(row("inputDevices", 2), nullptr);
    EXPECT_EQ(router->ranking(AudioDeviceDirection::input).preferences.size(), 1u);
}

TEST_F(DevicesSettingsSectionTest, BlockingTheDeviceInUseHandsInUseToTheNextAndFlipsTheTooltip) {
    showAudio();
    auto* allow = row("inputDevices", 1)->findChild<SmallSwitch*>(QStringLiteral("allow"));
    EXPECT_EQ(allow->accessibleName(), "Allow Built-in Microphone");
    EXPECT_EQ(allow->toolTip(), "Allowed. Turn off to never use this device.");
    // Blocking the device in use moves in use to the next allowed device by rank.
    click(allow);
    allow = row("inputDevices", 1)->findChild<SmallSwitch*>(QStringLiteral("allow"));
    EXPECT_FALSE(allow->isChecked());
    EXPECT_EQ(allow->toolTip(), "Blocked. Vellora will never use this device.");
    EXPECT_EQ(detail("inputDevices", 1), "Blocked");
    EXPECT_EQ(detail("inputDevices", 2), "In use · Recording from it switches the headphones to call-quality audio");
}

TEST_F(DevicesSettingsSectionTest, EachShowingReadsTheHardwareAgain) {
    const int before = hardware->snapshotsTaken;
    showAudio();
    EXPECT_GT(hardware->snapshotsTaken, before);
    // Outputs change without a router refresh, so only the next showing can pick them up.
    hardware->change([](FakeAudioHardware& devices) {
        devices.outputs = {DeviceInfo{"out.usb", "Desk Speakers", DeviceTransport::usb, 7}};
    });
    // Hiding and showing again reads the hardware anew, and the new output lands as rank 1 and in
    // use.
    view->hide();
    view->show();
    settle();
    EXPECT_EQ(detail("outputDevices", 1), "In use");
}

TEST_F(DevicesSettingsSectionTest, TheAudioTabInBothSchemes) {
    hardware->change([](FakeAudioHardware& devices) {
        devices.outputs = {DeviceInfo{"out.usb", "Desk Speakers", DeviceTransport::usb, 7}};
    });
    router->refresh();
    settle();
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        showAudio(scheme);
        const Screenshot shot =
            screenshotOf(*view, std::string("settings-audio-") + (scheme == ColorScheme::dark ? "dark" : "light"));
        EXPECT_TRUE(shot.inOrder({"inputDevices", "outputDevices"}));
        const QColor accent = MainWindowTheme{WaveformPalette::ember, scheme}.accentForeground();
        QWidget* inUse = row("inputDevices", 1)->findChild<QWidget*>(QStringLiteral("deviceDetail"));
        // The in-use detail is drawn in the accent colour. The not-in-use detail has none within a
        // tighter tolerance of 10.
        EXPECT_GT(pixelsNear(shot.image(), QRect(inUse->mapTo(view.get(), QPoint(0, 0)), inUse->size()), accent, 40), 0);
        QWidget* notInUse = row("inputDevices", 2)->findChild<QWidget*>(QStringLiteral("deviceDetail"));
        EXPECT_EQ(pixelsNear(shot.image(), QRect(notInUse->mapTo(view.get(), QPoint(0, 0)), notInUse->size()), accent, 10),
                  0);
    }
}

// ---- Macros ----

namespace {

// X key codes, as the capture session reads them from native scan codes.
constexpr quint32 xA = 38, xC = 54, xK = 45, xLeftControl = 37;

}  // namespace

class MacrosSettingsSectionTest : public SettingsViewTest {
protected:
    // Opens the dictation tab in an active window, which keyboard capture needs.
    MacrosSettingsSection& showMacros(ColorScheme scheme = ColorScheme::light) {
        SettingsView& page = show(std::nullopt, scheme);
        page.selectTab(SettingsTab::dictation);
        settle();
        view->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
        auto* section = find<MacrosSettingsSection>(QStringLiteral("section.Macros"));
        // The recorder gets an empty keyboard state rather than reading the live keyboard, so held
        // keys come only from the events the test sends.
        section->recorder().currentKeyboard = [] { return platform::input::KeyboardState(); };
        return *section;
    }
    void key(QEvent::Type type, quint32 scanCode) {
        // Only the native scan code carries the key, because Qt's key value is unknown. The event
        // goes straight to the view.
        QKeyEvent event(type, Qt::Key_unknown, Qt::NoModifier, scanCode, 0, 0);
        QApplication::sendEvent(view.get(), &event);
    }
    void press(std::initializer_list<quint32> keys) {
        // All keys go down in order and then come up in the same order, forming one chord.
        for (const quint32 code : keys) key(QEvent::KeyPress, code);
        for (const quint32 code : keys) key(QEvent::KeyRelease, code);
        settle();
    }
    QWidget* macroRow(const char* id) { return find(QStringLiteral("macro.") + QString::fromUtf8(id)); }
};

TEST_F(MacrosSettingsSectionTest, TheRestoreButtonAppearsOnlyOffTheFactoryShortcut) {
    MacrosSettingsSection& section = showMacros();
    QWidget* restore = macroRow("factory.copyLastTranscript")->findChild<QWidget*>(QStringLiteral("macroRestore"));
    // At the factory shortcut the restore button is hidden, and factory macros have no remove
    // button.
    EXPECT_FALSE(restore->isVisible());
    EXPECT_EQ(macroRow("factory.copyLastTranscript")->findChild<QWidget*>(QStringLiteral("macroRemove")), nullptr);

    // Clicking the recorder targets that binding and turns on shortcut capture.
    click(macroRow("factory.copyLastTranscript")->findChild<QAbstractButton*>(QStringLiteral("macroRecorder")));
    EXPECT_EQ(section.recorder().target.value(), MacrosSectionModel::Target::binding("factory.copyLastTranscript"));
    EXPECT_TRUE(harness.settings->isCapturingMacroShortcut().value());
    // The recorded chord replaces the factory shortcut of the first binding.
    press({xLeftControl, xC});
    EXPECT_EQ(harness.settings->macroBindings().items.front().shortcut, (MacroShortcut{8, MacroModifiers::control}));
    auto* shown = macroRow("factory.copyLastTranscript")->findChild<QAbstractButton*>(QStringLiteral("macroRestore"));
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->accessibleName(), "Restore Copy last transcription to Right Ctrl + C");
    click(shown);
    // Restore puts the bindings back exactly to the factory defaults and hides the button again.
    EXPECT_EQ(harness.settings->macroBindings(), MacroBindings::factoryDefaults());
    EXPECT_FALSE(macroRow("factory.copyLastTranscript")->findChild<QWidget*>(QStringLiteral("macroRestore"))->isVisible());
}

TEST_F(MacrosSettingsSectionTest, AddingThroughTheWidgetsWithReturnOnlyOnceThereIsAShortcut) {
    MacrosSettingsSection& section = showMacros();
    // Adding opens a draft row that captures keys at once. Its add button stays disabled until a
    // shortcut exists.
    click(find<QAbstractButton>(QStringLiteral("macroAddRow")));
    ASSERT_NE(find(QStringLiteral("macroDraft")), nullptr);
    EXPECT_EQ(section.recorder().target.value(), MacrosSectionModel::Target::draft());
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("draftAdd"))->isEnabled());

    press({xLeftControl, xK});  // captured into the draft
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("draftAdd"))->isEnabled());
    // Return commits the draft, bringing the count from the three factory macros to four, and
    // brings the add row back.
    QTest::keyClick(view.get(), Qt::Key_Return);
    settle();
    EXPECT_EQ(find(QStringLiteral("macroDraft")), nullptr);
    ASSERT_EQ(harness.settings->macroBindings().items.size(), 4u);
    EXPECT_EQ(harness.settings->macroBindings().items.back().shortcut, (MacroShortcut{40, MacroModifiers::control}));
    EXPECT_NE(find(QStringLiteral("macroAddRow")), nullptr);

    // Return with no shortcut adds nothing.
    click(find<QAbstractButton>(QStringLiteral("macroAddRow")));
    // Ending the recorder leaves the new draft without a shortcut, so the Return below adds
    // nothing.
    section.recorder().end();
    settle();
    QTest::keyClick(view.get(), Qt::Key_Return);
    settle();
    EXPECT_EQ(harness.settings->macroBindings().items.size(), 4u);
    click(find<QPushButton>(QStringLiteral("draftCancel")));
    EXPECT_EQ(find(QStringLiteral("macroDraft")), nullptr);
}

TEST_F(MacrosSettingsSectionTest, ATypingShortcutShowsTheStripAndUseStoresIt) {
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        // Resets the binding on each pass so every scheme starts from the factory shortcut.
        harness.settings->restoreDefaultMacro(GlobeChordAction::copyLastTranscript);
        showMacros(scheme);
        click(macroRow("factory.copyLastTranscript")->findChild<QAbstractButton*>(QStringLiteral("macroRecorder")));
        // A plain letter with no modifier asks for confirmation before being saved.
        press({xA});
        ASSERT_NE(find(QStringLiteral("typingConfirmation")), nullptr);
        EXPECT_EQ(find(QStringLiteral("typingConfirmation"))->findChild<QLabel*>(QStringLiteral("typingWarning"))->text(),
                  "A on its own is ordinary typing. Once saved, pressing it anywhere on your computer will copy last "
                  "transcription instead of typing.");
        const Screenshot shot =
            screenshotOf(*view, std::string("settings-macros-") + (scheme == ColorScheme::dark ? "dark" : "light"));
        EXPECT_TRUE(shot.inOrder({"macroRows", "typingConfirmation"}));
        EXPECT_TRUE(shot.hasInk("macroRecorder"));
        // "Use" saves the plain key and removes the confirmation strip.
        click(find<QPushButton>(QStringLiteral("typingUse")));
        EXPECT_EQ(harness.settings->macroBindings().items.front().shortcut, (MacroShortcut{0, {}}));
        EXPECT_EQ(find(QStringLiteral("typingConfirmation")), nullptr);
    }
}

TEST_F(MacrosSettingsSectionTest, ARefusedKeyShowsTheMessageLine) {
    showMacros();
    click(find<QAbstractButton>(QStringLiteral("macroAddRow")));
    // The chord is already taken, so the draft stays empty with add disabled and a message names
    // the macro holding it.
    press({105, 55});  // Right Ctrl + V, held by the factory Insert macro
    ASSERT_NE(find(QStringLiteral("macroMessage")), nullptr);
    EXPECT_EQ(find(QStringLiteral("macroMessage"))->accessibleName(),
              "Macro not changed. Right Ctrl + V already runs insert last transcription.");
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("draftAdd"))->isEnabled());

    // A key outside the table keeps the recording on.
    MacrosSettingsSection& section = *find<MacrosSettingsSection>(QStringLiteral("section.Macros"));
    click(find<QAbstractButton>(QStringLiteral("draftRecorder")));
    ASSERT_EQ(section.recorder().target.value(), MacrosSectionModel::Target::draft());
    // A scan code the key table does not know gives the unusable-key message, and recording stays
    // on.
    press({200});
    EXPECT_EQ(find(QStringLiteral("macroMessage"))->findChild<QLabel*>(QStringLiteral("macroMessageText"))->text(),
              "That key cannot be used in a macro. Try a letter, number, or function key.");
    EXPECT_EQ(section.recorder().target.value(), MacrosSectionModel::Target::draft());
}

TEST_F(MacrosSettingsSectionTest, LeavingTheTabMidRecordingEndsIt) {
    MacrosSettingsSection& section = showMacros();
    click(section.findChild<QAbstractButton*>(QStringLiteral("macroAddRow")));
    EXPECT_TRUE(harness.settings->isCapturingMacroShortcut().value());
    // Leaving the tab ends capture, so a global shortcut capture never outlives the page that
    // started it.
    view->selectTab(SettingsTab::general);
    settle();
    EXPECT_FALSE(harness.settings->isCapturingMacroShortcut().value());
}

TEST_F(MacrosSettingsSectionTest, SixtyFourMacrosDisableTheAddRow) {
    // Scans key codes upward, adding a control+option macro for each code the key table accepts,
    // until the maximum count is reached.
    for (std::uint16_t key = 0; harness.settings->macroBindings().items.size() < MacroBindings::maximumCount; ++key) {
        if (MacroPhysicalKey::lookup(key)) {
            harness.settings->addMacro(GlobeChordAction::toggleDictation, {key, MacroModifiers::control | MacroModifiers::option});
        }
    }
    showMacros();
    auto* add = find<QAbstractButton>(QStringLiteral("macroAddRow"));
    // At the maximum the add row is disabled and its tooltip gives the limit.
    EXPECT_FALSE(add->isEnabled());
    EXPECT_EQ(add->toolTip(), "Vellora holds up to 64 macros. Remove one to add another.");
}
