#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseTokenizer.hpp"

#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace tessaro {
namespace {

using Dictionary = JapaneseMecabDictionary;

struct Scalar {
    char32_t scalar;
    std::int64_t length;
};

struct Candidate {
    std::int64_t byteLength;
    std::int64_t leftID;
    std::int64_t rightID;
    std::int64_t cost;
    std::int64_t featureOffset;
    bool isUnknown;
};

// Context ids are 16-bit, feature offsets 32-bit and character types 8-bit in the dictionary files.
struct Node {
    std::int64_t start;
    std::int64_t end;
    std::int64_t cost;
    std::int64_t previous;
    std::int64_t nextSameEnd;
    std::uint32_t featureOffset;
    std::int32_t rightID;
    std::int32_t charType;
    bool isUnknown;
};

// `text` is well-formed UTF-8 and `offset` starts a scalar inside it.
Scalar scalarAt(std::string_view text, std::int64_t offset) {
    const auto at = static_cast<std::size_t>(offset);
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t scalar = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) scalar = (scalar << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    return {scalar, static_cast<std::int64_t>(length)};
}

// One tokenize call: the lattice over the text's bytes and its cheapest path.
// Now and then it keeps only the nodes a later node can still connect to and
// the paths behind them; where those paths meet, the path up to there is
// settled and its words are taken. Memory follows the unsettled stretch, not
// the text (a long text otherwise costs about a hundred bytes a byte).
class Lattice {
public:
    Lattice(const Dictionary& dictionary, std::string_view text, std::size_t compactAfterNodes)
        : dictionary_(dictionary), text_(text), compactAfterNodes_(compactAfterNodes),
          nextCompaction_(compactAfterNodes), unknownEntries_(dictionary.categoryNames().size() + 1) {
        // About two nodes a byte on Japanese prose, up to the first compaction.
        const std::size_t expected = std::min(text.size(), compactAfterNodes);
        nodes_.reserve(2 * expected);
        positions_.reserve(expected + 1);
        addNode({0, 0, 0, -1, -1, 0, 0, 0, false});
    }

    std::vector<JapaneseTokenizer::Word> run() {
        const auto size = static_cast<std::int64_t>(text_.size());
        for (std::int64_t offset = 0; offset < size;) {
            const Scalar s = scalarAt(text_, offset);
            if (nodes_.size() >= nextCompaction_) compact(offset);
            visit(offset, s);
            offset += s.length;
        }
        const std::int64_t last = bestFinal();
        if (last < 0) return {};
        appendPath(last);
        return std::move(settled_);
    }

private:
    void visit(std::int64_t offset, const Scalar& s) {
        if (!hasEnding(offset)) return;
        if (platform::text::UnicodeScalar::isWhiteSpace(s.scalar)) {
            // The nodes ending before white space also end after it, behind those that end there.
            slot(offset + s.length).passedOn = offset;
            return;
        }
        candidates_.clear();
        for (const auto& entry : dictionary_.system().entries(text_, offset)) {
            candidates_.push_back({entry.byteLength, entry.leftID, entry.rightID, entry.cost, entry.featureOffset, false});
        }
        const Dictionary::CharInfo info = dictionary_.charInfo(s.scalar);
        if (candidates_.empty() || info.invoke) addUnknownCandidates(offset, s, info);
        for (const Candidate& candidate : candidates_) connect(offset, candidate, info.defaultType);
    }

    void addUnknownCandidates(std::int64_t offset, const Scalar& s, const Dictionary::CharInfo& info) {
        const std::int64_t mask = info.defaultType < 32 ? std::int64_t{1} << info.defaultType : 0;
        lengths_.clear();
        const auto addLength = [&](std::int64_t length) {
            if (std::find(lengths_.begin(), lengths_.end(), length) == lengths_.end()) lengths_.push_back(length);
        };
        if (info.group) {
            const std::int64_t run = runBytes(offset, mask);
            if (run > 0) addLength(run);
        }
        std::int64_t end = offset;
        for (std::int64_t k = 1; k <= info.length; ++k) {
            if (end >= static_cast<std::int64_t>(text_.size()) || !matches(end, mask)) break;
            end += scalarAt(text_, end).length;
            addLength(end - offset);
        }
        if (lengths_.empty()) addLength(s.length);
        const auto& entries = unknownEntries(info.defaultType);
        for (const std::int64_t length : lengths_) {
            for (const auto& entry : entries) {
                candidates_.push_back({length, entry.leftID, entry.rightID, entry.cost, entry.featureOffset, true});
            }
        }
    }

    bool matches(std::int64_t offset, std::int64_t mask) const {
        return (dictionary_.charInfo(scalarAt(text_, offset).scalar).type & mask) != 0;
    }

    // The bytes from `offset` up to the first scalar outside the mask. A run is
    // scanned once and its end reused from every position inside it.
    std::int64_t runBytes(std::int64_t offset, std::int64_t mask) {
        const std::size_t slot = mask == 0 ? 32 : static_cast<std::size_t>(std::countr_zero(static_cast<std::uint64_t>(mask)));
        auto& [start, end] = runs_[slot];
        if (!(start <= offset && offset < end)) {
            start = offset;
            end = offset;
            while (end < static_cast<std::int64_t>(text_.size()) && matches(end, mask)) end += scalarAt(text_, end).length;
        }
        return end - offset;
    }

    const std::vector<Dictionary::Entry>& unknownEntries(std::int64_t category) {
        const auto& names = dictionary_.categoryNames();
        const bool valid = category >= 0 && category < static_cast<std::int64_t>(names.size());
        auto& cached = unknownEntries_[valid ? static_cast<std::size_t>(category) : names.size()];
        if (!cached) cached = dictionary_.unknown().entries(std::string_view(valid ? names[category] : "DEFAULT"));
        return *cached;
    }

    void connect(std::int64_t position, const Candidate& candidate, std::int64_t charType) {
        std::int64_t best = -1;
        std::int64_t bestCost = 0;
        forEachEnding(position, [&](std::int64_t index) {
            const Node& node = nodes_[static_cast<std::size_t>(index)];
            const std::int64_t cost =
                node.cost + candidate.cost + dictionary_.connectionCost(node.rightID, candidate.leftID);
            if (best < 0 || cost < bestCost) {
                best = index;
                bestCost = cost;
            }
        });
        const std::int64_t end = position + candidate.byteLength;
        if (end > static_cast<std::int64_t>(text_.size())) return;
        addNode({position, end, bestCost, best, -1, static_cast<std::uint32_t>(candidate.featureOffset),
                 static_cast<std::int32_t>(candidate.rightID), static_cast<std::int32_t>(charType), candidate.isUnknown});
    }

    // What the lattice knows of one byte offset from `base_` on.
    struct Position {
        std::int64_t firstEnding = -1;  // nodes ending here, threaded through the nodes
        std::int64_t lastEnding = -1;
        std::int64_t passedOn = -1;  // the offset before the white space ending here
    };

    Position& slot(std::int64_t position) {
        const auto at = static_cast<std::size_t>(position - base_);
        if (at >= positions_.size()) positions_.resize(at + 1);
        return positions_[at];
    }

    const Position* find(std::int64_t position) const {
        const auto at = static_cast<std::size_t>(position - base_);
        return at < positions_.size() ? &positions_[at] : nullptr;
    }

    // Nodes by end offset live in lists threaded through the nodes, in the
    // order they were added (the order decides ties): no allocation per offset.
    // Of two nodes ending at one offset with one right context, only the
    // cheaper, or the earlier at equal cost, can ever be chosen: the other is
    // left out (the offset lies ahead, so nothing has chosen it yet). Only
    // unknown words are checked: a group run's words from every offset in it
    // end together, where dictionary words ending at an offset are few.
    void addNode(const Node& node) {
        Position& at = slot(node.end);
        for (std::int64_t index = node.isUnknown ? at.firstEnding : -1, before = -1; index >= 0;
             before = index, index = nodes_[static_cast<std::size_t>(index)].nextSameEnd) {
            Node& other = nodes_[static_cast<std::size_t>(index)];
            if (other.rightID != node.rightID) continue;
            if (other.cost <= node.cost) return;
            unlink(at, before, index);
            other.end = -1;
            break;
        }
        nodes_.push_back(node);
        link(static_cast<std::int64_t>(nodes_.size()) - 1);
    }

    void link(std::int64_t index) {
        Node& node = nodes_[static_cast<std::size_t>(index)];
        node.nextSameEnd = -1;
        Position& at = slot(node.end);
        if (at.lastEnding < 0) {
            at.firstEnding = index;
        } else {
            nodes_[static_cast<std::size_t>(at.lastEnding)].nextSameEnd = index;
        }
        at.lastEnding = index;
    }

    void unlink(Position& at, std::int64_t before, std::int64_t index) {
        const std::int64_t next = nodes_[static_cast<std::size_t>(index)].nextSameEnd;
        if (before < 0) {
            at.firstEnding = next;
        } else {
            nodes_[static_cast<std::size_t>(before)].nextSameEnd = next;
        }
        if (at.lastEnding == index) at.lastEnding = before;
    }

    bool hasEnding(std::int64_t position) const {
        const Position* at = find(position);
        return at && (at->firstEnding >= 0 || at->passedOn >= 0);
    }

    template <typename Visit>
    void forEachEnding(std::int64_t position, Visit&& visit) const {
        for (const Position* at = find(position); at; at = at->passedOn >= 0 ? find(at->passedOn) : nullptr) {
            for (std::int64_t index = at->firstEnding; index >= 0;
                 index = nodes_[static_cast<std::size_t>(index)].nextSameEnd) {
                visit(index);
            }
        }
    }

    // Before the scalar at `position` is visited. Later nodes connect only to
    // nodes ending after it, or at it directly or across white space (live).
    void compact(std::int64_t position) {
        collectLive(position);
        const auto count = nodes_.size();
        // Live nodes behind each node; the latest node behind all of them is settled.
        behind_.assign(count, 0);
        for (const std::int64_t index : live_) ++behind_[static_cast<std::size_t>(index)];
        std::size_t root = 0;
        for (std::size_t index = count; index-- > 1;) {
            if (behind_[index] == 0) continue;
            if (root == 0 && behind_[index] == live_.size()) root = index;
            const std::int64_t previous = nodes_[index].previous;
            if (previous >= 0) behind_[static_cast<std::size_t>(previous)] += behind_[index];
        }
        if (root > 0) {
            appendPath(static_cast<std::int64_t>(root));
            rootIsWord_ = true;
        }
        keepFrom(root, position);
        nextCompaction_ = std::max(nodes_.size() * 2, nodes_.size() + compactAfterNodes_);
    }

    void collectLive(std::int64_t position) {
        live_.clear();
        chain_.clear();
        for (const Position* at = find(position); at; at = at->passedOn >= 0 ? find(at->passedOn) : nullptr) {
            chain_.push_back(at->passedOn);
            for (std::int64_t index = at->firstEnding; index >= 0;
                 index = nodes_[static_cast<std::size_t>(index)].nextSameEnd) {
                live_.push_back(index);
            }
        }
        for (std::size_t index = 0; index < nodes_.size(); ++index) {
            if (nodes_[index].end > position) live_.push_back(static_cast<std::int64_t>(index));
        }
        std::sort(live_.begin(), live_.end());
    }

    // `root` becomes the first node, followed by the nodes with live nodes
    // behind them, in their order (ties go the same way); the live ones are
    // linked again at their offsets.
    void keepFrom(std::size_t root, std::int64_t position) {
        spare_.clear();
        newIndex_.assign(nodes_.size(), -1);
        for (std::size_t index = root; index < nodes_.size(); ++index) {
            if (index != root && behind_[index] == 0) continue;
            Node node = nodes_[index];
            node.previous = index == root || node.previous < 0 ? -1 : newIndex_[static_cast<std::size_t>(node.previous)];
            newIndex_[index] = static_cast<std::int64_t>(spare_.size());
            spare_.push_back(node);
        }
        nodes_.swap(spare_);
        for (const std::int64_t index : live_) {
            Position& at = slot(nodes_[static_cast<std::size_t>(newIndex_[static_cast<std::size_t>(index)])].end);
            at.firstEnding = -1;
            at.lastEnding = -1;
        }
        for (const std::int64_t index : live_) link(newIndex_[static_cast<std::size_t>(index)]);
        std::int64_t base = position;
        for (const std::int64_t passedOn : chain_) base = passedOn >= 0 ? std::min(base, passedOn) : base;
        // Offsets before the chain are never looked at again; drop them once they are half the array.
        if (static_cast<std::size_t>(base - base_) * 2 >= positions_.size()) {
            positions_.erase(positions_.begin(), positions_.begin() + (base - base_));
            base_ = base;
        }
    }

    std::int64_t bestFinal() const {
        std::int64_t best = -1;
        std::int64_t bestCost = 0;
        forEachEnding(static_cast<std::int64_t>(text_.size()), [&](std::int64_t index) {
            if (index == 0 && !rootIsWord_) return;
            const Node& node = nodes_[static_cast<std::size_t>(index)];
            const std::int64_t cost = node.cost + dictionary_.connectionCost(node.rightID, 0);
            if (best < 0 || cost < bestCost) {
                best = index;
                bestCost = cost;
            }
        });
        return best;
    }

    // The words from after the first node up to `last`.
    void appendPath(std::int64_t last) {
        const std::size_t from = settled_.size();
        for (std::int64_t index = last; index >= 1; index = nodes_[static_cast<std::size_t>(index)].previous) {
            settled_.push_back(word(nodes_[static_cast<std::size_t>(index)]));
        }
        std::reverse(settled_.begin() + static_cast<std::ptrdiff_t>(from), settled_.end());
    }

    JapaneseTokenizer::Word word(const Node& node) const {
        JapaneseTokenizer::Word word;
        word.surface = platform::text::UnicodeText::repairedUtf8(
            text_.substr(static_cast<std::size_t>(node.start), static_cast<std::size_t>(node.end - node.start)));
        if (!node.isUnknown) {
            auto feature = dictionary_.system().feature(node.featureOffset);
            word.pron = std::move(feature.second);
            word.kana = std::move(feature.third);
        }
        word.charType = node.charType;
        word.isUnknown = node.isUnknown;
        return word;
    }

    const Dictionary& dictionary_;
    std::string_view text_;
    const std::size_t compactAfterNodes_;
    std::vector<Node> nodes_;
    std::vector<Node> spare_;  // the other node buffer, swapped in when compacting
    std::vector<Position> positions_;  // by offset from base_
    std::int64_t base_ = 0;
    std::size_t nextCompaction_;
    bool rootIsWord_ = false;  // the first node is a settled word, not the start of the text
    std::vector<JapaneseTokenizer::Word> settled_;
    std::vector<std::int64_t> live_;
    std::vector<std::int64_t> chain_;  // where the white space before the compaction's offset passes on to
    std::vector<std::size_t> behind_;
    std::vector<std::int64_t> newIndex_;
    std::vector<std::optional<std::vector<Dictionary::Entry>>> unknownEntries_;
    std::array<std::pair<std::int64_t, std::int64_t>, 33> runs_{};
    std::vector<Candidate> candidates_;
    std::vector<std::int64_t> lengths_;
};

}  // namespace

JapaneseTokenizer::JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary,
                                     std::size_t compactAfterNodes)
    : dictionary_(std::move(dictionary)), compactAfterNodes_(compactAfterNodes) {}

std::vector<JapaneseTokenizer::Word> JapaneseTokenizer::tokenize(std::string_view text) const {
    if (text.empty()) return {};
    const std::string bytes = platform::text::UnicodeText::repairedUtf8(text);
    return Lattice(*dictionary_, bytes, compactAfterNodes_).run();
}

}  // namespace tessaro
