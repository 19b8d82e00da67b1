/*
 * Loads a byte-level BPE tokenizer from three files and turns text into token ids. The constructor
 * reads the vocabulary and the added tokens as JSON objects kept in file order, reads the merges
 * as ranked lines, and then builds the added-token cutter and the GPT-2 split regex. encode
 * repairs the UTF-8 and lets the cutter pass added tokens straight through as ids. It splits every
 * other stretch into words, which ByteLevelBpe turns into ids using the merge ranks and the
 * vocabulary. validate and puncNorm hand off to shared range checks and text cleanup.
 */
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"

#include "engine/TTS/Chatterbox/ChatterboxError.hpp"
#include "engine/TTS/Chatterbox/Tokenizer/ByteLevelBpe.hpp"
#include "engine/TTS/Chatterbox/Tokenizer/ChatterboxTextCleanup.hpp"
#include "engine/TTS/Chatterbox/Tokenizer/TokenIdRangeCheck.hpp"
#include "engine/TTS/Chatterbox/Tokenizer/TokenizerJson.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/text/RegularExpression.hpp"
#include "platform/text/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <utility>

namespace tessaro {

using platform::text::UnicodeText;

namespace {

// Ellipsis, colon, both dashes, a space before a comma and the curly quotes, each paired with its
// plain replacement, for ChatterboxTextCleanup::clean.
constexpr std::array<ChatterboxTextCleanup::Replacement, 9> replacements{{
    {"\u2026", ", "},
    {":", ","},
    {"\u2014", "-"},
    {"\u2013", "-"},
    {" ,", ","},
    {"\u201C", "\""},
    {"\u201D", "\""},
    {"\u2018", "'"},
    {"\u2019", "'"},
}};

constexpr std::array<std::string_view, 5> sentenceEnds{".", "!", "?", "-", ","};

// A JSON object of token text → integer id, in file order.
std::vector<std::pair<std::string, std::int64_t>> readIdObject(const std::filesystem::path& file) {
    // nlohmann::json's default object keeps its keys sorted, so file order comes from the separate
    // list that TokenizerJson::read fills.
    std::vector<std::string> order;
    const nlohmann::json root = TokenizerJson::read(file, order);
    const std::string name = file.filename().string();
    if (!root.is_object()) throw ChatterboxError::malformedAsset(name + ": not an object");
    std::vector<std::pair<std::string, std::int64_t>> entries;
    for (std::string& token : order) {
        const nlohmann::json& id = root.at(token);
        if (!TokenizerJson::isId(id)) throw ChatterboxError::malformedAsset(name + ": non-integer id for '" + token + "'");
        entries.emplace_back(std::move(token), TokenizerJson::id(id));
    }
    return entries;
}

// Lines are kept exactly as written: a CR LF file therefore matches no merge.
// Only a first line "#version..." is a header: other lines that begin with "#"
// are merges of "#" symbols ("# #", "## ##").
BpeMergeRanks readMerges(const std::filesystem::path& file) {
    const std::string text = platform::foundation::FileSystem::readFile(file);
    if (!UnicodeText::isValidUtf8(text)) {
        throw ChatterboxError::malformedAsset(file.filename().string() + ": not UTF-8 text");
    }
    BpeMergeRanks ranks;
    std::int64_t rank = 0;
    std::size_t from = 0;
    // Runs once past the last newline so that a final line without one is still read. A trailing
    // newline then yields an empty line, which is skipped like every blank line.
    while (from <= text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = std::string_view(text).substr(from, end - from);
        const bool header = from == 0 && line.starts_with("#version");
        // Ranks count only the lines that are kept, so they run from 0 without gaps: a header, a
        // blank line, then "a b" and "c d" give those two merges ranks 0 and 1.
        if (!line.empty() && !header) ranks.set(std::string(line), rank++);
        from = end + 1;
    }
    return ranks;
}

}  // namespace

ChatterboxNanoTokenizer::ChatterboxNanoTokenizer(const std::filesystem::path& vocabURL,
                                                 const std::filesystem::path& mergesURL,
                                                 const std::filesystem::path& addedTokensURL) {
    for (auto& [token, id] : readIdObject(vocabURL)) vocab_.insert_or_assign(std::move(token), id);
    mergeRank_ = readMerges(mergesURL);
    std::vector<AddedTokenCutter::Token> added;
    for (auto& [content, id] : readIdObject(addedTokensURL)) added.push_back({std::move(content), id});
    // The cutter is built only after addedTokens_ has been sorted by sortedLongestFirst.
    addedTokens_ = AddedTokenCutter::sortedLongestFirst(std::move(added));
    cutter_ = std::make_unique<AddedTokenCutter>(addedTokens_);
    splitRegex_ = std::make_unique<platform::text::RegularExpression>(splitPattern);
}

ChatterboxNanoTokenizer::~ChatterboxNanoTokenizer() = default;

std::vector<std::int64_t> ChatterboxNanoTokenizer::encode(std::string_view text) const {
    // Repair comes first, so the cutter, the split regex and BPE all see valid UTF-8.
    const std::string repaired = UnicodeText::repairedUtf8(text);
    std::vector<std::int64_t> ids;
    // At most one identifier a byte: reserved once, not regrown on fresh pages.
    ids.reserve(repaired.size());
    // One workspace serves every appendIds call of this encode.
    BpeMergeRanks::Workspace workspace;
    cutter_->cut(repaired, [&](const AddedTokenCutter::Segment& segment) {
        // Added tokens give their id directly and bypass both the split and BPE.
        if (segment.isAdded) {
            ids.push_back(segment.id);
            return;
        }
        const platform::text::RegexText words(segment.text);
        splitRegex_->forEachMatch(words, [&](const platform::text::RegexMatch& match) {
            // Match positions are UTF-8 byte offsets into segment.text. Each word is encoded on
            // its own, so no merge spans two words.
            ByteLevelBpe::appendIds(segment.text.substr(match.whole().utf8.location, match.whole().utf8.length),
                                    mergeRank_, vocab_, workspace, ids);
            return true;
        });
    });
    return ids;
}

void ChatterboxNanoTokenizer::validate(std::int64_t embeddingRows) const {
    TokenIdRangeCheck::check(vocab_, addedTokens_, embeddingRows, "");
}

// Static: it uses only the constant tables above, not the loaded files.
std::string ChatterboxNanoTokenizer::puncNorm(std::string_view text) {
    return ChatterboxTextCleanup::clean(text, replacements, sentenceEnds);
}

}  // namespace tessaro
