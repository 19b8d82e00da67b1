// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "tests/support/ClosedPort.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ParakeetModelSet.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using testsupport::ChildProcess;
using testsupport::closedPort;
using testsupport::eventually;
using namespace std::chrono_literals;

namespace {

constexpr unsigned rightControl = 105;  // X key code of Right Ctrl, which serves as the Globe key

// Reads the whole file; a file that cannot be opened yields an empty string.
std::string read(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::stringstream bytes;
    bytes << stream.rdbuf();
    return bytes.str();
}

nlohmann::json jsonOf(const std::filesystem::path& file) {
    // Parsing without exceptions gives a discarded value for a missing or half-written file, so
    // polling callers can test is_array or is_object without throwing.
    return nlohmann::json::parse(read(file), nullptr, false);
}

// Audio files the application left in TMPDIR, named quenly-*.caf.
std::vector<std::filesystem::path> recordingsIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with("quenly-") && name.ends_with(".caf")) found.push_back(entry.path());
    }
    return found;
}

std::string clipboardText() {
    // Reads the clipboard selection through xclip, waiting up to 5 s for it to exit.
    ChildProcess xclip({"xclip", "-o", "-selection", "clipboard"});
    xclip.waitForExit(5s);
    return xclip.output();
}

// The Right Ctrl key, pressed through XTest as the user would.
class TriggerKey {
public:
    // XOpenDisplay uses DISPLAY and returns null when there is no server. A null pointer never
    // reaches XCloseDisplay.
    TriggerKey() : display_(XOpenDisplay(nullptr), &XCloseDisplay) {}
    bool isOpen() const { return display_ != nullptr; }
    void press() { send(true); }
    void release() { send(false); }

private:
    void send(bool down) {
        XTestFakeKeyEvent(display_.get(), rightControl, down ? True : False, CurrentTime);
        // Flushes the fake event to the server before the caller sleeps or presses again, so the
        // timing the test intends is kept.
        XSync(display_.get(), False);
    }
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display_;
};

// One dictation as a new user makes it: a fresh home with no settings (unless the row sets
// the activation mode), the scripted speech model already in place, a registry that cannot
// be reached, the test server's sine source as the microphone, and a window of another
// client to type into.
class DictationEndToEndTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // Every per-user location points into the temporary folder, so the application starts as a
        // new user.
        for (const char* name : {"home", "tmp"}) std::filesystem::create_directories(folder / name);
        environment.set("HOME", (folder / "home").string());
        environment.set("XDG_DATA_HOME", (folder / "data").string());
        environment.set("XDG_CONFIG_HOME", (folder / "config").string());
        environment.set("XDG_CACHE_HOME", (folder / "cache").string());
        environment.set("TMPDIR", (folder / "tmp").string());
        // A port with nothing listening, so no registry can be reached.
        environment.set("REGISTRY_URL", "http://127.0.0.1:" + std::to_string(closedPort()));
        environment.set("QT_QPA_PLATFORM", std::nullopt);

        // A joint that says "hello world" whatever it hears.
        const auto joint = testsupport::parakeetTableJoint({{3, {100, 1, 0.9f, {}}}, {6, {101, 1, 0.9f, {}}}});
        // Writes the scripted v3 model set into the default models directory, so the application
        // finds it already in place.
        testsupport::scriptedParakeetSet(tessaro::AsrModelVersion::v3, joint, {{100, "\u2581hello"}, {101, "\u2581world"}})
            .writeTo(tessaro::MLModelConfigurationUtils::defaultModelsDirectory(
                tessaro::repository(tessaro::AsrModelVersion::v3)));
    }

    std::unique_ptr<ChildProcess> client(std::vector<std::string> arguments) {
        // The test client takes the role as its first argument, so arguments[1] names the role in
        // failure messages.
        arguments.insert(arguments.begin(), testsupport::x11TestClientPath());
        auto started = std::make_unique<ChildProcess>(arguments);
        // EXPECT rather than ASSERT: the process is returned even if "ready" never arrives.
        EXPECT_TRUE(started->waitForLine("ready", 10s)) << arguments[1];
        return started;
    }

    testsupport::ProcessEnvironment environment;  // the rows share a process
    testsupport::TemporaryFolder folder;
};

}  // namespace

TEST_P(DictationEndToEndTest, TheTriggerKeyTypesTheTranscriptIntoTheFocusedWindow) {
    const bool holdToTalk = GetParam();
    // Hold-to-talk rows store the mode before launch. Press-to-toggle rows leave the settings file
    // absent.
    if (holdToTalk) {
        platform::foundation::UserDefaults(folder / "config" / "Quenly" / "settings.json")
            .setString("dictationActivationMode", "holdToTalk");
    }
    TriggerKey key;
    ASSERT_TRUE(key.isOpen()) << "no display: run the tests through scripts/with-test-servers";
    const auto windowManager = client({"wm"});
    // The owner puts "before" on the clipboard, which must be restored after the paste (checked at
    // the end).
    const auto owner = client({"owner", "--text", "before"});

    ChildProcess application({QUENLY_SCRIPTED_SPEECH_PROGRAM}, std::nullopt, true);
    ASSERT_TRUE(application.waitForLine("phase ready", 90s)) << application.output();
    // Started after the application reports ready, so this client is the window that takes focus.
    const auto target = client({"target", "--class", "notes,Notes"});
    ASSERT_TRUE(target->waitForLine("focus in", 10s));

    // Hold-to-talk holds the key for 1.5 s of audio. Toggle taps once to start and once more 1.5 s
    // later to stop.
    if (holdToTalk) {
        key.press();
        std::this_thread::sleep_for(1500ms);
        key.release();
    } else {
        key.press();
        key.release();
        std::this_thread::sleep_for(1500ms);
        key.press();
        key.release();
    }

    const auto pasted = target->waitForLine("clipboard", 60s);
    ASSERT_TRUE(pasted) << application.output();
    // The target prints what was pasted after a "clipboard " prefix.
    EXPECT_EQ(*pasted, "clipboard hello world");

    const auto data = folder / "data" / "Quenly";
    // The history is written after the paste, so it is polled until the file parses as an array.
    ASSERT_TRUE(eventually([&] { return jsonOf(data / "history.json").is_array(); }, 10s));
    const auto history = jsonOf(data / "history.json");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["text"], "hello world");
    EXPECT_EQ(history[0]["wordCount"], 2);
    EXPECT_EQ(history[0]["tokenCountSource"], "parakeet");

    ASSERT_TRUE(eventually([&] { return jsonOf(data / "word-usage.json").is_object(); }, 10s));
    const auto ledger = jsonOf(data / "word-usage.json");
    EXPECT_EQ(ledger["lifetimeTranscriptCount"], 1);
    EXPECT_EQ(ledger["lifetimeWordTotal"], 2);

    // The temporary recording must be deleted once the dictation is done.
    EXPECT_TRUE(eventually([&] { return recordingsIn(folder / "tmp").empty(); }, 10s));
    EXPECT_TRUE(eventually([] { return clipboardText() == "before"; }, 10s)) << clipboardText();

    ::kill(application.pid(), SIGTERM);
    // SIGTERM must lead to a clean exit with status 0 within 20 s.
    EXPECT_EQ(application.waitForExit(20s), 0) << application.output();
}

INSTANTIATE_TEST_SUITE_P(Modes, DictationEndToEndTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Names each row by its activation mode.
                             return info.param ? "HoldToTalk" : "PressToToggle";
                         });
