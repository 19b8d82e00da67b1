/*
 * Maps a raw float file once and serves sample copies from it. The count is whole 4-byte samples,
 * so 10 bytes give 2 samples.
 */
#include "engine/Shared/DiskBackedAudioSampleSource.hpp"

#include "platform/foundation/MappedFile.hpp"

namespace tessaro {

// sampleCount_ reads mappedData_, which is declared and therefore initialised before it.
DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::filesystem::path fileURL)
    : mappedData_(platform::foundation::MappedFile::map(fileURL)), fileURL_(std::move(fileURL)),
      sampleCount_(static_cast<std::int64_t>(mappedData_->byteCount()) / floatStride) {}

void DiskBackedAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
    copyClamped(reinterpret_cast<const float*>(mappedData_->data()), sampleCount_, destination, offset, count);
}

void DiskBackedAudioSampleSource::cleanup() const {
    std::error_code ignored;
    std::filesystem::remove(fileURL_, ignored);
}

}  // namespace tessaro
