#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace platform::foundation {

// A file-system failure identified by a domain and a code, in the convention
// the model cache reports and inspects: the Cocoa file codes or a POSIX errno.
// The error that caused it, if any, is attached with std::throw_with_nested.
class FileError : public std::runtime_error {
public:
    static constexpr const char* cocoaDomain = "NSCocoaErrorDomain";
    static constexpr const char* posixDomain = "NSPOSIXErrorDomain";

    enum CocoaCode : int {
        noSuchFile = 4,
        readCorruptFile = 259,
        readNoSuchFile = 260,
    };

    FileError(std::string domain, int code, std::filesystem::path path, const std::string& description);

    static FileError cocoa(CocoaCode code, std::filesystem::path path, const std::string& description);
    // The errno of a failed call on `path`, with the system's text for it.
    static FileError posix(int errorNumber, std::filesystem::path path);

    const std::string& domain() const { return domain_; }
    int code() const { return code_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::string domain_;
    int code_;
    std::filesystem::path path_;
};

}  // namespace platform::foundation
