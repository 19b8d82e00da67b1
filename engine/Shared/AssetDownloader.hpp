#pragma once

#include "engine/Shared/AppLogger.hpp"
#include "platform/net/SessionConfiguration.hpp"
#include "platform/net/Url.hpp"

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

namespace tessaro {

// Fetches one resource file from a URL to a local path, outside the
// repository machinery: no listing, no revision marker, no retries. In the
// hub client's offline mode nothing is requested (DownloadError::networkDisabled).
class AssetDownloader {
public:
    // Take (bytes, destination) and (temporary file, destination); callable from any thread.
    using Writer = std::function<void(std::string_view, const std::filesystem::path&)>;
    using Mover = std::function<void(const std::filesystem::path&, const std::filesystem::path&)>;

    // `data` keeps the body in memory for the writer; `file` streams it into a
    // private temporary file for the mover, which is deleted unless the mover took it.
    struct TransferMode {
        enum class Kind { data, file };
        Kind kind;
        Writer writer;
        Mover mover;

        static TransferMode data(Writer writer) { return {Kind::data, std::move(writer), {}}; }
        static TransferMode file(Mover mover) { return {Kind::file, {}, std::move(mover)}; }
    };

    struct Descriptor {
        std::string description;
        platform::net::Url remoteURL;
        std::filesystem::path destinationURL;
        bool skipIfExists;
        TransferMode transferMode;
    };

    // The answer was no HTTP 2xx; `statusCode` is -1 when it was no HTTP answer.
    class Error : public std::runtime_error {
    public:
        static Error invalidResponse(std::string description, int statusCode);
        const std::string& description() const { return description_; }
        int statusCode() const { return statusCode_; }

    private:
        Error(std::string description, int statusCode);
        std::string description_;
        int statusCode_;
    };

    // Writes atomically.
    static void defaultDataWriter(std::string_view bytes, const std::filesystem::path& destination);
    // Replaces the destination; copies where a rename cannot cross file systems.
    static void defaultFileMover(const std::filesystem::path& temporary, const std::filesystem::path& destination);

    // The destination, downloaded unless `skipIfExists` finds it present.
    static std::filesystem::path ensure(const Descriptor& descriptor,
                                        const platform::net::SessionConfiguration& session, const AppLogger& logger,
                                        std::stop_token stop = {});
    static std::string fetchData(const platform::net::Url& url, const std::string& description,
                                 const platform::net::SessionConfiguration& session, const AppLogger& logger,
                                 std::stop_token stop = {});
};

}  // namespace tessaro
