/*
 * Tests the autostart entry with the XDG config variables pointed into a temporary folder.
 * Enabling writes a desktop entry into the user's autostart folder. Disabling deletes it, or
 * writes a Hidden override when a system folder holds the entry. isEnabled reads that state back.
 * The helpers read the written file back: keysOf splits key=value lines, and execArguments parses
 * Exec the way a launcher would, so tests compare resulting arguments rather than exact quoting.
 * The last test checks that the running executable's path names this test binary.
 */
#include "platform/foundation/Environment.hpp"
#include "platform/system/AutostartEntry.hpp"
#include "platform/system/RunningExecutable.hpp"

#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using platform::foundation::ScopedEnvironment;
using platform::system::AutostartEntry;
using platform::system::AutostartEntryError;
using platform::system::RunningExecutable;

namespace {

// A file that cannot be opened yields an empty string, so keysOf then finds no keys.
std::string readText(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Splits at the first '=', so a value may itself contain '='. Lines without '=' (group headers,
// blanks, comments) are skipped. A repeated key keeps its last value. Nothing is trimmed, so
// "Hidden = true" gives the key "Hidden ".
std::map<std::string, std::string> keysOf(const fs::path& file) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(readText(file));
    std::string line;
    while (std::getline(lines, line)) {
        if (const auto equals = line.find('='); equals != std::string::npos) {
            keys[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return keys;
}

// The Exec value read back as the desktop entry rules say: string escapes first, then
// arguments split on spaces with double-quoted arguments unescaped, then "%%" as "%".
std::vector<std::string> execArguments(const std::string& value) {
    std::string unescaped;
    // First pass: \s, \n, \t and \r become their characters, and any other escaped character is
    // kept without its backslash, so a doubled backslash becomes one. A lone backslash at the very
    // end is kept as it is.
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            unescaped += value[i];
            continue;
        }
        const char next = value[++i];
        unescaped += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    }
    std::vector<std::string> arguments;
    std::string current;
    bool inQuotes = false;
    bool started = false;
    // Second pass: inside quotes a backslash takes the next character literally. A quote toggles
    // quoting and marks an argument as started, so "" still yields one empty argument. An unquoted
    // space ends the current argument.
    for (std::size_t i = 0; i < unescaped.size(); ++i) {
        const char c = unescaped[i];
        if (inQuotes && c == '\\' && i + 1 < unescaped.size()) {
            current += unescaped[++i];
        } else if (c == '"') {
            inQuotes = !inQuotes;
            started = true;
        } else if (c == ' ' && !inQuotes) {
            if (started) arguments.push_back(current);
            current.clear();
            started = false;
        } else {
            // A reserved character outside quotes fails the test, but parsing goes on so the
            // remaining arguments are still returned.
            EXPECT_TRUE(inQuotes || std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) == std::string_view::npos)
                << "unquoted reserved character in " << value;
            current += c;
            started = true;
        }
    }
    EXPECT_FALSE(inQuotes) << value;
    if (started) arguments.push_back(current);
    // Third pass: every % must be doubled, and "%%" collapses to one, so "/opt/100%%/x" reads back
    // as "/opt/100%/x".
    for (auto& argument : arguments) {
        std::string plain;
        for (std::size_t i = 0; i < argument.size(); ++i) {
            plain += argument[i];
            if (argument[i] == '%') {
                EXPECT_TRUE(i + 1 < argument.size() && argument[i + 1] == '%') << "lone % in " << value;
                ++i;
            }
        }
        argument = plain;
    }
    return arguments;
}

// Members initialise in declaration order, so the folder exists and both variables are set before
// the entry is built and used.
class AutostartEntryTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder folder;
    ScopedEnvironment configHome{"XDG_CONFIG_HOME", (folder / "config").string()};
    // Two system config folders joined by ':'; the system-entry test relies on the entry being
    // found in the second one.
    ScopedEnvironment configDirs{"XDG_CONFIG_DIRS", (folder / "system-a").string() + ":" + (folder / "system-b").string()};
    AutostartEntry entry{"quenly.desktop", "Vellora"};
    fs::path userFile = folder / "config" / "autostart" / "quenly.desktop";
};

}  // namespace

TEST_F(AutostartEntryTest, EnableWritesTheEntryAndDisableRemovesIt) {
    EXPECT_EQ(entry.userFile(), userFile);
    EXPECT_FALSE(entry.isEnabled());

    entry.enable("/usr/bin/quenly");
    EXPECT_TRUE(entry.isEnabled());
    // The exact file content, including key order and the trailing newline.
    EXPECT_EQ(readText(userFile), "[Desktop Entry]\nType=Application\nName=Vellora\nExec=/usr/bin/quenly\n"
                                  "Terminal=false\nX-GNOME-Autostart-enabled=true\n");

    entry.disable();
    EXPECT_FALSE(entry.isEnabled());
    EXPECT_FALSE(fs::exists(userFile));
    // A second disable with no file present must not throw.
    entry.disable();  // nothing left to remove
}

TEST_F(AutostartEntryTest, EntriesThatSwitchThemselvesOffOrCannotBeParsedReadDisabled) {
    // Each case pairs file content with the expected state. Hidden=true or
    // X-GNOME-Autostart-enabled=false switch the entry off, and spaces around '=' are tolerated.
    // Keys in other groups are ignored. An empty file, no group, [Desktop Entry] not being the
    // first group, a line without '=' or an unclosed header all read as disabled.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"[Desktop Entry]\nType=Application\nExec=quenly\n", true},
        {"# comment\n\n[Desktop Entry]\nExec=quenly\nHidden=false\n[Other]\nHidden=true\n", true},
        {"[Desktop Entry]\nExec=quenly\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=quenly\nHidden = true\n", false},
        {"[Desktop Entry]\nExec=quenly\nX-GNOME-Autostart-enabled=false\n", false},
        {"", false},
        {"Exec=quenly\n", false},
        {"[Other]\n[Desktop Entry]\nExec=quenly\n", false},
        {"[Desktop Entry]\njust words\n", false},
        {"[Desktop Entry\nExec=quenly\n", false},
    };
    // Each case overwrites the same file, so no state carries between cases.
    for (const auto& [text, enabled] : cases) {
        SCOPED_TRACE(text);
        folder.write("config/autostart/quenly.desktop", text);
        EXPECT_EQ(entry.isEnabled(), enabled);
    }
    // Enabling replaces whatever broken content the last case left behind.
    entry.enable("/usr/bin/quenly");
    EXPECT_TRUE(entry.isEnabled());
}

TEST_F(AutostartEntryTest, ASystemEntryIsFollowedAndHiddenByAUserEntry) {
    folder.write("system-b/autostart/quenly.desktop", "[Desktop Entry]\nType=Application\nExec=/usr/bin/quenly\n");
    EXPECT_TRUE(entry.isEnabled());

    // The system file cannot be removed, so disabling writes a user entry with Hidden=true that
    // shadows it.
    entry.disable();
    EXPECT_FALSE(entry.isEnabled());
    EXPECT_EQ(keysOf(userFile)["Hidden"], "true");
    EXPECT_TRUE(fs::exists(folder / "system-b/autostart/quenly.desktop"));

    // Enabling rewrites the user entry without the override, so the entry reads enabled again.
    entry.enable("/usr/bin/quenly");
    EXPECT_TRUE(entry.isEnabled());
}

TEST_F(AutostartEntryTest, ExecQuotesPathsAsTheDesktopEntryRulesRequire) {
    // Spaces, percent signs, quotes, dollar signs, backslashes, shell characters and non-ASCII
    // letters must each come back through execArguments as exactly one unchanged argument.
    const std::vector<std::string> paths = {
        "/usr/bin/quenly",
        "/opt/My Apps/quenly",
        "/opt/100%/quenly",
        "/opt/say \"hi\"/quenly",
        "/opt/$HOME/quenly",
        "/opt/back\\slash/quenly",
        "/opt/it's (new)/a`b`;c&d|e*f?g#h~i<j>k",
        "/opt/ünïcödé/quenly",
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        entry.enable(path);
        EXPECT_EQ(execArguments(keysOf(userFile)["Exec"]), std::vector<std::string>{path});
    }
    EXPECT_EQ(AutostartEntry::execValue("/opt/back\\slash \"x\""), R"("/opt/back\\\\slash \\"x\\"")");
}

TEST_F(AutostartEntryTest, PathsThatAnEntryCannotNameAreRefused) {
    // Each of these paths must make enable throw.
    const std::vector<std::string> paths = {"/opt/a\nb", "/opt/a\tb", "/opt/a\x01", "/opt/\x7f",
                                            "/opt/\xff", "/opt/\xc3", "/opt/\xed\xa0\x80"};
    for (const auto& path : paths) {
        EXPECT_THROW(entry.enable(path), AutostartEntryError) << path;
    }
    // A refused path leaves no file, so the check happens before anything is written.
    EXPECT_FALSE(fs::exists(userFile));
}

TEST_F(AutostartEntryTest, AnEntryThatCannotBeWrittenReportsWhy) {
    // A plain file where the autostart folder belongs makes the write fail.
    folder.write("config/autostart", "a file where the folder should be");
    try {
        entry.enable("/usr/bin/quenly");
        FAIL() << "no error";
    } catch (const AutostartEntryError& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("The startup entry could not be written")) << error.what();
    }
}

TEST(RunningExecutableTest, NamesThisTestProgram) {
    const auto path = RunningExecutable::path();
    ASSERT_TRUE(path.has_value());
    // Depends on the build naming this test binary platform_system_tests.
    EXPECT_EQ(path->filename(), "platform_system_tests");
}
