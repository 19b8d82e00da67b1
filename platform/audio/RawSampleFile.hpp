#pragma once

#include <cstddef>
#include <filesystem>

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

}  // namespace platform::audio
