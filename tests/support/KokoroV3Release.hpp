#pragma once

#include "engine/TTS/DudevaRer/DudevaRerVariant.hpp"
#include "engine/TTS/DudevaRer/V3/DudevaRerV3Assets.hpp"
#include "tests/support/HubRepository.hpp"
#include "tests/support/LoopbackHub.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct KokoroV3ReleaseFile {
    std::string path;
    std::string bytes;
    ContentIdentity identity = ContentIdentity::git;
};

// A generated ANE-v3 Kokoro release for one language: the language folder
// (scripted fast/ and decoder/ packages, "fast/native-source.json", the
// manifest over them) at the v3 revision, and at the base revision the base
// packages under "ANE" and "ANE-zh", the 1416-byte English vocabulary and the
// voices. `serve` puts it on a loopback hub and returns the pins that trust it.
class KokoroV3Release {
public:
    using Variant = tessaro::DudevaRerVariant;
    using Pins = tessaro::DudevaRerV3Assets::Pins;

    explicit KokoroV3Release(Variant variant = Variant::english);

    Variant variant;
    // Relative to the language's remote prefix; each one is a manifest entry.
    std::vector<KokoroV3ReleaseFile> languageFiles;
    // Repository paths at the base revision.
    std::vector<KokoroV3ReleaseFile> baseFiles;
    // Applied to the generated manifest before it is served and pinned.
    std::function<void(nlohmann::json&)> editManifest;
    std::size_t listingPageSize = 1000;

    std::string manifestBytes() const;
    Pins pins() const;
    // Every file at both revisions, and the base listing of the variant's base directory.
    Pins serve(LoopbackHub& hub) const;

    // The base listing's pages as the hub serves them, "Link"-chained.
    std::vector<HubAnswer> listingPages(const std::string& baseUrl) const;
    // The key the hub matches the listing's page `page` (0 is the first) by.
    std::string listingKey(std::size_t page) const;
    std::string languageResolvePath(const std::string& path) const;
    std::string baseResolvePath(const std::string& path) const;
    const std::string& languageFile(const std::string& path) const;
    const std::string& baseFile(const std::string& path) const;

    static std::string baseDirectory(Variant variant);
    // 510 x 256 little-endian floats, varied by `seed`.
    static std::string voicePack(int seed);
    // The same pack as a JSON voice with members "1" ... "510".
    static std::string englishVoiceJson(int seed);
    // Value `index` of the seeded pack; exact in decimal, so JSON keeps it.
    static float voiceValue(int seed, std::size_t index);
    static const std::string& englishVocab();
    // "native-source.json" with a 20-point DFT (cos, -sin) for bins 0...10 as bases.
    static std::string nativeSourceJson(const std::vector<float>& weights = {0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f,
                                                                             0.0f, 0.0f, 0.0f, 0.0f},
                                        float bias = 0.0f);

private:
    HubRepository languageRepository() const;
    HubRepository baseRepository() const;
};

}  // namespace testsupport
