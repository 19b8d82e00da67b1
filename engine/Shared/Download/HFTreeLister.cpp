/*
 * Walks a hub repository's file tree depth first through the tree API. listTree builds a Listing,
 * which requests each folder's pages in turn and follows the "next" Link header until none is
 * left, a URL repeats, or the page cap is reached. Every page passes rate-limit, size, markup and
 * JSON-shape checks before its entries are read. Folder entries that lie strictly below the
 * current folder and are accepted by the include rule are walked one level deeper; file entries
 * become RemoteFile records. An unsafe path, an oversize page or too deep a nesting aborts the
 * whole listing. fetch() wraps fetchPage, which streams one page through a PageCollector that caps
 * the body and lets a stop token cancel the task.
 */
#include "engine/Shared/Download/HFTreeLister.hpp"

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/Shared/Download/HubPath.hpp"
#include "engine/Shared/JsonText.hpp"
#include "platform/net/StreamTask.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <set>

namespace tessaro {
namespace {

using nlohmann::json;
using platform::net::Url;

// Timeout passed with every page request that fetchPage builds.
constexpr double listingTimeout = 1800;

const AppLogger& logger() {
    static const AppLogger instance("HFTreeLister");
    return instance;
}

// Control characters of a hostile path shown as escapes, so a log line stays one line.
std::string printable(std::string_view text) {
    // Each control byte becomes a four-character escape made from its two nibbles, e.g. a newline
    // (0x0A) becomes \x0a. Bytes from 0x80 up pass untouched, so UTF-8 text stays readable.
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The body of one page, refused once it grows past the page limit.
class PageCollector : public platform::net::StreamDelegate {
public:
    // A declared length over maxPageBytes cancels the task before any body arrives; otherwise the
    // running check in didReceiveData still applies.
    Disposition didReceiveResponse(const platform::net::HttpResponse& response) override {
        if (response.expectedContentLength > static_cast<std::int64_t>(HFTreeLister::maxPageBytes)) {
            tooLarge = true;
            return Disposition::cancel;
        }
        return Disposition::allow;
    }
    void didReceiveData(std::string_view chunk) override {
        if (tooLarge) return;
        // Testing the sum keeps the body at or under maxPageBytes. Swapping with an empty string
        // releases the buffer. fetchPage must set task before any data flows.
        if (body.size() + chunk.size() > HFTreeLister::maxPageBytes) {
            tooLarge = true;
            std::string().swap(body);
            task->cancel();
            return;
        }
        body.append(chunk);
    }
    void didComplete(const std::optional<platform::net::HttpResponse>& head, std::exception_ptr failure) override {
        response = head;
        error = failure;
    }

    platform::net::StreamTask* task = nullptr;
    std::string body;
    std::optional<platform::net::HttpResponse> response;
    std::exception_ptr error;
    bool tooLarge = false;
};

HFTreeLister::Page fetchPage(const Url& url, const platform::net::SessionConfiguration& session,
                             std::stop_token stop) {
    if (HFClient::offlineMode()) {
        throw DownloadError::networkDisabled("listTree(" + platform::net::percentDecode(url.path()) + ")");
    }
    auto collector = std::make_shared<PageCollector>();
    {
        // The task lives only in this block. The stop callback is declared after it, so it is
        // destroyed first and cannot cancel a task that no longer exists.
        platform::net::StreamTask task(HFClient::authorizedRequest(url, listingTimeout), session, collector);
        collector->task = &task;
        // If a stop was already requested, std::stop_callback runs the lambda at once, so the task
        // is cancelled before runHere starts.
        std::stop_callback onStop(stop, [&task] { task.cancel(); });
        task.runHere();
    }
    // Checked before the recorded error, so a cancellation caused by the size cap is reported as
    // invalidResponse rather than as the cancelled task's failure.
    if (collector->tooLarge) throw DownloadError::invalidResponse();
    if (collector->error) std::rethrow_exception(collector->error);
    // Finishing with neither a failure nor a response head counts as a malformed reply.
    if (!collector->response) throw DownloadError::invalidResponse();
    return {std::move(*collector->response), std::move(collector->body)};
}

// -1 stands for an unknown size. For example, 12 and 12.0 give 12, while 12.5, the string "12", a
// missing field, or an unsigned value above the int64 maximum give -1. The 9.2e18 bound keeps the
// cast from double inside the int64 range.
std::int64_t listedSize(const json& entry) {
    const auto size = entry.find("size");
    if (size == entry.end()) return -1;
    if (size->is_number_integer()) {
        if (size->is_number_unsigned() && size->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
            return -1;
        }
        return size->get<std::int64_t>();
    }
    if (size->is_number_float()) {
        const double value = size->get<double>();
        const bool integral = std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.2e18;
        return integral ? static_cast<std::int64_t>(value) : -1;
    }
    return -1;
}

// An "lfs" member takes precedence, and its oid is read as a SHA-256. A malformed lfs member
// yields nullopt instead of falling back to the top-level oid, which is otherwise read as a git
// blob SHA-1.
std::optional<RemoteFile::ContentID> contentID(const json& entry) {
    if (const auto lfs = entry.find("lfs"); lfs != entry.end()) {
        if (!lfs->is_object()) return std::nullopt;
        const auto oid = lfs->find("oid");
        if (oid == lfs->end() || !oid->is_string()) return std::nullopt;
        return RemoteFile::ContentID::lfsSHA256(oid->get<std::string>());
    }
    const auto oid = entry.find("oid");
    if (oid == entry.end() || !oid->is_string()) return std::nullopt;
    return RemoteFile::ContentID::gitBlobSHA1(oid->get<std::string>());
}

// Failures are split by kind. Unparsable text or a bare scalar at the top level raises ParseError.
// A top-level object, or any element that is not an object, raises invalidResponse.
json parsedPage(const std::string& body) {
    json page;
    try {
        page = JsonText::parse(body);
    } catch (const json::parse_error& error) {
        throw HFTreeLister::ParseError(error.what());
    }
    if (!page.is_array() && !page.is_object()) throw HFTreeLister::ParseError("the top level is not an array or object");
    if (!page.is_array()) throw DownloadError::invalidResponse();
    for (const auto& entry : page) {
        if (!entry.is_object()) throw DownloadError::invalidResponse();
    }
    return page;
}

// An empty folder stands for the repository root, so any non-empty path qualifies. Otherwise,
// folder "a" accepts "a/b" and "a/b/c" but not "a", "a/" or "ab/c".
bool isStrictlyBelow(const std::string& path, const std::string& folder) {
    if (folder.empty()) return !path.empty();
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Holds references to listTree's arguments, so it must not outlive that call. One instance carries
// the whole recursive walk.
class Listing {
public:
    Listing(const std::string& repo, const std::string& revision, const HFTreeLister::Include& include,
            const HFTreeLister::Fetch& fetch)
        : repo_(repo), revision_(revision), include_(include), fetch_(fetch) {}

    // The root call has depth 0 and each nested folder adds 1, so a folder 65 levels down is
    // refused.
    void listFolder(const std::string& folder, int depth, std::vector<RemoteFile>& result) {
        if (depth > HFTreeLister::maxFolderDepth) {
            logger().warning("Listing of " + printable(folder) + " nests deeper than " +
                             std::to_string(HFTreeLister::maxFolderDepth) + " folders; refusing it.");
            throw DownloadError::invalidResponse();
        }
        // For example, revision "main" with folder "x/y" gives "tree/main/x/y", and the root gives
        // "tree/main".
        const std::string suffix = "tree/" + revision_ + (folder.empty() ? "" : "/" + folder);
        std::optional<Url> next = ModelRegistry::apiModels(repo_, suffix);
        // Holds only the URLs requested for this folder. A repeat ends the folder quietly with the
        // entries gathered so far, whereas too many distinct pages is an error.
        std::set<std::string> requested;
        while (next) {
            if (!requested.insert(next->string()).second) {
                logger().warning("Pagination cursor for " + (folder.empty() ? std::string("repo root") : folder) +
                                 " repeats " + next->string() + "; stopping after " +
                                 std::to_string(requested.size()) + " page(s).");
                return;
            }
            // The URL is counted before this check, so at most maxPagesPerFolder pages are fetched
            // and the next distinct one throws.
            if (requested.size() > static_cast<std::size_t>(HFTreeLister::maxPagesPerFolder)) {
                logger().warning("Listing of " + printable(folder) + " runs past " +
                                 std::to_string(HFTreeLister::maxPagesPerFolder) + " pages; refusing it.");
                throw DownloadError::invalidResponse();
            }
            const auto page = fetch_(*next);
            readPage(folder, depth, page, result);
            // The next link is read only after this page's entries, including whole subfolders,
            // are processed, so a bad page stops the walk before the cursor is followed.
            next = HFClient::nextPageURL(page.response);
        }
    }

private:
    void readPage(const std::string& folder, int depth, const HFTreeLister::Page& page,
                  std::vector<RemoteFile>& result) {
        const int status = page.response.status;
        // Rate limiting is judged by the status alone, before the body is examined.
        if (status == 429 || status == 503) {
            const std::string activity = folder.empty() ? "listing files" : "listing files in " + folder;
            throw DownloadError::rateLimited(
                status, "Rate limited while " + activity + " (HTTP " + std::to_string(status) + ")");
        }
        // Repeated here because a caller-supplied Fetch need not enforce the cap that
        // PageCollector does.
        if (page.body.size() > HFTreeLister::maxPageBytes) throw DownloadError::invalidResponse();
        HFClient::validateJSONResponse(page.body, folder);
        for (const auto& entry : parsedPage(page.body)) readEntry(folder, depth, entry, result);
    }

    // Entries without a string path and type are skipped silently, as are types other than
    // directory and file. The include rule is asked before requireSafe, so an unsafe path the rule
    // rejects is dropped rather than failing the listing.
    void readEntry(const std::string& folder, int depth, const json& entry, std::vector<RemoteFile>& result) {
        const auto path = entry.find("path");
        const auto type = entry.find("type");
        if (path == entry.end() || type == entry.end() || !path->is_string() || !type->is_string()) return;
        const auto& entryPath = path->get_ref<const std::string&>();
        const auto& entryType = type->get_ref<const std::string&>();
        if (entryType == "directory") {
            // A folder that names itself or lies elsewhere would be walked forever.
            if (!isStrictlyBelow(entryPath, folder) || !include_(entryPath, true)) return;
            requireSafe(folder, entryPath);
            // Recursing in the middle of a page is what yields the depth-first, listing-order
            // result.
            listFolder(entryPath, depth + 1, result);
        } else if (entryType == "file") {
            if (!include_(entryPath, false)) return;
            requireSafe(folder, entryPath);
            result.push_back(RemoteFile{entryPath, listedSize(entry), contentID(entry)});
        }
    }

    static void requireSafe(const std::string& folder, const std::string& path) {
        if (HubPath::isPlainRelativePath(path)) return;
        logger().warning("Listing of " + (folder.empty() ? std::string("repo root") : printable(folder)) +
                         " names an unsafe path: " + printable(path));
        throw DownloadError::invalidResponse();
    }

    const std::string& repo_;
    const std::string& revision_;
    const HFTreeLister::Include& include_;
    const HFTreeLister::Fetch& fetch_;
};

}  // namespace

HFTreeLister::ParseError::ParseError(const std::string& detail)
    : std::runtime_error("The data couldn\u2019t be read because it isn\u2019t in the correct format. (" + detail +
                         ")") {}

std::vector<RemoteFile> HFTreeLister::listTree(const std::string& repoRemotePath, const std::string& revision,
                                               const std::string& startingAt, const Include& include,
                                               const Fetch& fetch) {
    std::vector<RemoteFile> result;
    Listing(repoRemotePath, revision, include, fetch).listFolder(startingAt, 0, result);
    return result;
}

// The lambda holds copies of session and stop. Copies of a std::stop_token share one stop state,
// so the caller's stop source still cancels every page.
HFTreeLister::Fetch HFTreeLister::fetch(const platform::net::SessionConfiguration& session, std::stop_token stop) {
    return [session, stop](const Url& url) { return fetchPage(url, session, stop); };
}

}  // namespace tessaro
