/*
 * Decodes the indexer JSON array into 64-bit ids, and turns every parse or shape problem into
 * std::runtime_error.
 */
#include "engine/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeIndexer.hpp"

#include "platform/foundation/FileSystem.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace tessaro {

std::vector<std::int64_t> Supertonic3UnicodeIndexer::decode(std::string_view json) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception& error) {
        throw std::runtime_error(error.what());
    }
    if (!document.is_array()) throw std::runtime_error("the indexer is not a JSON array");
    std::vector<std::int64_t> entries;
    entries.reserve(document.size());
    for (const auto& entry : document) {
        const bool fits = entry.is_number_integer() &&
                          !(entry.is_number_unsigned() && entry.get<std::uint64_t>() > INT64_MAX);
        if (!fits) {
            // entries.size() equals the index of the failing entry, since every earlier entry was
            // pushed.
            throw std::runtime_error("entry " + std::to_string(entries.size()) + " is not a 64-bit integer");
        }
        entries.push_back(entry.get<std::int64_t>());
    }
    return entries;
}

std::vector<std::int64_t> Supertonic3UnicodeIndexer::read(const std::filesystem::path& file) {
    return decode(platform::foundation::FileSystem::readFile(file));
}

}  // namespace tessaro
