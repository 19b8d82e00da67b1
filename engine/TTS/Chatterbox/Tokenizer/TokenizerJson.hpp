#pragma once

#include "engine/TTS/Chatterbox/Tokenizer/BpeMergeRanks.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tessaro {

// Reading the tokenizer files and the merge lists of the Hugging Face tokenizer
// layout. Objects are read into sorted maps: an order-preserving object finds
// each member by a linear scan, which is quadratic on a 150,000-entry vocabulary.
class TokenizerJson {
public:
    // The file's JSON: the file system's error naming the path for an unreadable
    // file, the JSON library's error for one that is not JSON.
    static nlohmann::json read(const std::filesystem::path& file);
    // The same, with the top-level object's member names in file order (a
    // repeated name at its first place) for files whose order matters.
    static nlohmann::json read(const std::filesystem::path& file, std::vector<std::string>& memberOrder);
    // The same, with the members of model.vocab handed to `member` as they are
    // parsed (a repeated name again, after its earlier value) instead of kept in
    // the JSON, where that object is left empty: a sorted tree of a 150,000-entry
    // vocabulary costs more to build than the rest of the file. `vocabStarts`
    // runs at each vocab object, as a later one replaces the earlier members.
    struct VocabReceiver {
        std::function<void()> vocabStarts;
        std::function<void(std::string&& name, const nlohmann::json& value)> member;
    };
    static nlohmann::json read(const std::filesystem::path& file, const VocabReceiver& vocab);

    // A JSON integer (not 1.5, 1e3, true or "7").
    static bool isId(const nlohmann::json& value);
    // An id's value; unsigned values beyond the signed range read as its maximum,
    // so range checks still reject them.
    static std::int64_t id(const nlohmann::json& value);

    // "left right" strings and [left, right] pairs ranked by position; any other
    // element is skipped but keeps its position; a repeated key keeps the later one.
    static BpeMergeRanks mergeRanks(const nlohmann::json& merges);
};

}  // namespace tessaro
