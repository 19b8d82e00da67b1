/*
 * Drives HFTreeLister::listTree against the fixture's local hub, which serves a fake repository or
 * fixed answers per path and records each request. The tests check walk order, pagination, entry
 * parsing, error mapping and the size, depth and page limits. The fixture's list pairs listTree
 * with a fetch built on the client session, so every request shows up in hub.requests(). The last
 * test instead passes in-memory Fetch callbacks to reach the limits directly. listError turns a
 * listing's DownloadError into a value so its kind and messages can be compared.
 */
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/HFTreeLister.hpp"
#include "tests/engine/Shared/Download/HubTestSupport.hpp"

#include <gtest/gtest.h>

using hubtest::HubFixture;
using tessaro::DownloadError;
using tessaro::HFTreeLister;
using tessaro::RemoteFile;
using testsupport::ContentIdentity;
using testsupport::HubAnswer;
using testsupport::HubRepository;
using testsupport::RepositoryFault;

namespace {

const std::string repoPath = "Norvale/r";

// The Include rule takes an entry's path and whether it is a folder; this one keeps every entry.
HFTreeLister::Include all() {
    return [](const std::string&, bool) { return true; };
}

std::vector<std::string> pathsOf(const std::vector<RemoteFile>& files) {
    std::vector<std::string> paths;
    for (const auto& file : files) paths.push_back(file.path);
    return paths;
}

class HFTreeListerTest : public HubFixture {
protected:
    std::vector<RemoteFile> list(const std::string& folder = "", const HFTreeLister::Include& include = all()) {
        return HFTreeLister::listTree(repoPath, "main", folder, include,
                                      HFTreeLister::fetch(tessaro::HFClient::session()));
    }
    DownloadError listError(const std::string& folder = "") {
        try {
            list(folder);
        } catch (const DownloadError& error) {
            return error;
        }
        // ADD_FAILURE is used rather than FAIL, since FAIL only works in functions returning void.
        ADD_FAILURE() << "the listing did not fail with a DownloadError";
        return DownloadError::invalidResponse();
    }
    // This is the tree endpoint of the main revision at the repository root; folder requests
    // append a slash and the folder path.
    std::string root() const { return "/api/models/" + repoPath + "/tree/main"; }
};

}  // namespace

TEST_F(HFTreeListerTest, ListsDepthFirstInListingOrderOneFolderPerRequest) {
    hub.serve(HubRepository(repoPath).file("a.bin", "a").file("d/x.bin", "x").file("z.bin", "z"));
    // The walk is depth-first: folder d is expanded where it appears, so its file lands between
    // a.bin and z.bin, at one request per folder.
    EXPECT_EQ(pathsOf(list()), (std::vector<std::string>{"a.bin", "d/x.bin", "z.bin"}));
    const auto requests = hub.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, root());
    EXPECT_EQ(requests[0].query, "");
    EXPECT_EQ(requests[1].path, root() + "/d");
    // The listing request goes out here without an authorization header.
    EXPECT_FALSE(requests[0].header("authorization"));
}

TEST_F(HFTreeListerTest, AFolderTheRuleRefusesIsNeverRequested) {
    hub.serve(HubRepository(repoPath).file("a.bin", "a").file("d/x.bin", "x").file("z.bin", "z"));
    // Refusing folder d prunes its whole subtree before any request is made for it.
    const auto files = list("", [](const std::string& path, bool isFolder) { return !(isFolder && path == "d"); });
    EXPECT_EQ(pathsOf(files), (std::vector<std::string>{"a.bin", "z.bin"}));
    EXPECT_EQ(hub.requestsFor(root() + "/d").size(), 0u);
}

TEST_F(HFTreeListerTest, FollowsPageLinksExactlyAndFinishesEachFolderFirst) {
    hub.serve(HubRepository(repoPath)
                  .pageSize(2)
                  .file("a/b/1.bin", "1")
                  .file("a/b/2.bin", "2")
                  .file("a/b/3.bin", "3")
                  .file("a/c.bin", "c")
                  .file("z.bin", "z"));
    // With two entries per page, a/b needs two pages. Its second page is fetched before the walk
    // reaches a/c.bin, and z.bin lies outside the listed folder a.
    EXPECT_EQ(pathsOf(list("a")), (std::vector<std::string>{"a/b/1.bin", "a/b/2.bin", "a/b/3.bin", "a/c.bin"}));
    std::vector<std::string> seen;
    for (const auto& request : hub.requests()) seen.push_back(request.path + "?" + request.query);
    // The second page's query is exactly the cursor taken from the first page's Link header.
    EXPECT_EQ(seen, (std::vector<std::string>{root() + "/a?", root() + "/a/b?", root() + "/a/b?cursor=1"}));
}

TEST_F(HFTreeListerTest, ReadsSizesAndContentIds) {
    hub.serve(root(), hubtest::answer(R"([
        {"type":"file","path":"lfs.bin","size":12,"oid":"G","lfs":{"oid":"H","size":12}},
        {"type":"file","path":"null-lfs.bin","size":12.0,"oid":"G","lfs":null},
        {"type":"file","path":"lfs-without-oid.bin","size":12.5,"oid":"G","lfs":{"size":1}},
        {"type":"file","path":"git.bin","size":0,"oid":"G"},
        {"type":"file","path":"bool-size.bin","size":true},
        {"type":"file","path":"no-size.bin"},
        {"type":"file","size":3},
        {"type":"link","path":"other"},
        {"path":"untyped"}
    ])"));
    std::vector<std::string> asked;
    // The rule records every path offered to it, so the count below shows which entries reach it.
    const auto files = list("", [&asked](const std::string& path, bool) {
        asked.push_back(path);
        return true;
    });
    using ID = RemoteFile::ContentID;
    // An lfs object with oid gives an LFS id from that oid. An lfs key set to null gives no id
    // even though oid is present. Size 12.0 reads as 12. git.bin has only oid and gets a git blob
    // id, and its size 0 stays 0. Sizes that are missing or unusable become -1.
    const std::vector<RemoteFile> expected{
        {"lfs.bin", 12, ID::lfsSHA256("H")},      {"null-lfs.bin", 12, std::nullopt},
        {"lfs-without-oid.bin", -1, std::nullopt}, {"git.bin", 0, ID::gitBlobSHA1("G")},
        {"bool-size.bin", -1, std::nullopt},      {"no-size.bin", -1, std::nullopt},
    };
    EXPECT_EQ(files, expected);
    EXPECT_EQ(asked.size(), 6u);  // entries without a path or of another type never reach the rule
}

TEST_F(HFTreeListerTest, ContentIdsOfDifferentKindsDiffer) {
    // Equality covers the kind of content id, not just its text.
    EXPECT_NE((RemoteFile{"a", 1, RemoteFile::ContentID::lfsSHA256("x")}),
              (RemoteFile{"a", 1, RemoteFile::ContentID::gitBlobSHA1("x")}));
    EXPECT_EQ((RemoteFile{"a", 1, RemoteFile::ContentID::lfsSHA256("x")}),
              (RemoteFile{"a", 1, RemoteFile::ContentID::lfsSHA256("x")}));
}

TEST_F(HFTreeListerTest, EmptyFolderListsNothing) {
    hub.serve(root(), hubtest::answer("[]"));
    EXPECT_TRUE(list().empty());
    // An empty array ends the walk after the single root request.
    EXPECT_EQ(hub.requests().size(), 1u);
}

TEST_F(HFTreeListerTest, FailingPagesFailTheListing) {
    struct Case {
        std::string name;
        std::string folder;
        RepositoryFault::Kind fault;
        DownloadError::Kind kind;
        std::string description;
    };
    // Both 429 and 503 map to rateLimited, and the message names the folder only outside the root.
    // At the root the HTML message keeps an empty name between two spaces.
    const std::vector<Case> cases{
        {"429 at the root", "", RepositoryFault::Kind::rateLimited429, DownloadError::Kind::rateLimited,
         "Hugging Face rate limit encountered: Rate limited while listing files (HTTP 429)"},
        {"503 in a folder", "a/b", RepositoryFault::Kind::unavailable503, DownloadError::Kind::rateLimited,
         "Hugging Face rate limit encountered: Rate limited while listing files in a/b (HTTP 503)"},
        {"404 JSON object", "", RepositoryFault::Kind::jsonObjectPage, DownloadError::Kind::invalidResponse,
         "Received an invalid response from Hugging Face."},
        {"404 HTML at the root", "", RepositoryFault::Kind::htmlPage, DownloadError::Kind::htmlErrorResponse,
         "HuggingFace returned HTML instead of JSON for  (rate limit or server issue): <!DOCTYPE html>\n"
         "<html><body>Not found</body></html>"},
        {"404 HTML in a folder", "a/b", RepositoryFault::Kind::htmlPage, DownloadError::Kind::htmlErrorResponse,
         "HuggingFace returned HTML instead of JSON for a/b (rate limit or server issue): <!DOCTYPE html>\n"
         "<html><body>Not found</body></html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case serves a fresh repository with the fault at its folder, and the listing starts
        // from that folder.
        hub.serve(HubRepository(repoPath).file("a/b/x.bin", "x").fault(c.folder, {c.fault}));
        const auto error = listError(c.folder);
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(std::string(error.what()), c.description);
    }
}

TEST_F(HFTreeListerTest, MalformedPagesFail) {
    // An array element that is not an object gives invalidResponse. A non-array body, truncated
    // JSON or a number too large for a double throw ParseError instead.
    hub.serve(root(), hubtest::answer(R"([{"type":"file","path":"a.bin"}, 7])"));
    EXPECT_EQ(listError().kind(), DownloadError::Kind::invalidResponse);
    hub.serve(root(), hubtest::answer("42"));
    EXPECT_THROW(list(), HFTreeLister::ParseError);
    hub.serve(root(), hubtest::answer("[{"));
    EXPECT_THROW(list(), HFTreeLister::ParseError);
    hub.serve(root(), hubtest::answer(R"([{"type":"file","path":"a.bin","size":1e400}])"));
    EXPECT_THROW(list(), HFTreeLister::ParseError);
}

TEST_F(HFTreeListerTest, AFailureInASubFoldersSecondPageFailsTheWholeListing) {
    hub.serve(HubRepository(repoPath).pageSize(1).file("a.bin", "a").file("d/x.bin", "x").file("d/y.bin", "y"));
    // With one entry per page, d/y.bin sits on a second page whose answer is replaced by a 503.
    // The whole listing fails, and the message names folder d.
    hub.serve(root() + "/d?cursor=1", hubtest::answer("oops", 503));
    const auto error = listError();
    EXPECT_EQ(error.message(), "Rate limited while listing files in d (HTTP 503)");
}

TEST_F(HFTreeListerTest, ASelfLinkingPageStopsWithAWarningAndKeepsItsEntries) {
    // The root page's next link points back at itself. The entries already read are kept, and
    // exactly one warning names the repeated URL and the page count.
    hub.serve(HubRepository(repoPath).file("a.bin", "a").fault("", {RepositoryFault::Kind::selfLinkingPage}));
    EXPECT_EQ(pathsOf(list()), std::vector<std::string>{"a.bin"});
    EXPECT_EQ(linesWith("Pagination cursor for repo root repeats " + hub.baseUrl() + root() +
                        "; stopping after 1 page(s)."),
              std::vector<std::string>{"Pagination cursor for repo root repeats " + hub.baseUrl() + root() +
                                       "; stopping after 1 page(s)."});
}

TEST_F(HFTreeListerTest, AFolderThatListsItselfIsNotWalkedAgain) {
    // Folder d lists an entry for d itself; that entry is not expanded again, so d is requested
    // once.
    hub.serve(HubRepository(repoPath).file("d/x.bin", "x").fault("d", {RepositoryFault::Kind::listsItself}));
    EXPECT_EQ(pathsOf(list()), std::vector<std::string>{"d/x.bin"});
    EXPECT_EQ(hub.requestsFor(root() + "/d").size(), 1u);
}

TEST_F(HFTreeListerTest, AnEntryThatClimbsOutFailsTheListingWithAWarning) {
    // An entry path containing .. inside d fails the listing as invalid and logs exactly one
    // warning naming the folder and the path.
    hub.serve(HubRepository(repoPath).file("d/x.bin", "x").fault("d", {RepositoryFault::Kind::dotDotEntry}));
    EXPECT_EQ(listError().kind(), DownloadError::Kind::invalidResponse);
    EXPECT_EQ(linesWith("names an unsafe path").size(), 1u);
    EXPECT_NE(linesWith("Listing of d names an unsafe path: d/../escape.bin").size(), 0u);
}

TEST_F(HFTreeListerTest, OfflineModeMakesNoRequest) {
    tessaro::HFClient::setOfflineMode(true);
    // The error's operation names the tree path, and the hub records no request.
    const auto error = listError();
    EXPECT_EQ(error.kind(), DownloadError::Kind::networkDisabled);
    EXPECT_EQ(error.operation(), "listTree(/api/models/Norvale/r/tree/main)");
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(HFTreeListerTest, APageLargerThanTheLimitIsRefused) {
    HubAnswer huge = hubtest::answer("");
    // The answer is sized one byte over maxPageBytes, and reading it must fail as an invalid
    // response.
    huge.generatedSize = HFTreeLister::maxPageBytes + 1;
    hub.serve(root(), huge);
    EXPECT_EQ(listError().kind(), DownloadError::Kind::invalidResponse);
}

// The limits below are the lister's own loop; pages come from memory.
TEST_F(HFTreeListerTest, ListingsDeeperOrLongerThanTheLimitsAreRefused) {
    // Builds a 200 page with the given body and, when next is set, a Link header marking that URL
    // as the next page.
    const auto page = [](std::string body, std::optional<std::string> next) {
        HFTreeLister::Page result;
        result.response.status = 200;
        if (next) result.response.headers.set("Link", "<" + *next + ">; rel=\"next\"");
        result.body = std::move(body);
        return result;
    };
    int deepest = 0;
    const HFTreeLister::Fetch deep = [&](const platform::net::Url& url) {
        // Depth is the slash count beyond the six in the root path: main is 0, main/d is 1,
        // main/d/d is 2.
        const auto depth = static_cast<int>(std::count(url.path().begin(), url.path().end(), '/')) - 6;
        deepest = std::max(deepest, depth);
        const std::string folder = url.path().substr(std::string("/api/models/Norvale/r/tree/main/").size() - 1);
        // The folder is the path after main, with its leading slash, so the root yields child d
        // and /d yields d/d. Each page holds one deeper folder, so the walk descends until the
        // limit stops it.
        const std::string child = (folder.size() > 1 ? folder.substr(1) + "/" : "") + "d";
        return page(R"([{"type":"directory","path":")" + child + R"("}])", std::nullopt);
    };
    EXPECT_THROW(HFTreeLister::listTree(repoPath, "main", "", all(), deep), DownloadError);
    // The deepest folder fetched equals maxFolderDepth. A folder at that depth is still listed,
    // and only the next one down makes the listing throw.
    EXPECT_EQ(deepest, HFTreeLister::maxFolderDepth);

    int pages = 0;
    const HFTreeLister::Fetch endless = [&](const platform::net::Url&) {
        ++pages;
        // Each page links to a new cursor, so only the page limit can stop the loop. This Fetch
        // ignores the URL, so the hub is never asked for it.
        return page("[]", hub.baseUrl() + "/next?cursor=" + std::to_string(pages));
    };
    EXPECT_THROW(HFTreeLister::listTree(repoPath, "main", "", all(), endless), DownloadError);
    // Exactly maxPagesPerFolder pages are fetched before the listing throws.
    EXPECT_EQ(pages, HFTreeLister::maxPagesPerFolder);
}
