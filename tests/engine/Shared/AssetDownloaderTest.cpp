/*
 * Checks AssetDownloader::ensure and fetchData against a loopback hub. It covers reusing an
 * existing destination, downloads in data mode (a writer receives the bytes) and file mode (a
 * mover receives a temporary file), acceptance of 2xx statuses only, refusal of file URLs, removal
 * of temporary files, and refusal in offline mode. The fixture points TMPDIR at a folder inside
 * its own temporary folder and clears XDG_RUNTIME_DIR, so leftover temporary files can be counted
 * there. LogCapture collects what the test logger writes.
 */
#include "engine/Shared/AssetDownloader.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "platform/foundation/Environment.hpp"
#include "tests/engine/Shared/Download/LogCapture.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using platform::foundation::ScopedEnvironment;
using platform::net::Url;
using tessaro::AssetDownloader;
using testsupport::HubAnswer;

namespace {

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Builds a hub answer with the given status. The body defaults to the bytes that successful
// downloads are expected to contain.
HubAnswer status(int code, std::string body = "asset bytes") {
    HubAnswer answer;
    answer.status = code;
    answer.body = std::move(body);
    return answer;
}

class AssetDownloaderTest : public ::testing::Test {
protected:
    // This uses temporary before the body runs. It works because temporary is declared before
    // tmpdir_, and members are built in declaration order.
    AssetDownloaderTest()
        : tmpdir_("TMPDIR", (temporary / "tmp").string()), runtime_("XDG_RUNTIME_DIR", std::nullopt) {
        fs::create_directories(temporary / "tmp");
        // Every test starts with "/lexicon.bin" served with status 200.
        hub.serve("/lexicon.bin", status(200));
    }

    Url url(const std::string& path = "/lexicon.bin") const { return *Url::parse(hub.baseUrl() + path); }
    fs::path destination() const { return temporary / "assets" / "en" / "lexicon.bin"; }

    AssetDownloader::Descriptor descriptor(AssetDownloader::TransferMode mode, bool skipIfExists = true,
                                           const std::string& path = "/lexicon.bin") const {
        // The fields are: the display name used in log and error text, the remote URL, the
        // destination path, whether an existing file is kept, and the transfer mode.
        return {"English lexicon", url(path), destination(), skipIfExists, std::move(mode)};
    }
    static AssetDownloader::TransferMode dataMode() {
        return AssetDownloader::TransferMode::data(&AssetDownloader::defaultDataWriter);
    }
    static AssetDownloader::TransferMode fileMode() {
        return AssetDownloader::TransferMode::file(&AssetDownloader::defaultFileMover);
    }
    fs::path ensure(const AssetDownloader::Descriptor& wanted) {
        return AssetDownloader::ensure(wanted, platform::net::SessionConfiguration{}, logger);
    }
    std::size_t temporaryFiles() const {
        // Counts the entries left in the redirected TMPDIR. Zero means every download cleaned up
        // its temporary file.
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(temporary / "tmp"), fs::directory_iterator()));
    }

    const testsupport::TemporaryFolder temporary;
    testsupport::LoopbackHub hub;
    LogCapture log;
    const tessaro::AppLogger logger{"AssetTest"};

private:
    ScopedEnvironment tmpdir_, runtime_;
};

}  // namespace

TEST_F(AssetDownloaderTest, AnExistingDestinationIsUsedAsItIs) {
    temporary.write("assets/en/lexicon.bin", "old");
    // Because skipIfExists is set and the file exists, no request is made, nothing is logged and
    // the old content stays.
    EXPECT_EQ(ensure(descriptor(dataMode())), destination());
    EXPECT_EQ(read(destination()), "old");
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(AssetDownloaderTest, DownloadsInBothModesIntoANewFolder) {
    for (const bool fileTransfer : {false, true}) {
        SCOPED_TRACE(fileTransfer ? "file" : "data");
        // Removing the assets tree means each pass must create the missing parent folders itself.
        fs::remove_all(temporary / "assets");
        EXPECT_EQ(ensure(descriptor(fileTransfer ? fileMode() : dataMode())), destination());
        EXPECT_EQ(read(destination()), "asset bytes");
        EXPECT_EQ(temporaryFiles(), 0u);
    }
    // Each download logs one "Downloading" line and one "Cached ... at" line, so two passes give
    // four lines.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Downloading English lexicon\u2026", "Cached English lexicon at " + destination().string(),
                               "Downloading English lexicon\u2026", "Cached English lexicon at " + destination().string(),
                           }));
}

TEST_F(AssetDownloaderTest, AnExistingDestinationIsReplacedWhenNotSkipped) {
    temporary.write("assets/en/lexicon.bin", "old");
    // With skipIfExists false, both modes overwrite the existing "old" file.
    ensure(descriptor(fileMode(), false));
    EXPECT_EQ(read(destination()), "asset bytes");
    temporary.write("assets/en/lexicon.bin", "old");
    ensure(descriptor(dataMode(), false));
    EXPECT_EQ(read(destination()), "asset bytes");
}

TEST_F(AssetDownloaderTest, OnlyTwoHundredsAreAccepted) {
    struct Case {
        int status;
        bool accepted;
    };
    // 299 is the last accepted status and 300 is the first refused one.
    for (const Case c : {Case{200, true}, Case{299, true}, Case{300, false}, Case{404, false}, Case{500, false}}) {
        SCOPED_TRACE(c.status);
        hub.serve("/answer", status(c.status));
        fs::remove_all(temporary / "assets");
        int written = 0;
        // The counting writer shows that a refused response never reaches the writer.
        const auto counting = AssetDownloader::TransferMode::data([&](std::string_view, const fs::path&) { ++written; });
        if (c.accepted) {
            ensure(descriptor(counting, true, "/answer"));
            EXPECT_EQ(written, 1);
            // fetchData returns the body as a value and applies the same status rule.
            EXPECT_EQ(AssetDownloader::fetchData(url("/answer"), "answer", {}, logger), "asset bytes");
            continue;
        }
        try {
            ensure(descriptor(counting, true, "/answer"));
            ADD_FAILURE() << "no error";
        } catch (const AssetDownloader::Error& error) {
            EXPECT_EQ(error.statusCode(), c.status);
            EXPECT_EQ(std::string(error.what()),
                      "Unexpected response (status " + std::to_string(c.status) + ") while downloading English lexicon");
        }
        EXPECT_EQ(written, 0);
        EXPECT_THROW(AssetDownloader::fetchData(url("/answer"), "answer", {}, logger), AssetDownloader::Error);
    }
}

TEST_F(AssetDownloaderTest, AFileUrlIsNeverRead) {
    const auto secret = temporary.write("secret.txt", "private");
    // A file URL is refused as if it were a response with status -1. Nothing is copied to the
    // destination.
    const AssetDownloader::Descriptor local{"local file", *Url::parse("file://" + secret.string()), destination(), false,
                                            fileMode()};
    try {
        ensure(local);
        FAIL() << "no error";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.statusCode(), -1);
        EXPECT_EQ(std::string(error.what()), "Unexpected response (status -1) while downloading local file");
    }
    EXPECT_FALSE(fs::exists(destination()));
    EXPECT_THROW(AssetDownloader::fetchData(local.remoteURL, "local file", {}, logger), AssetDownloader::Error);
}

TEST_F(AssetDownloaderTest, TheTemporaryFileIsPrivateAndNeverLeftBehind) {
    unsigned mode = 0;
    // This mover only records the temporary file's permission bits and leaves the file where it
    // is, so the downloader must remove it afterwards.
    const auto inspecting = AssetDownloader::TransferMode::file([&](const fs::path& file, const fs::path&) {
        struct stat info {};
        ::stat(file.c_str(), &info);
        mode = info.st_mode & 0777;
    });
    ensure(descriptor(inspecting, false));
    EXPECT_EQ(mode, 0600u);
    EXPECT_EQ(temporaryFiles(), 0u);  // the mover did not take it

    // An exception from the mover propagates unchanged, and the temporary file is still removed.
    const auto failing = AssetDownloader::TransferMode::file(
        [](const fs::path&, const fs::path&) { throw std::runtime_error("disk full"); });
    EXPECT_THROW(ensure(descriptor(failing, false)), std::runtime_error);
    EXPECT_EQ(temporaryFiles(), 0u);

    hub.serve("/missing", status(404));
    EXPECT_THROW(ensure(descriptor(fileMode(), false, "/missing")), AssetDownloader::Error);
    EXPECT_EQ(temporaryFiles(), 0u);
}

TEST_F(AssetDownloaderTest, TheDefaultMoverCopiesAcrossFileSystems) {
    // /dev/shm is used as a second file system, so the move from there to the destination crosses
    // devices.
    ASSERT_TRUE(fs::is_directory("/dev/shm")) << "a second file system is needed for this test";
    const testsupport::TemporaryFolder unused;  // keeps names unique
    const fs::path other = fs::path("/dev/shm") / unused.path().filename();
    fs::create_directories(other);
    const fs::path source = other / "download.tmp";
    std::ofstream(source) << "moved bytes";
    temporary.write("assets/en/lexicon.bin", "old");
    // The destination already holds "old", so the mover must replace an existing file.
    AssetDownloader::defaultFileMover(source, destination());
    EXPECT_EQ(read(destination()), "moved bytes");
    fs::remove_all(other);
}

// Offline mode is the hub client's switch; it reaches these direct fetches too.
TEST_F(AssetDownloaderTest, OfflineModeRefusesEveryRequestButKeepsWhatIsThere) {
    // Returns true only when a DownloadError of kind networkDisabled is thrown. Any other result
    // counts as not refused.
    const auto refused = [](const auto& action) {
        try {
            action();
        } catch (const tessaro::DownloadError& error) {
            return error.kind() == tessaro::DownloadError::Kind::networkDisabled;
        }
        return false;
    };
    tessaro::HFClient::setOfflineMode(true);
    EXPECT_TRUE(refused([&] { ensure(descriptor(dataMode())); }));
    EXPECT_TRUE(refused([&] { ensure(descriptor(fileMode())); }));
    EXPECT_TRUE(refused([&] { AssetDownloader::fetchData(url(), "English lexicon", {}, logger); }));
    EXPECT_FALSE(fs::exists(destination()));
    temporary.write("assets/en/lexicon.bin", "old");
    // An existing destination is still returned offline, because no request is needed. With
    // skipIfExists false, the same file is refused.
    EXPECT_EQ(ensure(descriptor(dataMode())), destination());
    EXPECT_TRUE(refused([&] { ensure(descriptor(dataMode(), false)); }));
    // Offline mode is process-wide, so it is switched back before the last checks to keep it from
    // affecting later tests.
    tessaro::HFClient::setOfflineMode(false);
    EXPECT_EQ(read(destination()), "old");
    EXPECT_TRUE(hub.requests().empty());
}
