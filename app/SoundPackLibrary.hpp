#pragma once

#include "app/SoundPackLookup.hpp"
#include "platform/net/SessionConfiguration.hpp"
#include "platform/runtime/Published.hpp"
#include "platform/runtime/Task.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {
class UserDefaults;
}
namespace platform::net {
class StreamTask;
class Url;
}  // namespace platform::net

namespace quenly {

// The sound packs the user can see: those installed in the packs folder and
// those of the remote catalog, with each pack's install state. Downloads a
// pack's files one after another into a staging folder, verifies each against
// its digest and moves the folder into place in one step. Main thread only;
// failures become published states, never exceptions.
class SoundPackLibrary final : public SoundPackLookup, public std::enable_shared_from_this<SoundPackLibrary> {
public:
    struct CatalogState {
        enum class Kind { loading, loaded, failed };

        Kind kind = Kind::loading;
        std::string message;  // only for failed

        static CatalogState loading() { return {}; }
        static CatalogState loaded() { return {Kind::loaded, {}}; }
        static CatalogState failed(std::string message) { return {Kind::failed, std::move(message)}; }
        bool operator==(const CatalogState&) const = default;
    };

    struct InstallState {
        enum class Kind { notInstalled, downloading, installed, failed };

        Kind kind = Kind::notInstalled;
        double fraction = 0;  // only for downloading; may pass 1
        std::string message;  // only for failed

        static InstallState notInstalled() { return {}; }
        static InstallState downloading(double fraction) { return {Kind::downloading, fraction, {}}; }
        static InstallState installed() { return {Kind::installed, 0, {}}; }
        static InstallState failed(std::string message) { return {Kind::failed, 0, std::move(message)}; }
        bool operator==(const InstallState&) const = default;
    };

    // A track whose file did not match its digest.
    class PackError : public std::runtime_error {
    public:
        static PackError checksumMismatch(const std::string& title) { return PackError(title); }

    private:
        explicit PackError(const std::string& title)
            : std::runtime_error(title + " did not match its checksum, so the pack was not installed.") {}
    };

    struct Services {
        platform::runtime::MainExecutor& main;
        // Runs the catalog request.
        platform::runtime::ThreadPool& workers;
        // Where "soundPackBaseURL" may name another source.
        std::shared_ptr<platform::foundation::UserDefaults> defaults;
        // None: the model hub's session (its proxies).
        std::optional<platform::net::SessionConfiguration> session = std::nullopt;
    };

    // Reads the installed packs; fetches nothing. The executor and the
    // workers must outlive the library.
    static std::shared_ptr<SoundPackLibrary> create(std::filesystem::path directory, Services services);
    SoundPackLibrary(const SoundPackLibrary&) = delete;
    SoundPackLibrary& operator=(const SoundPackLibrary&) = delete;

    const std::filesystem::path& directory() const { return directory_; }
    const CatalogState& catalogState() const { return catalogState_.value(); }
    const std::vector<SoundPack>& packs() const { return packs_.value(); }
    const std::map<std::string, InstallState, std::less<>>& installStates() const { return installStates_.value(); }
    platform::runtime::Subscription subscribeCatalogState(std::function<void(const CatalogState&)> observer,
                                                          platform::runtime::SubscribeOptions options = {});
    platform::runtime::Subscription subscribePacks(std::function<void(const std::vector<SoundPack>&)> observer,
                                                   platform::runtime::SubscribeOptions options = {});
    platform::runtime::Subscription subscribeInstallStates(
        std::function<void(const std::map<std::string, InstallState, std::less<>>&)> observer,
        platform::runtime::SubscribeOptions options = {});

    std::optional<SoundPack> pack(std::string_view id) const override;
    InstallState state(const SoundPack& pack) const;
    // The folder's files in track order, whether or not they still exist.
    std::optional<std::vector<std::filesystem::path>> installedTrackURLs(std::string_view id) const override;

    // Fetches the catalog and merges it; overlapping refreshes each run, the last to finish wins.
    platform::runtime::TaskHandle<> refreshCatalog();
    // Starts installing unless installed or already downloading.
    void download(const SoundPack& pack);
    void cancelDownload(const SoundPack& pack);
    void remove(const SoundPack& pack);

    // Same tracks, files and digests (in any letter case), in the same order.
    static bool hasSameAudio(const SoundPack& a, const SoundPack& b);

private:
    // A running install and the transfer of its current file.
    struct Download {
        std::uint64_t token = 0;
        platform::runtime::TaskHandle<> task;
        std::shared_ptr<platform::net::StreamTask> transfer;
    };
    // What one install's progress reports need.
    struct Progress {
        std::string id;
        std::uint64_t token;
        double done;
        double total;
    };

    SoundPackLibrary(std::filesystem::path directory, Services services);

    void finishRefresh(const std::optional<std::string>& body);
    void merge(const std::vector<SoundPack>& catalog);
    void setState(const std::string& id, InstallState state);
    static platform::runtime::Task<> refresh(std::weak_ptr<SoundPackLibrary> library, platform::net::Url url);
    static platform::runtime::Task<> runInstall(std::weak_ptr<SoundPackLibrary> library, SoundPack pack,
                                                std::uint64_t token);
    static platform::runtime::Task<> install(std::weak_ptr<SoundPackLibrary> library, SoundPack pack,
                                             std::uint64_t token);
    static platform::runtime::Task<> downloadFile(std::weak_ptr<SoundPackLibrary> library, platform::net::Url from,
                                                  std::filesystem::path to, Progress progress);
    void report(const Progress& progress, std::int64_t received);
    bool isCurrent(const std::string& id, std::uint64_t token) const;

    platform::runtime::Published<CatalogState> catalogState_;
    platform::runtime::Published<std::vector<SoundPack>> packs_;
    platform::runtime::Published<std::map<std::string, InstallState, std::less<>>> installStates_;
    std::filesystem::path directory_;
    Services services_;
    platform::net::SessionConfiguration session_;
    std::map<std::string, Download, std::less<>> downloads_;
    std::set<std::string, std::less<>> catalogPackIDs_;
    std::uint64_t nextToken_ = 0;
};

}  // namespace quenly
