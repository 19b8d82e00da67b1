#include "engine/TTS/Chatterbox/Tokenizer/TokenizerJson.hpp"

#include "platform/foundation/FileSystem.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <unordered_set>

namespace tessaro {

nlohmann::json TokenizerJson::read(const std::filesystem::path& file) {
    return nlohmann::json::parse(platform::foundation::FileSystem::readFile(file));
}

nlohmann::json TokenizerJson::read(const std::filesystem::path& file, std::vector<std::string>& memberOrder) {
    std::unordered_set<std::string> seen;
    const auto recordMember = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (depth == 1 && event == nlohmann::json::parse_event_t::key && parsed.is_string()) {
            std::string name = parsed.get<std::string>();
            if (seen.insert(name).second) memberOrder.push_back(std::move(name));
        }
        return true;
    };
    return nlohmann::json::parse(platform::foundation::FileSystem::readFile(file), recordMember);
}

bool TokenizerJson::isId(const nlohmann::json& value) { return value.is_number_integer(); }

std::int64_t TokenizerJson::id(const nlohmann::json& value) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return INT64_MAX;
    }
    return value.get<std::int64_t>();
}

BpeMergeRanks TokenizerJson::mergeRanks(const nlohmann::json& merges) {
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
