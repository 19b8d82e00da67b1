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
    // Scratch space for merging, reused across the words of a text so that a
    // word allocates nothing once the buffers have grown. One per thread.
    class Workspace {
    public:
        // The word as pieces: `text`, and where each piece starts (ascending, the first 0).
        std::string text;
        std::vector<std::size_t> starts;

        // Pieces that are the word's Unicode scalars (well-formed UTF-8).
        void setScalars(std::string_view word);

    private:
        friend class BpeMergeRanks;
        struct PendingPair {
            std::int64_t rank;
            std::size_t left;
            std::size_t leftEnd;
            std::size_t rightEnd;
        };
        std::vector<std::size_t> ends_;
        std::vector<std::size_t> next_;
        std::vector<std::size_t> previous_;
        std::vector<PendingPair> pending_;
        std::string key_;
        std::vector<std::string_view> symbols_;
    };

    // A key set twice keeps the later rank.
    void set(std::string key, std::int64_t rank) { ranks_.insert_or_assign(std::move(key), rank); }
    std::size_t size() const { return ranks_.size(); }

    // Joins the workspace's pieces: each step joins the leftmost adjacent pair of
    // the lowest rank, until no pair is ranked. Pending pairs sit in a heap keyed
    // on (rank, position), so a long word costs n log n rather than a rescan per
    // join. The symbols view the workspace's text and last until its next use.
    const std::vector<std::string_view>& merge(Workspace& workspace) const;

private:
    void queue(Workspace& workspace, std::size_t left) const;

    TextTable<std::int64_t> ranks_;
};

}  // namespace tessaro
