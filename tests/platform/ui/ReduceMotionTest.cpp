/*
 * Checks how ReduceMotion decides whether motion should be reduced. It looks at KDE's
 * AnimationDurationFactor in a kdeglobals file written to a temporary XDG_CONFIG_HOME, Qt's
 * UI_General effect flag, GNOME's enable-animations setting, and an override that tests can set.
 * Each test gets its own QApplication, folder and environment. TearDown re-enables the Qt flag and
 * clears the override, so no test passes its answer to the next. The assertions change one source
 * and call isOn again, showing the answer is not cached.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Environment.hpp"
#include "platform/ui/ReduceMotion.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <QApplication>

#include <gio/gio.h>

#include <cstdlib>
#include <fstream>

using platform::foundation::ScopedEnvironment;
using platform::ui::ReduceMotion;

namespace {

// GNOME's settings come from an in-memory store at their defaults (animations on); KDE's
// file is the test's own.
class ReduceMotionTest : public ::testing::Test {
protected:
    // Set once before any test, so GSettings writes go to an in-memory store that starts from the
    // schema defaults.
    static void SetUpTestSuite() { setenv("GSETTINGS_BACKEND", "memory", 1); }
    void TearDown() override {
        QApplication::setEffectEnabled(Qt::UI_General, true);
        ReduceMotion::setOverride(std::nullopt);
    }
    // Replaces the whole file each time. The temporary stream closes at the end of the statement,
    // so the file is complete before isOn reads it.
    void writeKdeGlobals(const std::string& factor) {
        std::ofstream(folder / "kdeglobals") << "[KDE]\nAnimationDurationFactor=" << factor << "\n";
    }

    int argc = 1;
    char name[16] = "reduce_motion";
    char* argv[2] = {name, nullptr};
    QApplication application{argc, argv};
    testsupport::TemporaryFolder folder;
    // Declared after folder, so the folder exists by the time XDG_CONFIG_HOME points at it.
    ScopedEnvironment config{"XDG_CONFIG_HOME", folder.path().string()};
};

}  // namespace

TEST_F(ReduceMotionTest, KdesZeroFactorOrQtsFlagAskForReducedMotion) {
    QApplication::setEffectEnabled(Qt::UI_General, true);
    EXPECT_FALSE(ReduceMotion::isOn());
    writeKdeGlobals("0");
    EXPECT_TRUE(ReduceMotion::isOn());  // read afresh at each call
    writeKdeGlobals("0.5");
    // A factor of 0.5 slows animations but does not stop them, so it does not count.
    EXPECT_FALSE(ReduceMotion::isOn());
    QApplication::setEffectEnabled(Qt::UI_General, false);
    EXPECT_TRUE(ReduceMotion::isOn());
}

TEST_F(ReduceMotionTest, TestsFixTheAnswer) {
    ReduceMotion::setOverride(true);
    EXPECT_TRUE(ReduceMotion::isOn());
    // With the override set to false, a KDE factor of 0 no longer turns reduced motion on.
    ReduceMotion::setOverride(false);
    writeKdeGlobals("0");
    EXPECT_FALSE(ReduceMotion::isOn());
}

// The GNOME setting is read at each use, also after a first read.
TEST_F(ReduceMotionTest, GnomesAnimationSwitchIsReadAtEachUse) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
    // Skips instead of failing where the schema is missing, since g_settings_new aborts on an
    // unknown schema.
    if (!schema) GTEST_SKIP() << "no GNOME interface schema installed";
    g_settings_schema_unref(schema);
    QApplication::setEffectEnabled(Qt::UI_General, true);
    GSettings* settings = g_settings_new("org.gnome.desktop.interface");
    EXPECT_FALSE(ReduceMotion::isOn());
    g_settings_set_boolean(settings, "enable-animations", FALSE);
    EXPECT_TRUE(ReduceMotion::isOn());
    g_settings_set_boolean(settings, "enable-animations", TRUE);
    EXPECT_FALSE(ReduceMotion::isOn());
    g_object_unref(settings);
}
