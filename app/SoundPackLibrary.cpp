/*
 * Keeps the published pack list, the catalog's load state and each pack's install state, and runs
 * catalog refreshes and pack installs as coroutines on the main executor. Construction clears
 * leftover staging folders and reads each installed pack's record; refreshCatalog fetches the
 * catalog on a worker and merges it with what is installed. download starts runInstall, which runs
 * install to fetch each track through downloadFile and a FileReceiver into a ".partial" staging
 * folder, check its SHA-256 and rename the folder into place. Each install's token is held in
 * downloads_, and progress and final states land only while it is current, so reports from an
 * ended or earlier install are dropped.
 */
#include "app/SoundPackLibrary.hpp"

#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/crypto/Digest.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/net/DataTransfer.hpp"
#include "platform/net/StreamTask.hpp"
#include "platform/net/Url.hpp"
#include "platform/net/UrlError.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

namespace quenly {

using platform::runtime::Task;

namespace {

constexpr const char* couldNotLoad = "Sound packs could not be loaded. Check your connection and try again.";
constexpr const char* needsNewerVersion = "These packs need a newer version of Vellora.";
constexpr const char* downloadFailed = "Download failed. Try again.";
// Suffix of an install's staging folder; folders with it are skipped when reading installed packs
// and deleted at construction.
constexpr const char* partialExtension = ".partial";
constexpr const char* recordName = "pack.json";

// Lets digests compare in any letter case; the cast to unsigned char keeps bytes above 0x7F from
// reaching std::tolower as negative values.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The part after the last slash, or the whole string when there is none: "audio/rain.m4a" gives
// "rain.m4a". Track files lie flat in the pack folder under this name.
std::string lastComponent(const std::string& file) {
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// A record whose id is not its folder's name would send removal and track
// locations elsewhere: it is passed over like an unreadable one.
std::optional<SoundPack> readRecord(const std::filesystem::path& folder) {
    // Any failure to read or decode yields nullopt like a mismatched id, so one bad folder never
    // stops the scan.
    try {
        auto pack = decodeSoundPack(platform::foundation::FileSystem::readFile(folder / recordName));
        if (pack.id == folder.filename().string()) return pack;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::vector<SoundPack> readInstalledPacks(const std::filesystem::path& directory) {
    std::vector<SoundPack> packs;
    std::error_code error;
    // An unreadable or missing directory, or an error mid-scan, ends the loop with whatever was
    // read so far.
    for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->path().extension() == partialExtension) continue;
        if (auto pack = readRecord(entry->path())) packs.push_back(std::move(*pack));
    }
    // Titles compare byte by byte, so for ASCII an uppercase title sorts before a lowercase one;
    // stable keeps equal titles in scan order.
    std::stable_sort(packs.begin(), packs.end(),
                     [](const SoundPack& a, const SoundPack& b) { return a.title < b.title; });
    return packs;
}

// An install killed midway leaves its staging folder behind; only this process installs packs.
void removeStagingFolders(const std::filesystem::path& directory) {
    // Paths are collected first, so nothing is removed while the iterator is still walking the
    // directory.
    std::vector<std::filesystem::path> stale;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->path().extension() == partialExtension) stale.push_back(entry->path());
    }
    // Errors are ignored; a folder that cannot be removed stays until a later construction tries
    // again.
    for (const auto& folder : stale) std::filesystem::remove_all(folder, error);
}

// The catalog's body; none when it cannot be had. A file: URL is read from disk.
std::optional<std::string> fetchCatalog(const platform::net::Url& url,
                                        const platform::net::SessionConfiguration& session) {
    // Any exception, from reading the file or from the transfer, becomes nullopt, which
    // finishRefresh shows as the could-not-load message.
    try {
        // The path is percent-decoded so an escape such as %20 in the URL names a space in the
        // file on disk.
        if (url.scheme() == "file") return platform::foundation::FileSystem::readFile(platform::net::percentDecode(url.path()));
        // Offline mode is checked only after the file case, so a file: catalog still loads
        // offline.
        if (tessaro::ModelHub::offlineMode()) return std::nullopt;
        auto result = platform::net::DataTransfer::run(platform::net::HttpRequest{url, {}, 60.0}, session);
        // No response, or a status outside 200–299 such as 404, gives no body rather than an error
        // page to decode.
        if (!result.response || !isSuccess(result.response->status)) return std::nullopt;
        return std::move(result.body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Writes one file's body under a temporary name beside its destination and
// renames it there once the whole body has come with a success status.
class FileReceiver final : public platform::net::StreamDelegate {
public:
    // The temporary sits beside the destination, as rain.m4a.download beside rain.m4a, so the
    // final rename stays within one directory.
    FileReceiver(std::filesystem::path destination, platform::runtime::Completion<> done,
                 std::function<void(std::int64_t)> progress)
        : destination_(std::move(destination)),
          temporary_(destination_.string() + ".download"),
          done_(std::move(done)),
          progress_(std::move(progress)) {}

    Disposition didReceiveResponse(const platform::net::HttpResponse& response) override {
        // Truncating clears any temporary left by an earlier attempt; an open failure is recorded
        // rather than thrown so didComplete reports it.
        file_.open(temporary_, std::ios::binary | std::ios::trunc);
        if (!file_) writeFailed_ = true;
        // The status is judged only at completion, so a non-success body is still received and
        // then discarded.
        status_ = response.status;
        return Disposition::allow;
    }
    void didReceiveData(std::string_view chunk) override {
        // A failed stream keeps failing, so once set writeFailed_ stays set; progress gets the
        // running total, not the chunk size.
        if (!file_.write(chunk.data(), static_cast<std::streamsize>(chunk.size()))) writeFailed_ = true;
        received_ += static_cast<std::int64_t>(chunk.size());
        progress_(received_);
    }
    void didComplete(const std::optional<platform::net::HttpResponse>& response, std::exception_ptr error) override {
        file_.close();
        // A transport error takes precedence; otherwise a missing response, a non-2xx status, a
        // failed write or a failed close all become one error.
        if (!error && (!response || !isSuccess(status_) || writeFailed_ || file_.fail())) {
            error = std::make_exception_ptr(std::runtime_error("The server's answer is not the file."));
        }
        if (!error) {
            std::error_code ignored;
            // An earlier file at the destination is cleared first, ignoring failure, and a failed
            // rename becomes a system_error naming the destination.
            std::filesystem::remove(destination_, ignored);
            std::error_code moved;
            std::filesystem::rename(temporary_, destination_, moved);
            if (moved) error = std::make_exception_ptr(std::system_error(moved, destination_.string()));
        }
        // On any failure the temporary is deleted; exactly one of fail or the plain call reaches
        // the awaiting coroutine.
        if (error) {
            std::error_code ignored;
            std::filesystem::remove(temporary_, ignored);
            done_.fail(error);
        } else {
            done_();
        }
    }

private:
    std::filesystem::path destination_;
    std::filesystem::path temporary_;
    platform::runtime::Completion<> done_;
    std::function<void(std::int64_t)> progress_;
    std::ofstream file_;
    // Stays 0 when no response arrived, which isSuccess rejects.
    int status_ = 0;
    std::int64_t received_ = 0;
    bool writeFailed_ = false;
};

// The library for one step of an install; a library that has gone ends the install.
std::shared_ptr<SoundPackLibrary> strong(const std::weak_ptr<SoundPackLibrary>& library) {
    // Throwing unwinds the install at that step; runInstall then finds no library and returns
    // without setting a state.
    auto locked = library.lock();
    if (!locked) throw tessaro::CancellationError();
    return locked;
}

// Maps an install's exception to the shown state: cancellation, by the task or as the URL error's
// cancelled code, returns the pack to notInstalled; a checksum mismatch keeps its message naming
// the track; anything else shows the generic download-failed text.
SoundPackLibrary::InstallState failureState(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const tessaro::CancellationError&) {
        return SoundPackLibrary::InstallState::notInstalled();
    } catch (const platform::net::UrlError& failure) {
        if (failure.code() == platform::net::UrlError::cancelled) return SoundPackLibrary::InstallState::notInstalled();
        return SoundPackLibrary::InstallState::failed(downloadFailed);
    } catch (const SoundPackLibrary::PackError& failure) {
        return SoundPackLibrary::InstallState::failed(failure.what());
    } catch (...) {
        return SoundPackLibrary::InstallState::failed(downloadFailed);
    }
}

}  // namespace

// The constructor is private and the coroutines need weak_from_this, so every library must be
// owned by a shared_ptr; std::make_shared cannot reach the private constructor.
std::shared_ptr<SoundPackLibrary> SoundPackLibrary::create(std::filesystem::path directory, Services services) {
    return std::shared_ptr<SoundPackLibrary>(new SoundPackLibrary(std::move(directory), std::move(services)));
}

SoundPackLibrary::SoundPackLibrary(std::filesystem::path directory, Services services)
    : directory_(std::move(directory)),
      services_(std::move(services)),
      session_(services_.session.value_or(tessaro::ModelHub::session())) {
    // Leftovers of an interrupted install go first; the scan below also skips them.
    removeStagingFolders(directory_);
    auto installed = readInstalledPacks(directory_);
    std::map<std::string, InstallState, std::less<>> states;
    // Every pack found on disk starts as installed; any other id reads as notInstalled through
    // state().
    for (const auto& pack : installed) states[pack.id] = InstallState::installed();
    packs_.set(std::move(installed));
    installStates_.set(std::move(states));
}

// ---- Queries ----

std::optional<SoundPack> SoundPackLibrary::pack(std::string_view id) const {
    const auto& all = packs();
    // A linear search of the published list; the result is a copy, so it stays valid after the
    // list is replaced.
    const auto found = std::find_if(all.begin(), all.end(), [id](const SoundPack& pack) { return pack.id == id; });
    return found == all.end() ? std::nullopt : std::optional(*found);
}

SoundPackLibrary::InstallState SoundPackLibrary::state(const SoundPack& pack) const {
    const auto found = installStates().find(pack.id);
    // Ids absent from the map read as notInstalled, so the map only holds packs whose state was
    // ever set.
    return found == installStates().end() ? InstallState::notInstalled() : found->second;
}

std::optional<std::vector<std::filesystem::path>> SoundPackLibrary::installedTrackURLs(std::string_view id) const {
    const auto found = pack(id);
    // A downloading, failed or unknown pack gives nullopt; paths are built only for an installed
    // one.
    if (!found || state(*found) != InstallState::installed()) return std::nullopt;
    std::vector<std::filesystem::path> urls;
    // Each path is the pack folder plus the file's last component, matching where install placed
    // it.
    for (const auto& track : found->tracks) urls.push_back(directory_ / found->id / lastComponent(track.file));
    return urls;
}

bool SoundPackLibrary::hasSameAudio(const SoundPack& a, const SoundPack& b) {
    // The two-range std::equal also needs equal lengths, so an added or removed track makes the
    // packs differ; titles and byte counts are not compared.
    return std::equal(a.tracks.begin(), a.tracks.end(), b.tracks.begin(), b.tracks.end(),
                      [](const SoundPackTrack& x, const SoundPackTrack& y) {
                          return x.id == y.id && x.file == y.file && lowercased(x.sha256) == lowercased(y.sha256);
                      });
}

// ---- The catalog ----

platform::runtime::TaskHandle<> SoundPackLibrary::refreshCatalog() {
    // The loading state is published at once, before the fetch starts.
    catalogState_.set(CatalogState::loading());
    return platform::runtime::spawn(
        services_.main,
        refresh(weak_from_this(), SoundPackSource::catalogURL(SoundPackSource::baseURL(*services_.defaults))));
}

Task<> SoundPackLibrary::refresh(std::weak_ptr<SoundPackLibrary> library, platform::net::Url url) {
    platform::runtime::ThreadPool* workers = nullptr;
    platform::net::SessionConfiguration session;
    // The pool and session are taken while the library is locked, and the lock is dropped before
    // the await, so the fetch does not keep the library alive.
    if (const auto owner = library.lock()) {
        workers = &owner->services_.workers;
        session = owner->session_;
    } else {
        co_return;
    }
    auto call = [url, session] { return fetchCatalog(url, session); };
    auto fetching = platform::runtime::runOnWorker(*workers, std::move(call));
    const std::optional<std::string> body = co_await std::move(fetching);
    // The library may have gone while the worker ran; then the body is dropped.
    if (const auto self = library.lock()) self->finishRefresh(body);
}

void SoundPackLibrary::finishRefresh(const std::optional<std::string>& body) {
    std::optional<SoundPackCatalog> catalog;
    try {
        // Only SoundDecodingError is caught; a body that fails to decode leaves catalog empty and
        // shows the same message as no body.
        if (body) catalog = decodeSoundPackCatalog(*body);
    } catch (const SoundDecodingError&) {
    }
    if (!catalog) {
        catalogState_.set(CatalogState::failed(couldNotLoad));
    } else if (catalog->schema > 1) {
        catalogState_.set(CatalogState::failed(needsNewerVersion));
    } else {
        merge(catalog->packs);
        catalogState_.set(CatalogState::loaded());
    }
}

// Builds the shown list in catalog order, then appends installed packs the catalog no longer
// lists; packs neither listed nor installed drop out.
void SoundPackLibrary::merge(const std::vector<SoundPack>& catalog) {
    // Replaced rather than added to, so remove() can tell which packs the latest catalog still
    // offers.
    catalogPackIDs_.clear();
    for (const auto& pack : catalog) catalogPackIDs_.insert(pack.id);
    std::vector<SoundPack> kept;
    for (const auto& pack : packs()) {
        if (!catalogPackIDs_.contains(pack.id) && state(pack) == InstallState::installed()) kept.push_back(pack);
    }
    std::vector<SoundPack> shown;
    for (const auto& listed : catalog) {
        const auto installed = state(listed) == InstallState::installed() ? pack(listed.id) : std::nullopt;
        // A changed track, file or digest keeps the installed record shown, so its state and track
        // paths match the files until the user removes and reinstalls the pack.
        if (installed && !hasSameAudio(*installed, listed)) {
            // The audio on disk belongs to the installed record.
            shown.push_back(*installed);
            continue;
        }
        // Same audio with other changed details, such as a title, is written into the installed
        // record so the next construction reads it; a failed write is ignored.
        if (installed && *installed != listed) {
            try {
                platform::foundation::FileSystem::writeFileAtomically(directory_ / listed.id / recordName,
                                                                      encodeSoundPack(listed));
            } catch (const std::exception&) {
            }
        }
        shown.push_back(listed);
    }
    shown.insert(shown.end(), kept.begin(), kept.end());
    packs_.set(std::move(shown));
}

// ---- Installing ----

void SoundPackLibrary::download(const SoundPack& pack) {
    // A call during an install, or for an installed pack, does nothing; a failed or cancelled pack
    // can be downloaded again.
    if (downloads_.contains(pack.id) || state(pack) == InstallState::installed()) return;
    setState(pack.id, InstallState::downloading(0));
    // Tokens start at 1 and grow with every download, so two installs of the same pack never share
    // one.
    const std::uint64_t token = ++nextToken_;
    downloads_.insert_or_assign(
        pack.id, Download{token, platform::runtime::spawn(services_.main, runInstall(weak_from_this(), pack, token)), {}});
}

void SoundPackLibrary::cancelDownload(const SoundPack& pack) {
    const auto found = downloads_.find(pack.id);
    if (found == downloads_.end()) return;
    // The entry and state stay until runInstall finishes and maps the cancellation to
    // notInstalled.
    found->second.task.cancel();
    if (found->second.transfer) found->second.transfer->cancel();
}

void SoundPackLibrary::remove(const SoundPack& pack) {
    cancelDownload(pack);
    std::error_code ignored;
    // The folder is deleted even while an install is still unwinding, and the state goes to
    // notInstalled at once.
    std::filesystem::remove_all(directory_ / pack.id, ignored);
    setState(pack.id, InstallState::notInstalled());
    // A pack the latest catalog still lists stays shown so it can be installed again; any other
    // leaves the list.
    if (!catalogPackIDs_.contains(pack.id)) {
        auto remaining = packs();
        std::erase_if(remaining, [&pack](const SoundPack& shown) { return shown.id == pack.id; });
        packs_.set(std::move(remaining));
    }
}

Task<> SoundPackLibrary::runInstall(std::weak_ptr<SoundPackLibrary> library, SoundPack pack, std::uint64_t token) {
    std::exception_ptr failure;
    try {
        // Every ending of install, cancellation included, is caught so the cleanup and final state
        // below always run while the library exists.
        auto installing = install(library, pack, token);
        co_await std::move(installing);
    } catch (...) {
        failure = std::current_exception();
    }
    const auto self = library.lock();
    if (!self) co_return;
    if (failure) {
        std::error_code ignored;
        // Only a failure leaves a staging folder behind; success has already renamed it into
        // place.
        std::filesystem::remove_all(self->directory_ / (pack.id + partialExtension), ignored);
    }
    // A token that is no longer current leaves the state and the downloads_ entry alone.
    if (self->isCurrent(pack.id, token)) {
        self->setState(pack.id, failure ? failureState(failure) : InstallState::installed());
        self->downloads_.erase(pack.id);
    }
}

Task<> SoundPackLibrary::install(std::weak_ptr<SoundPackLibrary> library, SoundPack pack, std::uint64_t token) {
    // Names that could reach outside the packs folder never decode.
    decodeSoundPack(encodeSoundPack(pack));
    // The directory is copied once; the library is locked again at each later step that needs it.
    const auto directory = strong(library)->directory_;
    const auto staging = directory / (pack.id + partialExtension);
    std::error_code ignored;
    // A staging folder from an earlier attempt is cleared so no old file mixes in.
    std::filesystem::remove_all(staging, ignored);
    platform::foundation::FileSystem::createPrivateDirectories(staging);

    // Progress is weighted by the catalog's byte counts: with tracks of 300 and 700 bytes, 150
    // bytes into the second reports (300 + 150) / 1000 = 0.45. The floor of 1 avoids dividing by
    // zero when every size is 0; more bytes than stated push the fraction past 1.
    double total = 0;
    for (const auto& track : pack.tracks) total += static_cast<double>(track.bytes);
    total = std::max(total, 1.0);
    double done = 0;
    for (const auto& track : pack.tracks) {
        const auto source =
            SoundPackSource::fileURL(SoundPackSource::baseURL(*strong(library)->services_.defaults), track.file);
        const auto destination = staging / lastComponent(track.file);
        auto downloading = downloadFile(library, source, destination, Progress{pack.id, token, done, total});
        co_await std::move(downloading);
        // Checked after each file, so a cancellation that lands once a transfer has finished still
        // stops before verification.
        if (co_await platform::runtime::isCancelled()) throw tessaro::CancellationError();
        if (platform::crypto::Digest::sha256OfFile(destination) != lowercased(track.sha256)) {
            // failureState shows this error's own message, naming the track.
            throw PackError::checksumMismatch(track.title);
        }
        done += static_cast<double>(track.bytes);
    }
    // The record is written last, so staging gains pack.json only after every track passed its
    // check.
    platform::foundation::FileSystem::writeFileAtomically(staging / recordName, encodeSoundPack(pack));
    const auto final = directory / pack.id;
    // An earlier folder of the same id is removed first; the throwing rename makes any failure a
    // generic download-failed state.
    std::filesystem::remove_all(final, ignored);
    std::filesystem::rename(staging, final);
}

Task<> SoundPackLibrary::downloadFile(std::weak_ptr<SoundPackLibrary> library, platform::net::Url from,
                                      std::filesystem::path to, Progress progress) {
    if (co_await platform::runtime::isCancelled()) throw tessaro::CancellationError();
    // Offline mode fails each file with the generic download-failed message.
    if (tessaro::ModelHub::offlineMode()) throw std::runtime_error("Offline mode forbids downloads.");
    std::shared_ptr<platform::net::StreamTask> transfer;
    // start hands done to the FileReceiver, so the await below resumes when the receiver completes
    // or fails.
    auto start = [&](platform::runtime::Completion<> done) {
        const auto self = library.lock();
        if (!self) throw tessaro::CancellationError();
        // Each byte count is posted to the main executor and applied only if the library still
        // exists when it runs.
        auto report = [weak = library, &main = self->services_.main, progress](std::int64_t received) {
            main.post([weak, progress, received] {
                if (const auto library = weak.lock()) library->report(progress, received);
            });
        };
        auto receiver = std::make_shared<FileReceiver>(to, std::move(done), std::move(report));
        transfer = std::make_shared<platform::net::StreamTask>(platform::net::HttpRequest{from, {}, 60.0},
                                                               self->session_, std::move(receiver));
        // The transfer is stored only while this install is current, so cancelDownload can stop
        // the file in flight.
        if (self->isCurrent(progress.id, progress.token)) self->downloads_.find(progress.id)->second.transfer = transfer;
        transfer->resume();
    };
    auto receiving = platform::runtime::awaitCompletion<void>(std::move(start));
    co_await std::move(receiving);
}

// A report that comes after its install ended is dropped.
void SoundPackLibrary::report(const Progress& progress, std::int64_t received) {
    if (!isCurrent(progress.id, progress.token)) return;
    setState(progress.id, InstallState::downloading((progress.done + static_cast<double>(received)) / progress.total));
}

bool SoundPackLibrary::isCurrent(const std::string& id, std::uint64_t token) const {
    const auto found = downloads_.find(id);
    return found != downloads_.end() && found->second.token == token;
}

void SoundPackLibrary::setState(const std::string& id, InstallState state) {
    // The whole map is copied and published, so every change gives subscribers a complete
    // snapshot.
    auto states = installStates();
    states[id] = std::move(state);
    installStates_.set(std::move(states));
}

// ---- Observation ----

platform::runtime::Subscription SoundPackLibrary::subscribeCatalogState(
    std::function<void(const CatalogState&)> observer, platform::runtime::SubscribeOptions options) {
    return catalogState_.subscribe(std::move(observer), options);
}
platform::runtime::Subscription SoundPackLibrary::subscribePacks(
    std::function<void(const std::vector<SoundPack>&)> observer, platform::runtime::SubscribeOptions options) {
    return packs_.subscribe(std::move(observer), options);
}
platform::runtime::Subscription SoundPackLibrary::subscribeInstallStates(
    std::function<void(const std::map<std::string, InstallState, std::less<>>&)> observer,
    platform::runtime::SubscribeOptions options) {
    return installStates_.subscribe(std::move(observer), options);
}

}  // namespace quenly
