#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

namespace platform::audio {

// Writes raw 32-bit float samples (native byte order, no header) to a file
// that it creates itself, so it never writes into a file someone else made.
class RawSampleFileWriter {
public:
    // Creates the file exclusively with mode 0600; throws std::system_error.
    explicit RawSampleFileWriter(const std::filesystem::path& path);
    ~RawSampleFileWriter();
    RawSampleFileWriter(const RawSampleFileWriter&) = delete;
    RawSampleFileWriter& operator=(const RawSampleFileWriter&) = delete;

    // Throws std::system_error.
    void write(const float* samples, std::size_t count);
    // Flushes to disk and closes; throws std::system_error.
    void synchronizeAndClose();

private:
    std::filesystem::path path_;
    int fd_;
};

// A read-only mapping of a whole file (an empty file maps to nothing).
class MappedFile {
public:
    // Throws std::system_error.
    static std::shared_ptr<const MappedFile> map(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const std::byte* data() const { return data_; }
    std::size_t byteCount() const { return size_; }

private:
    MappedFile(const std::byte* data, std::size_t size) : data_(data), size_(size) {}

    const std::byte* data_;
    std::size_t size_;
};

}  // namespace platform::audio
