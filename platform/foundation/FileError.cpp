/*
 * Builds FileError values that carry a domain, a code and a path; the POSIX form takes its text
 * from the generic error category, followed by the path.
 */
#include "platform/foundation/FileError.hpp"

#include <system_error>

namespace platform::foundation {

FileError::FileError(std::string domain, int code, std::filesystem::path path, const std::string& description)
    : std::runtime_error(description), domain_(std::move(domain)), code_(code), path_(std::move(path)) {}

FileError FileError::cocoa(CocoaCode code, std::filesystem::path path, const std::string& description) {
    return FileError(cocoaDomain, code, std::move(path), description);
}

FileError FileError::posix(int errorNumber, std::filesystem::path path) {
    // The message is the system's text for the errno, then ": " and the path.
    const std::string description = std::generic_category().message(errorNumber) + ": " + path.string();
    return FileError(posixDomain, errorNumber, std::move(path), description);
}

}  // namespace platform::foundation
