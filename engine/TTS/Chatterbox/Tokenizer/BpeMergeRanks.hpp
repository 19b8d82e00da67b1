#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessaro {

struct StringViewHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// A table keyed by text that is looked up by view, without building a string.
template <class Value>
using TextTable = std::unordered_map<std::string, Value, StringViewHash, std::equal_to<>>;

// The ranked merges of a byte-pair tokenizer, keyed "left right".
class BpeMergeRanks {
public:
    // A key set twice keeps the later rank.
    void set(std::string key, std::int64_t rank) { ranks_.insert_or_assign(std::move(key), rank); }
    std::size_t size() const { return ranks_.size(); }

    // Joins the pieces of `text` that start at `starts` (ascending, the first 0):
    // each step joins the leftmost adjacent pair of the lowest rank, until no
    // pair is ranked. Pending pairs sit in a heap keyed on (rank, position), so a
    // long word costs n log n rather than a rescan per join. Returns the symbols
    // as views into `text`.
    std::vector<std::string_view> merge(std::string_view text, const std::vector<std::size_t>& starts) const;

    // Where each scalar of well-formed UTF-8 starts: the pieces of a word before merging.
    static std::vector<std::size_t> scalarStarts(std::string_view utf8);

private:
    TextTable<std::int64_t> ranks_;
};

}  // namespace tessaro
