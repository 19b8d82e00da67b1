#include "platform/ml/mil/BlobFile.hpp"

#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

// The first byte picks an element type, the next two an element count and the
// record offset (in 64-byte units); the rest is the weight file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace platform::ml::mil;
    if (size < 3) return 0;
    const auto type = dtypeFromBlobCode(data[0] % 18);
    const std::int64_t count = data[1];
    const std::uint64_t offset = 64u * data[2];
    const int fd = ::memfd_create("weights", 0);
    if (fd < 0) return 0;
    if (::write(fd, data + 3, size - 3) == static_cast<ssize_t>(size - 3) && type) {
        try {
            auto blob = BlobFile::open("/proc/self/fd/" + std::to_string(fd), "weights");
            Tensor tensor = blob->tensor(offset, *type, {count});
            for (std::int64_t i = 0; i < tensor.count(); ++i) (void)tensor.number(i);
        } catch (const ProgramError&) {
        }
    }
    ::close(fd);
    return 0;
}
