#pragma once

#include "engine/Shared/Download/RemoteFile.hpp"
#include "platform/net/HttpResponse.hpp"
#include "platform/net/SessionConfiguration.hpp"
#include "platform/net/Url.hpp"

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace tessaro {

// Lists a model repository's files through the hub's tree API, one folder per
// request, following each folder's page links and walking into the folders
// the caller's rule accepts.
class HFTreeLister {
public:
    // Called with an entry's path and whether it is a folder.
    using Include = std::function<bool(const std::string& path, bool isFolder)>;
    struct Page {
        platform::net::HttpResponse response;
        std::string body;
    };
    // One GET of a page.
    using Fetch = std::function<Page(const platform::net::Url& url)>;

    // A page that is not JSON text, or whose top level is a bare value.
    class ParseError : public std::runtime_error {
    public:
        explicit ParseError(const std::string& detail);
    };

    // A listing deeper than this many folders, longer than this many pages in
    // one folder, or with a page larger than this fails with invalidResponse.
    static constexpr int maxFolderDepth = 64;
    static constexpr int maxPagesPerFolder = 10'000;
    static constexpr std::size_t maxPageBytes = std::size_t{64} << 20;

    // Depth first, in listing order. Accepted paths must be plain relative
    // paths (no "..", no leading "/"), or the listing fails before anything
    // else uses them.
    static std::vector<RemoteFile> listTree(const std::string& repoRemotePath, const std::string& revision,
                                            const std::string& startingAt, const Include& include,
                                            const Fetch& fetch);

    // Pages fetched through `session`, refused in offline mode.
    static Fetch fetch(const platform::net::SessionConfiguration& session, std::stop_token stop = {});
};

}  // namespace tessaro
