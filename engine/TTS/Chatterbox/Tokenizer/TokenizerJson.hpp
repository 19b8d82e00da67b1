#pragma once

#include "engine/TTS/Chatterbox/Tokenizer/BpeMergeRanks.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>

namespace tessaro {

// Reading the tokenizer files: order-preserving JSON and the merge lists of
// the Hugging Face tokenizer layout.
class TokenizerJson {
public:
    // The file's JSON: the file system's error naming the path for an unreadable
    // file, the JSON library's error for one that is not JSON.
    static nlohmann::ordered_json read(const std::filesystem::path& file);

    // A JSON integer (not 1.5, 1e3, true or "7").
    static bool isId(const nlohmann::ordered_json& value);
    // An id's value; unsigned values beyond the signed range read as its maximum,
    // so range checks still reject them.
    static std::int64_t id(const nlohmann::ordered_json& value);

    // "left right" strings and [left, right] pairs ranked by position; any other
    // element is skipped but keeps its position; a repeated key keeps the later one.
    static BpeMergeRanks mergeRanks(const nlohmann::ordered_json& merges);
};

}  // namespace tessaro
