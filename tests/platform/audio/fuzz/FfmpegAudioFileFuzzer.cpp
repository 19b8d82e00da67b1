/*
 * Feeds each fuzz input to decodeEverything, decoding with FfmpegAudioFile::open instead.
 */
#include "platform/audio/FfmpegAudioFile.hpp"

#include "tests/platform/audio/fuzz/AudioFuzzing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    decodeEverything(data, size, platform::audio::FfmpegAudioFile::open);
    return 0;
}
