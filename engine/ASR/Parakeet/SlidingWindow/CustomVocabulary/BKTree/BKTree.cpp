/*
 * Builds and queries an edit-distance tree over vocabulary terms. The constructor pairs each term
 * with its lower-cased text; build makes the first entry a node, groups the rest by Levenshtein
 * distance to it and builds each group as a child subtree. search walks the tree with an explicit
 * stack and visits only children whose key lies within maxDistance of the query's distance to the
 * node, a cut the triangle inequality allows.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"

#include "engine/Shared/StringUtils.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <limits>

namespace tessaro {

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) : termCount_(terms.size()) {
    std::vector<Entry> entries;
    entries.reserve(terms.size());
    for (const auto& term : terms) entries.emplace_back(&term, term.textLowercased);
    root_ = build(entries);
}

std::shared_ptr<const BKTree::Node> BKTree::build(const std::vector<Entry>& entries) {
    if (entries.empty()) return nullptr;
    // Nodes copy their term, so the pointers in `entries` need only live through construction;
    // duplicate texts land in the distance-0 child.
    auto node = std::make_shared<Node>(Node{*entries.front().first, entries.front().second, {}});
    std::map<std::int64_t, std::vector<Entry>> groups;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        groups[StringUtils::levenshteinDistance(entries[i].second, node->normalizedText)].push_back(entries[i]);
    }
    for (const auto& [distance, group] : groups) node->children.emplace(distance, build(group));
    return node;
}

std::vector<BKTree::SearchResult> BKTree::search(std::string_view query, std::int64_t maxDistance) const {
    std::vector<SearchResult> results;
    if (!root_ || maxDistance < 0) return results;
    const std::string lowered = platform::text::UnicodeText::lowercased(query);
    std::vector<const Node*> stack{root_.get()};
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        const std::int64_t distance = StringUtils::levenshteinDistance(lowered, node->normalizedText);
        if (distance <= maxDistance) results.push_back({node->term, node->normalizedText, distance});
        // Example: distance 3 with maxDistance 1 visits child keys 2 to 4.
        const auto low = node->children.lower_bound(std::max<std::int64_t>(0, distance - maxDistance));
        // When distance + maxDistance would overflow, every child from the low key on is visited.
        const bool unbounded = maxDistance > std::numeric_limits<std::int64_t>::max() - distance;
        const auto high = unbounded ? node->children.end() : node->children.upper_bound(distance + maxDistance);
        for (auto child = low; child != high; ++child) stack.push_back(child->second.get());
    }
    return results;
}

}  // namespace tessaro
