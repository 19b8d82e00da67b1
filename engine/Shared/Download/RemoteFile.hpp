#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessaro {

// One file of a repository listing.
struct RemoteFile {
    // The identity of the file's content, as listed (no case folding, no check).
    struct ContentID {
        enum class Kind { lfsSHA256, gitBlobSHA1 };
        Kind kind;
        std::string digest;

        static ContentID lfsSHA256(std::string digest) { return {Kind::lfsSHA256, std::move(digest)}; }
        static ContentID gitBlobSHA1(std::string digest) { return {Kind::gitBlobSHA1, std::move(digest)}; }
        bool operator==(const ContentID&) const = default;
    };

    std::string path;        // from the repository root, exactly as listed
    std::int64_t size = -1;  // -1 when the listing gave no integral size
    std::optional<ContentID> contentID;

    bool operator==(const RemoteFile&) const = default;
};

}  // namespace tessaro
