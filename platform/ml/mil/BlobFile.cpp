/*
 * Maps a weight file read-only and turns its records into tensors. open checks the header's size
 * and version; BlobFile::tensor checks the 64-byte record header at an offset against the
 * requested type and shape, then either borrows the payload in place, keeping the BlobFile alive
 * through shared_from_this, or unpacks sub-byte elements to one per byte. packedByteCount and
 * unpackBits give the packed size and decoding used for sub-byte data.
 */
#include "platform/ml/mil/BlobFile.hpp"

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::ml::mil {

namespace {

// Files shorter than the header are refused, and no record may start inside it.
constexpr std::uint64_t kHeaderSize = 64;
// Record header: marker at 0, type code at 4, byte count at 8, payload offset at 16, padding bits
// at 24.
constexpr std::uint64_t kRecordSize = 64;
constexpr std::uint32_t kSentinel = 0xDEADBEEF;

// memcpy keeps reads at unaligned addresses defined; bytes are taken in host byte order.
template <class T> T readLittle(const unsigned char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Closes the descriptor on every exit path, throws included; the mapping stays valid after the
// close.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::uint64_t packedByteCount(std::int64_t count, DType type) {
    std::uint64_t bits = 0;
    if (count < 0 || __builtin_mul_overflow(static_cast<std::uint64_t>(count),
                                            static_cast<std::uint64_t>(packedBits(type)), &bits)) {
        throw ProgramError("an element count overflows");
    }
    // Rounds up to whole bytes. Example: 5 elements of 4 bits are 20 bits, so 2 bytes plus 1 for
    // the remainder, 3 bytes.
    return bits / 8 + (bits % 8 != 0 ? 1 : 0);
}

void unpackBits(std::span<const unsigned char> bytes, std::int64_t count, int bits, bool isSigned, void* out) {
    auto* target = static_cast<unsigned char*>(out);
    // Example: bits = 4 gives mask 0xF.
    const unsigned mask = (1u << bits) - 1u;
    for (std::int64_t index = 0; index < count; ++index) {
        const std::uint64_t first = static_cast<std::uint64_t>(index) * static_cast<std::uint64_t>(bits);
        const std::uint64_t byte = first / 8;
        const unsigned shift = static_cast<unsigned>(first % 8);
        unsigned window = bytes[byte];
        // Two bytes are read because an element can straddle a byte boundary. Example: bits = 3,
        // index 2: first = 6, byte 0, shift 6, and its top bit lies in byte 1.
        if (byte + 1 < bytes.size()) window |= static_cast<unsigned>(bytes[byte + 1]) << 8;
        unsigned value = (window >> shift) & mask;
        // Fills the bits above the element. Example: bits = 4, value 0xE becomes byte 0xFE, which
        // is -2.
        if (isSigned && (value & (1u << (bits - 1))) != 0) value |= ~mask;
        target[index] = static_cast<unsigned char>(value);
    }
}

std::shared_ptr<const BlobFile> BlobFile::open(const std::filesystem::path& file, std::string displayName) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw ProgramError(displayName + ": cannot be opened");
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        throw ProgramError(displayName + ": is not a regular file");
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size < kHeaderSize) throw ProgramError(displayName + ": is shorter than a weight file header");
    // Private and read-only: the file's pages are never written.
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (mapping == MAP_FAILED) throw ProgramError(displayName + ": cannot be mapped");
    // Weights are streamed through once per prediction: in 4 KiB pages the
    // page walks cost more than the reads (several times over in a virtual
    // machine), so pages read from the disk come in as huge pages where the
    // kernel can, and are mapped whole.
    ::madvise(mapping, size, MADV_HUGEPAGE);
    // The first prediction reads every weight: mapping the pages in one call
    // costs a fraction of a fault per page. Older kernels only read ahead.
    if (::madvise(mapping, size, MADV_POPULATE_READ) != 0) ::madvise(mapping, size, MADV_WILLNEED);
    // The BlobFile owns the mapping before the version check, so its destructor unmaps if the
    // check throws.
    std::shared_ptr<const BlobFile> blob(new BlobFile(static_cast<const unsigned char*>(mapping), size, std::move(displayName)));
    // The version is the 32-bit value at byte 4 of the header.
    const auto version = readLittle<std::uint32_t>(blob->data_ + 4);
    if (version != 2) {
        throw ProgramError(blob->displayName_ + ": has weight file version " + std::to_string(version) + ", not 2");
    }
    return blob;
}

BlobFile::BlobFile(const unsigned char* data, std::uint64_t size, std::string displayName)
    : data_(data), size_(size), displayName_(std::move(displayName)) {}

BlobFile::~BlobFile() { ::munmap(const_cast<unsigned char*>(data_), size_); }

Tensor BlobFile::tensor(std::uint64_t recordOffset, DType type, const Shape& shape) const {
    const std::string place = displayName_ + ": record at offset " + std::to_string(recordOffset);
    // Checking recordOffset > size_ first keeps size_ - recordOffset from wrapping; the whole
    // 64-byte record must lie inside the file.
    if (recordOffset % 64 != 0 || recordOffset < kHeaderSize || recordOffset > size_ || size_ - recordOffset < kRecordSize) {
        throw ProgramError(place + " lies outside the file or off a 64-byte boundary");
    }
    const unsigned char* record = data_ + recordOffset;
    if (readLittle<std::uint32_t>(record) != kSentinel) throw ProgramError(place + " has no record marker");
    const auto code = readLittle<std::uint32_t>(record + 4);
    const auto byteCount = readLittle<std::uint64_t>(record + 8);
    const auto payload = readLittle<std::uint64_t>(record + 16);
    const auto paddingBits = readLittle<std::uint64_t>(record + 24);
    if (dtypeFromBlobCode(code) != type) {
        throw ProgramError(place + " holds type code " + std::to_string(code) + " but the program reads " +
                           std::string(dtypeName(type)));
    }
    // Written as subtractions so no sum can overflow; the payload must also start after its record
    // header.
    if (payload > size_ || byteCount > size_ - payload || payload < recordOffset + kRecordSize) {
        throw ProgramError(place + " has data outside the file");
    }
    // Elements are used in place, so their start must be aligned as the format lays it out.
    if (payload % 64 != 0) throw ProgramError(place + " has data off a 64-byte boundary");
    const std::int64_t count = elementCount(shape);
    const std::uint64_t expected = packedByteCount(count, type);
    const int bits = packedBits(type);
    // Unused bits in the last byte. Example: 5 elements of 4 bits: expected 3 bytes = 24 bits, 20
    // used, padding 4.
    const std::uint64_t expectedPadding = expected * 8 - static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(bits);
    // Padding is compared only for sub-byte types; for wider types it is 0 by construction.
    if (byteCount != expected || (bits < 8 && paddingBits != expectedPadding)) {
        throw ProgramError(place + " holds " + std::to_string(byteCount) + " bytes but " +
                           std::string(dtypeName(type)) + " " + shapeString(shape) + " needs " +
                           std::to_string(expected));
    }
    if (expected > kMaxTensorBytes) throw ProgramError(place + " exceeds 4 GiB");
    const unsigned char* elements = data_ + payload;
    // Byte-sized elements are borrowed from the mapping; the tensor keeps this BlobFile alive.
    if (bits >= 8) return Tensor::borrow(type, shape, shared_from_this(), elements);
    // Sub-byte types get a fresh tensor, so their elements do not live in the mapping.
    Tensor unpacked = Tensor::make(type, shape);
    unpackBits({elements, static_cast<std::size_t>(byteCount)}, count, bits, isSigned(type), unpacked.mutableData());
    return unpacked;
}

}  // namespace platform::ml::mil
