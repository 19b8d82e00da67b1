#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/DudevaRer/V3/DudevaRerV3Assets.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string_view>

namespace {

// What the resolver relies on before it joins a path to the language folder.
bool staysInside(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    for (std::size_t start = 0;;) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (end == path.size()) return true;
        start = end + 1;
    }
}

}  // namespace

// Any bytes give a selection of distinct paths inside the folder, or an error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tessaro::DudevaRerV3Assets;
    try {
        const auto manifest = DudevaRerV3Assets::decodeManifest(std::string_view(reinterpret_cast<const char*>(data), size));
        std::set<std::string> paths;
        for (const auto& file : DudevaRerV3Assets::selectedFiles(manifest)) {
            if (!staysInside(file.path) || !paths.insert(file.path).second) std::abort();
        }
    } catch (const tessaro::DudevaRerError&) {
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
