#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// Edit-distance index over the lower-cased texts of vocabulary terms.
class BKTree {
public:
    struct SearchResult {
        CustomVocabularyTerm term;
        std::string normalizedText;
        std::int64_t distance;
        bool operator==(const SearchResult&) const = default;
    };

    explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

    // Every term whose text lies within `maxDistance` edits of the lower-cased query, in no defined order.
    std::vector<SearchResult> search(std::string_view query, std::int64_t maxDistance) const;

    bool isEmpty() const { return root_ == nullptr; }
    std::size_t count() const { return termCount_; }

private:
    struct Node;
    using Entry = std::pair<const CustomVocabularyTerm*, std::string>;
    static std::shared_ptr<const Node> build(const std::vector<Entry>& entries);

    std::shared_ptr<const Node> root_;
    std::size_t termCount_;
};

struct BKTree::Node {
    CustomVocabularyTerm term;
    std::string normalizedText;
    // Each child's subtree holds exactly the terms at that distance from this text.
    std::map<std::int64_t, std::shared_ptr<const Node>> children;
};

}  // namespace tessaro
