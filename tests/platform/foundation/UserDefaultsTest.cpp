#include "platform/foundation/Environment.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/log/SystemLog.hpp"

#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace platform::foundation;
using nlohmann::json;

namespace {

json readJson(const fs::path& file) {
    std::ifstream in(file);
    return json::parse(in);
}

unsigned modeOf(const fs::path& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

std::vector<fs::path> setAsideFiles(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("settings.json.unreadable-")) found.push_back(entry.path());
    }
    return found;
}

// Collects the system log lines of the test instead of sending them to syslog.
class CapturedLog {
public:
    CapturedLog() {
        platform::log::SystemLog::setCapture([this](const platform::log::LogEntry& entry) {
            std::lock_guard lock(mutex_);
            lines_.push_back(entry.message);
        });
    }
    ~CapturedLog() { platform::log::SystemLog::setCapture({}); }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return lines_.size();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class UserDefaultsTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder folder;
    fs::path file = folder / "Quenly" / "settings.json";
};

const std::string binaryBytes = std::string("a\0b\xff\xfe\x80\n", 7);

}  // namespace

TEST_F(UserDefaultsTest, EachTypeRoundTripsThroughTheFile) {
    struct Case {
        const char* name;
        std::function<void(UserDefaults&)> set;
        std::function<void(const UserDefaults&)> check;
    };
    const std::vector<Case> cases = {
        {"string", [](auto& d) { d.setString("k", "héllo \"world\""); },
         [](const auto& d) { EXPECT_EQ(d.string("k"), "héllo \"world\""); }},
        {"empty string", [](auto& d) { d.setString("k", ""); }, [](const auto& d) { EXPECT_EQ(d.string("k"), ""); }},
        {"number", [](auto& d) { d.setDouble("k", 0.45); }, [](const auto& d) { EXPECT_EQ(d.doubleValue("k"), 0.45); }},
        {"negative number", [](auto& d) { d.setDouble("k", -1e300); },
         [](const auto& d) { EXPECT_EQ(d.doubleValue("k"), -1e300); }},
        {"true", [](auto& d) { d.setBool("k", true); }, [](const auto& d) { EXPECT_EQ(d.boolValue("k"), true); }},
        {"false", [](auto& d) { d.setBool("k", false); }, [](const auto& d) { EXPECT_EQ(d.boolValue("k"), false); }},
        {"data with NUL and non-UTF-8 bytes", [](auto& d) { d.setData("k", binaryBytes); },
         [](const auto& d) { EXPECT_EQ(d.data("k"), binaryBytes); }},
        {"data of each padding length",
         [](auto& d) {
             d.setData("k", "");
             d.setData("k1", "a");
             d.setData("k2", "ab");
             d.setData("k3", "abc");
         },
         [](const auto& d) {
             EXPECT_EQ(d.data("k"), "");
             EXPECT_EQ(d.data("k1"), "a");
             EXPECT_EQ(d.data("k2"), "ab");
             EXPECT_EQ(d.data("k3"), "abc");
         }},
        {"key retyped",
         [](auto& d) {
             d.setDouble("k", 3);
             d.setString("k", "three");
         },
         [](const auto& d) {
             EXPECT_EQ(d.string("k"), "three");
             EXPECT_EQ(d.doubleValue("k"), std::nullopt);
         }},
        {"removed",
         [](auto& d) {
             d.setBool("k", true);
             d.remove("k");
         },
         [](const auto& d) { EXPECT_FALSE(d.object("k")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder / "Quenly");
        {
            UserDefaults defaults(file);
            c.set(defaults);
            c.check(defaults);
        }
        UserDefaults reopened(file);
        c.check(reopened);
    }
}

TEST_F(UserDefaultsTest, ValuesOfAnotherTypeReadAsAbsent) {
    folder.write("Quenly/settings.json", R"({
        "text": "abc", "zero": 0, "integer": 2, "fraction": -0.5,
        "yes": "YES", "true": "True", "one": "1", "no": "no", "false": false,
        "list": [1], "object": {"a": 1}, "null": null,
        "data": {"$data": "AAE="}, "badData": {"$data": "A==="}, "dataPlus": {"$data": "AAE=", "x": 1}
    })");
    const UserDefaults d(file);
    struct Case {
        const char* key;
        std::optional<std::string> string;
        std::optional<double> number;
        std::optional<bool> boolean;
        std::optional<std::string> data;
    };
    const std::vector<Case> cases = {
        {"text", "abc", {}, {}, {}},
        {"zero", {}, 0.0, false, {}},
        {"integer", {}, 2.0, true, {}},
        {"fraction", {}, -0.5, true, {}},
        {"yes", "YES", {}, true, {}},
        {"true", "True", {}, true, {}},
        {"one", "1", {}, true, {}},
        {"no", "no", {}, {}, {}},
        {"false", {}, {}, false, {}},
        {"list", {}, {}, {}, {}},
        {"object", {}, {}, {}, {}},
        {"null", {}, {}, {}, {}},
        {"data", {}, {}, {}, std::string("\0\x01", 2)},
        {"badData", {}, {}, {}, {}},
        {"dataPlus", {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_TRUE(d.object(c.key));
        EXPECT_EQ(d.string(c.key), c.string);
        EXPECT_EQ(d.doubleValue(c.key), c.number);
        EXPECT_EQ(d.boolValue(c.key), c.boolean);
        EXPECT_EQ(d.data(c.key), c.data);
    }
    EXPECT_FALSE(d.object("missing"));
    EXPECT_EQ(d.boolValue("missing"), std::nullopt);
}

TEST_F(UserDefaultsTest, ValuesOfUnknownShapeSurviveAWrite) {
    folder.write("Quenly/settings.json", R"({"list": [1, "a", {"b": null}], "odd": {"$data": "!!"}, "n": 3})");
    UserDefaults d(file);
    d.setBool("flag", true);
    const auto written = readJson(file);
    EXPECT_EQ(written["list"], json::parse(R"([1, "a", {"b": null}])"));
    EXPECT_EQ(written["odd"], json::parse(R"({"$data": "!!"})"));
    EXPECT_TRUE(written["n"].is_number_integer());
    EXPECT_EQ(written["flag"], true);
}

TEST_F(UserDefaultsTest, RefusedValuesChangeNothing) {
    UserDefaults d(file);
    d.setDouble("k", 1);
    for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW(d.setDouble("k", bad), std::invalid_argument);
    }
    EXPECT_THROW(d.setString("k", "\xff"), std::invalid_argument);
    EXPECT_THROW(d.setBool("\xc3", true), std::invalid_argument);
    EXPECT_EQ(d.doubleValue("k"), 1.0);
    EXPECT_EQ(readJson(file), json::parse(R"({"k": 1.0})"));
}

TEST_F(UserDefaultsTest, WritesAPrivateFolderAndFileAndNothingAtCreation) {
    { UserDefaults untouched(file); }
    EXPECT_FALSE(fs::exists(folder / "Quenly"));
    UserDefaults d(file);
    d.setString("k", "v");
    EXPECT_EQ(modeOf(folder / "Quenly"), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST_F(UserDefaultsTest, EightThreadsLeaveEveryLastValueInTheFile) {
    UserDefaults d(file);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&d, t] {
            for (int i = 0; i < 40; ++i) d.setDouble("thread" + std::to_string(t), i);
        });
    }
    for (auto& thread : threads) thread.join();
    const auto written = readJson(file);
    for (int t = 0; t < 8; ++t) EXPECT_EQ(written["thread" + std::to_string(t)], 39) << t;
}

TEST_F(UserDefaultsTest, AnUnreadableFileIsSetAsideBeforeTheFirstWrite) {
    const std::string tooDeep = "{\"k\": " + std::string(5000, '[') + std::string(5000, ']') + "}";
    for (const std::string& content : {std::string("not json"), std::string("[1, 2]"), std::string(),
                                       std::string("\"text\""), tooDeep}) {
        SCOPED_TRACE(content.substr(0, 40));
        fs::remove_all(folder / "Quenly");
        folder.write("Quenly/settings.json", content);
        UserDefaults d(file);
        EXPECT_FALSE(d.object("k"));
        EXPECT_TRUE(setAsideFiles(folder / "Quenly").empty());
        d.setString("k", "v");
        const auto aside = setAsideFiles(folder / "Quenly");
        ASSERT_EQ(aside.size(), 1u);
        std::ifstream in(aside[0]);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
        EXPECT_EQ(readJson(file), json::parse(R"({"k": "v"})"));
    }
}

TEST_F(UserDefaultsTest, NestingAsDeepAsAnySettingUsesIsRead) {
    folder.write("Quenly/settings.json", "{\"deep\": " + std::string(63, '[') + std::string(63, ']') +
                                             ", \"text\": \"[[[[{{\\\"\"}");
    UserDefaults d(file);
    EXPECT_EQ(d.string("text"), "[[[[{{\"");
    d.setBool("k", true);
    EXPECT_TRUE(setAsideFiles(folder / "Quenly").empty());
}

TEST_F(UserDefaultsTest, AFailedWriteKeepsTheValueAndIsRetriedAtTheNextChange) {
    CapturedLog log;
    folder.write("blocker", "a file where the folder should be");
    const fs::path blocked = folder / "blocker" / "settings.json";
    UserDefaults d(blocked);
    d.setString("first", "1");
    d.setString("second", "2");
    EXPECT_EQ(d.string("first"), "1");
    EXPECT_EQ(log.count(), 1u);

    fs::remove(folder / "blocker");
    d.setString("third", "3");
    EXPECT_EQ(readJson(blocked), json::parse(R"({"first": "1", "second": "2", "third": "3"})"));
}

TEST_F(UserDefaultsTest, WithoutAFileValuesLiveInMemory) {
    UserDefaults d;
    d.setData("k", binaryBytes);
    EXPECT_EQ(d.data("k"), binaryBytes);
    EXPECT_EQ(d.file(), std::nullopt);
}

TEST_F(UserDefaultsTest, StandardFileIsInTheConfigFolder) {
    ScopedEnvironment config("XDG_CONFIG_HOME", folder.path().string());
    EXPECT_EQ(UserDefaults::standardFile(), folder / "Quenly" / "settings.json");
    ScopedEnvironment home("HOME", "/home/someone");
    ScopedEnvironment unset("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(UserDefaults::standardFile(), fs::path("/home/someone/.config/Quenly/settings.json"));
}
