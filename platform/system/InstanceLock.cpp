/*
 * Holds an exclusive flock for the lifetime of an InstanceLock. acquire makes the folder and the
 * file, tries the lock once without waiting, and hands the descriptor to an object whose
 * destructor closes it, which releases the lock.
 */
#include "platform/system/InstanceLock.hpp"

#include "platform/foundation/FileSystem.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform::system {

std::unique_ptr<InstanceLock> InstanceLock::acquire(const std::filesystem::path& file) {
    foundation::FileSystem::createPrivateDirectories(file.parent_path());
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) throw std::system_error(errno, std::generic_category(), file.string());
    int result = 0;
    do {
        result = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return std::unique_ptr<InstanceLock>(new InstanceLock(descriptor));
    const int error = errno;
    ::close(descriptor);
    // EWOULDBLOCK means another holder, which is an expected answer and gives null rather than an
    // exception.
    if (error == EWOULDBLOCK) return nullptr;
    throw std::system_error(error, std::generic_category(), file.string());
}

InstanceLock::~InstanceLock() { ::close(descriptor_); }

}  // namespace platform::system
