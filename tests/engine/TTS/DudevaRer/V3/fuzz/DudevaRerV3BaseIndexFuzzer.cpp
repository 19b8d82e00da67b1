/*
 * Fuzzes the base-index reader. Any bytes are decoded as tree entries, then filtered against a
 * manifest for each of two folders. The kept list is encoded and decoded again, and it must come
 * back with the same length and the same paths and sizes in the same order, or the run aborts.
 */
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/DudevaRer/V3/DudevaRerV3Assets.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// Builds a schema-1 manifest whose base lists seven model names under the given folder; only the
// folder differs between the two runs.
tessaro::DudevaRerV3Assets::Manifest manifest(const char* directory) {
    tessaro::DudevaRerV3Assets::Manifest value;
    value.schemaVersion = 1;
    value.base.directory = directory;
    value.base.models = {"KokoroAlbert",   "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody",
                         "KokoroNoise_v2", "KokoroVocoder",    "KokoroTail"};
    return value;
}

}  // namespace

// A listing page or cached index gives the kept package entries, which encode
// and decode to themselves, or a reader error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tessaro::DudevaRerV3Assets;
    try {
        const auto candidates = DudevaRerV3Assets::decodeTreeFiles(std::string_view(reinterpret_cast<const char*>(data), size));
        for (const char* directory : {"ANE", "ANE-zh"}) {
            // The inner try lets a reader error for one folder still leave the other folder
            // tested.
            try {
                const auto kept = DudevaRerV3Assets::basePackageFiles(candidates, manifest(directory));
                const auto again = DudevaRerV3Assets::decodeTreeFiles(DudevaRerV3Assets::encodeTreeFiles(kept));
                if (again.size() != kept.size()) std::abort();
                for (std::size_t i = 0; i < kept.size(); ++i) {
                    if (again[i].path != kept[i].path || again[i].size != kept[i].size) std::abort();
                }
            } catch (const tessaro::DudevaRerError&) {
            }
        }
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
