/*
 * Tests that ProgramLauncher starts programs found on PATH, passing arguments directly with no
 * shell, and that SystemSettings maps a pane name onto whichever settings tool is installed.
 * FakeTools puts shell scripts into a temporary bin folder that becomes the whole PATH. Each
 * script records its arguments, and the test polls for that record because the started program
 * runs on its own.
 */
#include "platform/foundation/Environment.hpp"
#include "platform/system/ProgramLauncher.hpp"
#include "platform/system/SystemSettings.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using platform::foundation::ScopedEnvironment;
using platform::system::ProgramLauncher;
using platform::system::SystemSettings;

namespace {

// A folder for $PATH whose tools write their arguments, one per line, to a file named after them.
class FakeTools {
public:
    void add(const std::string& name) {
        const auto record = folder / (name + ".args");
        // printf '%s\n' writes one argument per line. Writing to .tmp and then renaming means the
        // reader never sees a half-written record.
        const auto script = folder.write("bin/" + name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() +
                                                            ".tmp' && mv '" + record.string() + ".tmp' '" +
                                                            record.string() + "'\n");
        // Owner-only execute permission is enough for the launcher to run the script.
        chmod(script.c_str(), 0700);
    }
    // The arguments the tool was started with, once it has run.
    std::optional<std::string> arguments(const std::string& name) const {
        const auto record = folder / (name + ".args");
        // Polls up to 500 × 10 ms, about five seconds, and gives nullopt if the tool never ran.
        for (int attempt = 0; attempt < 500; ++attempt) {
            if (std::filesystem::exists(record)) {
                std::stringstream text;
                text << std::ifstream(record).rdbuf();
                return text.str();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }
    std::string path() const { return (folder / "bin").string(); }

    testsupport::TemporaryFolder folder;
};

}  // namespace

TEST(ProgramLauncherTest, ArgumentsReachTheProgramUnchangedWithoutAShell) {
    FakeTools tools;
    tools.add("tool");
    const ScopedEnvironment path("PATH", tools.path());
    // Passed through a shell, "; touch x" would create x; here both strings must arrive as plain
    // arguments.
    ASSERT_TRUE(ProgramLauncher::start({"tool", "; touch x", "$(id)"}));
    EXPECT_EQ(tools.arguments("tool"), "; touch x\n$(id)\n");
    EXPECT_FALSE(std::filesystem::exists(tools.folder / "x"));
    // A missing program and an empty argument list both fail, and find does not resolve a relative
    // path with "..".
    EXPECT_FALSE(ProgramLauncher::start({"missing-tool"}));
    EXPECT_FALSE(ProgramLauncher::start({}));
    EXPECT_FALSE(ProgramLauncher::find("../bin/tool"));
}

TEST(ProgramLauncherTest, MicrophoneSettingsOpenTheFirstInstalledSoundTool) {
    FakeTools tools;
    const ScopedEnvironment path("PATH", tools.path());
    // PATH holds only the empty bin folder, so no tool is found.
    EXPECT_FALSE(SystemSettings::openPane("Privacy_Microphone")) << "no settings tool: nothing started";

    tools.add("pavucontrol");
    tools.add("systemsettings");
    EXPECT_TRUE(SystemSettings::openPane("Privacy_Microphone"));
    // With both of the first two tools present, the second one added is chosen.
    EXPECT_EQ(tools.arguments("systemsettings"), "kcm_pulseaudio\n");

    // The third tool outranks both earlier ones once present.
    tools.add("gnome-control-center");
    EXPECT_TRUE(SystemSettings::openPane("Privacy_Microphone"));
    EXPECT_EQ(tools.arguments("gnome-control-center"), "sound\n");

    // An unknown pane and a pane name with extra shell text are both refused.
    EXPECT_FALSE(SystemSettings::openPane("Privacy_Accessibility"));
    EXPECT_FALSE(SystemSettings::openPane("Privacy_Microphone; touch x"));
}
