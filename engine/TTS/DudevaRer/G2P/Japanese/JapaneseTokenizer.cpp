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
    std::int64_t offset;
    std::int64_t length;
    char32_t scalar;
};

struct Candidate {
    std::int64_t byteLength;
    std::int64_t leftID;
    std::int64_t rightID;
    std::int64_t cost;
    std::int64_t featureOffset;
    bool isUnknown;
};

// Kept small: a long text makes about two nodes a byte. Context ids are 16-bit,
// feature offsets 32-bit and character types 8-bit in the dictionary files.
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

// `text` is well-formed UTF-8.
std::vector<Scalar> scalarList(std::string_view text) {
    std::vector<Scalar> scalars;
    for (std::size_t offset = 0; offset < text.size();) {
        const auto lead = static_cast<unsigned char>(text[offset]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t scalar = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) scalar = (scalar << 6) | (static_cast<unsigned char>(text[offset + k]) & 0x3F);
        scalars.push_back({static_cast<std::int64_t>(offset), static_cast<std::int64_t>(length), scalar});
        offset += length;
    }
    return scalars;
}

// One tokenize call: the lattice over the text's bytes and its cheapest path.
class Lattice {
public:
    Lattice(const Dictionary& dictionary, std::string_view text)
        : dictionary_(dictionary), text_(text), scalars_(scalarList(text)), firstEnding_(text.size() + 1, -1),
          lastEnding_(text.size() + 1, -1), passedOn_(text.size() + 1, -1),
          unknownEntries_(dictionary.categoryNames().size() + 1) {
        nodes_.reserve(text.size() * 2);  // about two nodes a byte on Japanese prose
        addNode({0, 0, 0, -1, -1, 0, 0, 0, false});
    }

    std::vector<JapaneseTokenizer::Word> run() {
        for (std::size_t index = 0; index < scalars_.size(); ++index) visit(index);
        return words(bestFinal());
    }

private:
    void visit(std::size_t index) {
        const Scalar& s = scalars_[index];
        if (!hasEnding(s.offset)) return;
        if (platform::text::UnicodeScalar::isWhiteSpace(s.scalar)) {
            // The nodes ending before white space also end after it, behind those that end there.
            passedOn_[static_cast<std::size_t>(s.offset + s.length)] = s.offset;
            return;
        }
        candidates_.clear();
        for (const auto& entry : dictionary_.system().entries(text_, s.offset)) {
            candidates_.push_back({entry.byteLength, entry.leftID, entry.rightID, entry.cost, entry.featureOffset, false});
        }
        const Dictionary::CharInfo info = dictionary_.charInfo(s.scalar);
        if (candidates_.empty() || info.invoke) addUnknownCandidates(index, info);
        for (const Candidate& candidate : candidates_) connect(s.offset, candidate, info.defaultType);
    }

    void addUnknownCandidates(std::size_t index, const Dictionary::CharInfo& info) {
        const std::int64_t mask = info.defaultType < 32 ? std::int64_t{1} << info.defaultType : 0;
        lengths_.clear();
        const auto addLength = [&](std::int64_t length) {
            if (std::find(lengths_.begin(), lengths_.end(), length) == lengths_.end()) lengths_.push_back(length);
        };
        if (info.group) {
            const std::int64_t run = runBytes(index, mask);
            if (run > 0) addLength(run);
        }
        for (std::int64_t k = 1; k <= info.length; ++k) {
            const std::size_t last = index + static_cast<std::size_t>(k) - 1;
            if (last >= scalars_.size() || !matches(last, mask)) break;
            addLength(scalars_[last].offset + scalars_[last].length - scalars_[index].offset);
        }
        if (lengths_.empty()) addLength(scalars_[index].length);
        const auto& entries = unknownEntries(info.defaultType);
        for (const std::int64_t length : lengths_) {
            for (const auto& entry : entries) {
                candidates_.push_back({length, entry.leftID, entry.rightID, entry.cost, entry.featureOffset, true});
            }
        }
    }

    bool matches(std::size_t index, std::int64_t mask) const {
        return (dictionary_.charInfo(scalars_[index].scalar).type & mask) != 0;
    }

    // The bytes from `index` up to the first scalar outside the mask. A run is
    // scanned once and its end reused from every position inside it.
    std::int64_t runBytes(std::size_t index, std::int64_t mask) {
        const std::size_t slot = mask == 0 ? 32 : static_cast<std::size_t>(std::countr_zero(static_cast<std::uint64_t>(mask)));
        auto& [start, end] = runs_[slot];
        if (!(start <= index && index < end)) {
            start = index;
            end = index;
            while (end < scalars_.size() && matches(end, mask)) ++end;
        }
        const std::int64_t endOffset = end < scalars_.size() ? scalars_[end].offset : static_cast<std::int64_t>(text_.size());
        return endOffset - scalars_[index].offset;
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

    // Nodes by end offset live in lists threaded through the nodes, in the
    // order they were added (the order decides ties): no allocation per offset.
    void addNode(const Node& node) {
        const auto index = static_cast<std::int64_t>(nodes_.size());
        nodes_.push_back(node);
        const auto end = static_cast<std::size_t>(node.end);
        if (lastEnding_[end] < 0) {
            firstEnding_[end] = index;
        } else {
            nodes_[static_cast<std::size_t>(lastEnding_[end])].nextSameEnd = index;
        }
        lastEnding_[end] = index;
    }

    bool hasEnding(std::int64_t position) const {
        const auto at = static_cast<std::size_t>(position);
        return firstEnding_[at] >= 0 || passedOn_[at] >= 0;
    }

    template <typename Visit>
    void forEachEnding(std::int64_t position, Visit&& visit) const {
        for (std::int64_t at = position; at >= 0; at = passedOn_[static_cast<std::size_t>(at)]) {
            for (std::int64_t index = firstEnding_[static_cast<std::size_t>(at)]; index >= 0;
                 index = nodes_[static_cast<std::size_t>(index)].nextSameEnd) {
                visit(index);
            }
        }
    }

    std::int64_t bestFinal() const {
        std::int64_t best = -1;
        std::int64_t bestCost = 0;
        forEachEnding(static_cast<std::int64_t>(text_.size()), [&](std::int64_t index) {
            if (index == 0) return;
            const Node& node = nodes_[static_cast<std::size_t>(index)];
            const std::int64_t cost = node.cost + dictionary_.connectionCost(node.rightID, 0);
            if (best < 0 || cost < bestCost) {
                best = index;
                bestCost = cost;
            }
        });
        return best;
    }

    std::vector<JapaneseTokenizer::Word> words(std::int64_t last) const {
        std::vector<JapaneseTokenizer::Word> result;
        for (std::int64_t index = last; index >= 1; index = nodes_[index].previous) result.push_back(word(nodes_[index]));
        std::reverse(result.begin(), result.end());
        return result;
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
    std::vector<Scalar> scalars_;
    std::vector<Node> nodes_;
    std::vector<std::int64_t> firstEnding_;  // by end offset, -1: none
    std::vector<std::int64_t> lastEnding_;
    std::vector<std::int64_t> passedOn_;  // the offset before the white space ending here, -1: none
    std::vector<std::optional<std::vector<Dictionary::Entry>>> unknownEntries_;
    std::array<std::pair<std::size_t, std::size_t>, 33> runs_{};
    std::vector<Candidate> candidates_;
    std::vector<std::int64_t> lengths_;
};

}  // namespace

JapaneseTokenizer::JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary)
    : dictionary_(std::move(dictionary)) {}

std::vector<JapaneseTokenizer::Word> JapaneseTokenizer::tokenize(std::string_view text) const {
    if (text.empty()) return {};
    const std::string bytes = platform::text::UnicodeText::repairedUtf8(text);
    return Lattice(*dictionary_, bytes).run();
}

}  // namespace tessaro
