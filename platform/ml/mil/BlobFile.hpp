#pragma once

#include "platform/ml/mil/Tensor.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace platform::ml::mil {

// One weight file, mapped read-only. Its records are checked when a program
// asks for them: the file comes from a download and is not trusted.
class BlobFile : public std::enable_shared_from_this<BlobFile> {
public:
    // Maps `file` and checks its header; throws ProgramError naming `displayName`.
    static std::shared_ptr<const BlobFile> open(const std::filesystem::path& file, std::string displayName);
    ~BlobFile();
    BlobFile(const BlobFile&) = delete;
    BlobFile& operator=(const BlobFile&) = delete;

    // The elements of the record at `recordOffset`, which must hold `type`
    // with exactly as many elements as `shape`. Byte-sized types stay in the
    // mapping; sub-byte types are unpacked to one element per byte.
    Tensor tensor(std::uint64_t recordOffset, DType type, const Shape& shape) const;

    std::uint64_t size() const { return size_; }

private:
    BlobFile(const unsigned char* data, std::uint64_t size, std::string displayName);

    const unsigned char* data_;
    std::uint64_t size_;
    std::string displayName_;
};

// Unpacks `count` elements of `bits` bits each from a little-endian bit stream
// (element i in bits [i*bits, (i+1)*bits)); signed values are sign-extended.
void unpackBits(std::span<const unsigned char> bytes, std::int64_t count, int bits, bool isSigned, void* out);
// Bytes needed for `count` packed elements of `type`; throws on overflow.
std::uint64_t packedByteCount(std::int64_t count, DType type);

}  // namespace platform::ml::mil
