/*
 * Feeds each fuzz input to decodeEverything, using AudioFile::open.
 */
#include "tests/platform/audio/fuzz/AudioFuzzing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    decodeEverything(data, size, platform::audio::AudioFile::open);
    return 0;
}
