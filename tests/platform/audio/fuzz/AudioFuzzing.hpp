#pragma once

#include "platform/audio/AudioFile.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

// Opens the bytes as an audio file with `open` and reads every frame; an open
// or read failure is the only acceptable outcome for bad input.
inline void decodeEverything(const std::uint8_t* data, std::size_t size,
                             const std::function<std::unique_ptr<platform::audio::AudioFile>(const std::filesystem::path&)>& open) {
    const int fd = ::memfd_create("audio", 0);
    if (fd < 0) return;
    if (::write(fd, data, size) == static_cast<ssize_t>(size)) {
        try {
            const auto file = open("/proc/self/fd/" + std::to_string(fd));
            auto buffer = platform::audio::PcmBuffer::create(file->processingFormat(), 4096);
            for (file->read(*buffer, 4096); buffer->frameLength() > 0; file->read(*buffer, 4096)) {
            }
        } catch (const platform::audio::AudioFileError&) {
        }
    }
    ::close(fd);
}
