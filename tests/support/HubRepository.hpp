#pragma once

#include "platform/ml/ScriptedModel.hpp"
#include "tests/support/LoopbackHub.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// How a listed file names its content.
enum class ContentIdentity {
    lfs,   // "lfs": {"oid": SHA-256} beside the git "oid"
    git,   // only the git blob "oid"
    none,  // neither
};

// A fault the hub plays for one path: a folder ("" is the root) for the
// listing faults, a file for the body faults. `times` requests get it, then
// the normal answer follows.
struct RepositoryFault {
    enum class Kind {
        rateLimited429,
        unavailable503,
        htmlPage,         // listing: a 404 HTML page
        jsonObjectPage,   // listing: a 404 JSON error object
        selfLinkingPage,  // listing: the first page's "next" link names itself
        listsItself,      // listing: the folder names itself as a sub-folder
        dotDotEntry,      // listing: an extra file entry whose path climbs out with ".."
        droppedBody,      // file: the connection drops halfway through the body
        shortBody,        // file: half the listed bytes, then a clean end
    };
    Kind kind;
    std::size_t times = HubAnswer::never;
};

// A model repository the loopback hub serves: the tree endpoint one folder
// per request in pages chained by "Link: <...?cursor=k>; rel="next"", with
// content ids computed from the bytes, and the resolve endpoint with ranges
// and entity tags.
class HubRepository {
public:
    explicit HubRepository(std::string repo, std::string revision = "main");

    HubRepository& file(const std::string& path, std::string bytes, ContentIdentity identity = ContentIdentity::lfs);
    // Bytes i = LoopbackHub::patternByte(i), never held in memory.
    HubRepository& generatedFile(const std::string& path, std::uint64_t size,
                                 ContentIdentity identity = ContentIdentity::lfs);
    // The files of a compiled scripted bundle (coremldata.bin and its manifest) below `path`.
    HubRepository& bundle(const std::string& path, const platform::ml::ScriptedFunction& function);
    HubRepository& pageSize(std::size_t entriesPerPage);
    // Delays each 16 KiB chunk of every file body.
    HubRepository& throttle(unsigned microsecondsPerChunk);
    HubRepository& fault(const std::string& path, RepositoryFault fault);

    const std::string& repo() const { return repo_; }
    const std::string& revision() const { return revision_; }
    // "/api/models/<repo>/tree/<revision>[/<folder>]"
    std::string treePath(const std::string& folder) const;
    // "/<repo>/resolve/<revision>/<path>"
    std::string resolvePath(const std::string& path) const;
    std::string sha256(const std::string& path) const;
    std::string gitOid(const std::string& path) const;

    // Every answer, keyed as the hub matches requests (path, then "?" and the query).
    std::map<std::string, std::vector<HubAnswer>> answers(const std::string& baseUrl) const;

private:
    struct Entry {
        std::string path;
        std::string bytes;
        std::optional<std::uint64_t> generatedSize;
        ContentIdentity identity;
        std::string sha256;
        std::string gitOid;
        std::uint64_t size() const { return generatedSize.value_or(bytes.size()); }
    };

    void add(Entry entry);
    const Entry& entry(const std::string& path) const;
    std::vector<std::string> children(const std::string& folder) const;
    void addListing(const std::string& folder, const std::string& baseUrl,
                    std::map<std::string, std::vector<HubAnswer>>& answers) const;
    void addFile(const Entry& entry, std::map<std::string, std::vector<HubAnswer>>& answers) const;
    std::vector<HubAnswer> withFault(const std::string& path, HubAnswer normal) const;

    std::string repo_;
    std::string revision_;
    std::vector<Entry> files_;
    std::vector<std::string> folders_;  // in the order first met, "" first
    std::size_t pageSize_ = 1000;
    unsigned throttle_ = 0;
    std::map<std::string, RepositoryFault> faults_;
};

}  // namespace testsupport
