/*
 * Turns text into Chatterbox token ids. The constructor loads the vocabulary, added tokens, merge
 * ranks and unknown id from a tokenizer JSON file. encode prepends a lower-cased language tag,
 * lower-cases and decomposes the text and writes each space as "[SPACE]". It then cuts out added
 * tokens, splits the rest by splitPattern and merges each match scalar by scalar. Loaded state is
 * only read after construction, and each encode call uses its own workspace.
 */
#include "engine/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"

#include "engine/TTS/Chatterbox/ChatterboxError.hpp"
#include "engine/TTS/Chatterbox/Tokenizer/ChatterboxTextCleanup.hpp"
#include "engine/TTS/Chatterbox/Tokenizer/TokenIdRangeCheck.hpp"
#include "engine/TTS/Chatterbox/Tokenizer/TokenizerJson.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/RegularExpression.hpp"
#include "platform/text/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>

namespace tessaro {

using platform::text::UnicodeText;

namespace {

// Applied in order, so each rule sees what the earlier ones produced: "wait ..." becomes "wait ,
// ", the " ," rule gives "wait, ", and trimming leaves "wait,", which already has a sentence end.
constexpr std::array<ChatterboxTextCleanup::Replacement, 12> replacements{{
    {"...", ", "},
    {"\u2026", ", "},
    {":", ","},
    {" - ", ", "},
    {";", ", "},
    {"\u2014", "-"},
    {"\u2013", "-"},
    {" ,", ","},
    {"\u201C", "\""},
    {"\u201D", "\""},
    {"\u2018", "'"},
    {"\u2019", "'"},
}};

constexpr std::array<std::string_view, 10> sentenceEnds{
    ".", "!", "?", "-", ",", "\u3001", "\uFF0C", "\u3002", "\uFF1F", "\uFF01"};

// Copies byte by byte, so multi-byte UTF-8 passes through unchanged; only ASCII capitals are
// lowered, because ICU has already lowered the other runs.
void appendWithSpacesReplaced(std::string& out, std::string_view text, bool lowerAsciiLetters) {
    for (const char byte : text) {
        if (byte == ' ') {
            out += "[SPACE]";
        } else if (lowerAsciiLetters && byte >= 'A' && byte <= 'Z') {
            out += static_cast<char>(byte - 'A' + 'a');
        } else {
            out += byte;
        }
    }
}

// Lower-cased, decomposed (NFKD), each space written "[SPACE]". Neither mapping
// looks across a space (a space is neither cased nor case-ignorable, and no mark
// reorders past it), so the text is taken in runs of words cut after spaces:
// runs of ASCII words are mapped here, the others by ICU.
void appendPrepared(std::string& out, std::string_view text) {
    auto flush = [&](std::string_view run, bool ascii) {
        if (ascii) return appendWithSpacesReplaced(out, run, true);
        appendWithSpacesReplaced(out, UnicodeText::normalizeNfkd(UnicodeText::lowercased(run)), false);
    };
    std::size_t runStart = 0;
    bool runAscii = true;
    // A word runs up to and including its following space, so runs are cut only after a space: "Ab
    // Éc d" flushes "Ab " as ASCII, "Éc " through ICU, and "d" as ASCII.
    for (std::size_t wordStart = 0; wordStart < text.size();) {
        const std::size_t space = text.find(' ', wordStart);
        const std::size_t wordEnd = space == std::string_view::npos ? text.size() : space + 1;
        const bool ascii = TextCharacters::isAscii(text.substr(wordStart, wordEnd - wordStart));
        // The `wordStart > runStart` test skips a flush at the first word, where `runAscii` starts
        // true but no run exists yet.
        if (ascii != runAscii && wordStart > runStart) {
            flush(text.substr(runStart, wordStart - runStart), runAscii);
            runStart = wordStart;
        }
        runAscii = ascii;
        wordStart = wordEnd;
    }
    flush(text.substr(runStart), runAscii);
}

}  // namespace

ChatterboxTokenizer::ChatterboxTokenizer(const std::filesystem::path& tokenizerJsonURL) {
    const nlohmann::json root = TokenizerJson::read(tokenizerJsonURL);
    // Only model.vocab is required; a missing or malformed vocab throws malformedAsset.
    if (!root.is_object() || !root.contains("model") || !root["model"].is_object() ||
        !root["model"].contains("vocab") || !root["model"]["vocab"].is_object()) {
        throw ChatterboxError::malformedAsset("tokenizer json missing model.vocab");
    }
    const auto& model = root["model"];
    for (const auto& [token, id] : model["vocab"].items()) {
        if (!TokenizerJson::isId(id)) {
            throw ChatterboxError::malformedAsset("tokenizer json: non-integer id for vocab entry '" + token + "'");
        }
        vocab_.insert_or_assign(token, TokenizerJson::id(id));
    }
    const auto added = root.find("added_tokens");
    // added_tokens is used only when it is an array of objects; any other shape is ignored, while
    // an object lacking a string content or an integer id throws.
    if (added != root.end() && added->is_array() &&
        std::all_of(added->begin(), added->end(), [](const auto& element) { return element.is_object(); })) {
        for (const auto& element : *added) {
            const auto content = element.find("content");
            const auto id = element.find("id");
            if (content == element.end() || !content->is_string() || id == element.end() || !TokenizerJson::isId(*id)) {
                throw ChatterboxError::malformedAsset("tokenizer json: malformed added_tokens entry");
            }
            addedTokens_.push_back({content->get<std::string>(), TokenizerJson::id(*id)});
        }
    }
    addedTokens_ = AddedTokenCutter::sortedLongestFirst(std::move(addedTokens_));
    cutter_ = std::make_unique<AddedTokenCutter>(addedTokens_, "[");
    const auto merges = model.find("merges");
    if (merges != model.end() && merges->is_array()) mergeRank_ = TokenizerJson::mergeRanks(*merges);
    const auto unknown = vocab_.find("[UNK]");
    // Without an "[UNK]" entry, the unknown id falls back to 1, which validate still checks.
    unkId_ = unknown == vocab_.end() ? 1 : unknown->second;
    splitRegex_ = std::make_unique<platform::text::RegularExpression>(splitPattern);
}

ChatterboxTokenizer::~ChatterboxTokenizer() = default;

std::vector<std::int64_t> ChatterboxTokenizer::encode(std::string_view text, std::string_view languageId) const {
    std::string prepared;
    prepared.reserve(text.size() + text.size() / 2);
    // The tag is repaired and lower-cased but not decomposed, so "EN" gives "[en]"; any spaces in
    // it still become "[SPACE]".
    const std::string tag = "[" + UnicodeText::lowercased(UnicodeText::repairedUtf8(languageId)) + "]";
    appendWithSpacesReplaced(prepared, tag, false);
    appendPrepared(prepared, UnicodeText::repairedUtf8(text));
    std::vector<std::int64_t> ids;
    // At most one identifier a scalar: reserved once, not regrown on fresh pages.
    ids.reserve(prepared.size());
    BpeMergeRanks::Workspace workspace;
    cutter_->cut(prepared, [&](const AddedTokenCutter::Segment& segment) {
        if (segment.isAdded) {
            ids.push_back(segment.id);
            return;
        }
        const platform::text::RegexText words(segment.text);
        splitRegex_->forEachMatch(words, [&](const platform::text::RegexMatch& match) {
            workspace.setScalars(segment.text.substr(match.whole().utf8.location, match.whole().utf8.length));
            appendSymbols(workspace, ids);
            return true;
        });
    });
    return ids;
}

void ChatterboxTokenizer::appendSymbols(BpeMergeRanks::Workspace& workspace, std::vector<std::int64_t>& ids) const {
    for (const std::string_view symbol : mergeRank_.merge(workspace)) {
        const auto found = vocab_.find(symbol);
        // Unlike ByteLevelBpe::appendIds, a symbol the vocabulary lacks becomes unkId_ instead of
        // being dropped, so each merged symbol yields exactly one id.
        ids.push_back(found == vocab_.end() ? unkId_ : found->second);
    }
}

// Vocab and added-token ids are checked first, so the unknown id is reported only after every
// table id fits; the fallback of 1 fails when embeddingRows is 1 or less.
void ChatterboxTokenizer::validate(std::int64_t embeddingRows) const {
    TokenIdRangeCheck::check(vocab_, addedTokens_, embeddingRows, "tokenizer ");
    if (unkId_ < 0 || unkId_ >= embeddingRows) {
        throw ChatterboxError::malformedAsset("tokenizer [UNK] id " + std::to_string(unkId_) + " out of range");
    }
}

std::string ChatterboxTokenizer::puncNorm(std::string_view text) {
    std::string cleaned = ChatterboxTextCleanup::clean(text, replacements, sentenceEnds);
    // clean returns empty only for text of white space alone, which becomes "." here.
    return cleaned.empty() ? "." : cleaned;
}

}  // namespace tessaro
