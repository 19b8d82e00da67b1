#include "engine/TTS/Chatterbox/Tokenizer/TokenizerJson.hpp"

#include "platform/foundation/FileSystem.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace tessaro {

nlohmann::ordered_json TokenizerJson::read(const std::filesystem::path& file) {
    return nlohmann::ordered_json::parse(platform::foundation::FileSystem::readFile(file));
}

bool TokenizerJson::isId(const nlohmann::ordered_json& value) { return value.is_number_integer(); }

std::int64_t TokenizerJson::id(const nlohmann::ordered_json& value) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return INT64_MAX;
    }
    return value.get<std::int64_t>();
}

BpeMergeRanks TokenizerJson::mergeRanks(const nlohmann::ordered_json& merges) {
    BpeMergeRanks ranks;
    std::int64_t position = 0;
    for (const auto& element : merges) {
        if (element.is_string()) {
            ranks.set(element.get<std::string>(), position);
        } else if (element.is_array() && element.size() == 2 && element[0].is_string() && element[1].is_string()) {
            ranks.set(element[0].get<std::string>() + " " + element[1].get<std::string>(), position);
        }
        ++position;
    }
    return ranks;
}

}  // namespace tessaro
