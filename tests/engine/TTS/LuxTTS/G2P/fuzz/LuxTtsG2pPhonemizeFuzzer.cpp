#include "engine/TTS/LuxTTS/G2P/LuxTtsG2p.hpp"
#include "tests/support/LuxTtsG2pFixture.hpp"

#include <cstdint>
#include <string_view>

// Any text is phonemized without failing, over the tests' fixture resources.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const tessaro::LuxTtsG2p g2p(testsupport::LuxTtsG2pFixture::data());
    g2p.phonemize(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
