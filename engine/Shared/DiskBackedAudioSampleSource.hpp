#pragma once

#include "engine/Shared/AudioSampleSource.hpp"

#include <filesystem>
#include <memory>

namespace platform::foundation {
class MappedFile;
}

namespace tessaro {

// Serves a file of raw 32-bit float mono samples (native byte order, no
// header) mapped into memory. Copies share one mapping, which goes when the
// last copy does; the file itself stays until cleanup().
class DiskBackedAudioSampleSource final : public AudioSampleSource {
public:
    static constexpr std::int64_t floatStride = 4;

    // Maps the file; throws std::system_error.
    explicit DiskBackedAudioSampleSource(std::filesystem::path fileURL);

    const std::filesystem::path& fileURL() const { return fileURL_; }
    std::int64_t sampleCount() const override { return sampleCount_; }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;
    // Deletes the backing file, ignoring any failure. Reading afterwards is
    // outside the contract.
    void cleanup() const;

private:
    std::shared_ptr<const platform::foundation::MappedFile> mappedData_;
    std::filesystem::path fileURL_;
    std::int64_t sampleCount_;
};

}  // namespace tessaro
