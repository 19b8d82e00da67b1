/*
 * Loads a byte-level BPE tokenizer from a tokenizer JSON file and turns text into model ids.
 * Loading collects vocabulary entries through callbacks while the file is read, ranks the merges,
 * gathers the added tokens and compiles the split expression, taken from the pre-tokenizer or else
 * the default. Every id is kept only if it fits a 32-bit model input. encode repairs the UTF-8,
 * cuts it into pieces with the split expression and byte-level-merges each piece against the
 * vocabulary. tokenId resolves special tokens by their exact text.
 */
#include "engine/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

#include "engine/TTS/Chatterbox/Tokenizer/ByteLevelBpe.hpp"
#include "engine/TTS/Chatterbox/Tokenizer/TokenizerJson.hpp"
#include "platform/text/RegularExpression.hpp"
#include "platform/text/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <utility>

namespace tessaro {

namespace {

// Ids become 32-bit model inputs: anything else is skipped like a non-integer.
std::optional<std::int32_t> modelId(const nlohmann::json& value) {
    // Values that are not integer ids are skipped, not reported.
    if (!TokenizerJson::isId(value)) return std::nullopt;
    const std::int64_t id = TokenizerJson::id(value);
    // Ids outside 0 … 2,147,483,647 are refused, for example 2,147,483,648 or −1.
    if (id < 0 || id > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(id);
}

// Gives a step's expression only when the step is an object of type "Split" whose pattern is an
// object holding a string "Regex". Any other pattern form gives absent.
std::optional<std::string> patternOf(const nlohmann::json& step) {
    if (!step.is_object()) return std::nullopt;
    const auto type = step.find("type");
    const auto pattern = step.find("pattern");
    if (type == step.end() || *type != "Split" || pattern == step.end() || !pattern->is_object()) return std::nullopt;
    const auto regex = pattern->find("Regex");
    if (regex == pattern->end() || !regex->is_string()) return std::nullopt;
    return regex->get<std::string>();
}

}  // namespace

// what() carries the fixed prefix, while detail() keeps the bare reason.
NeuTtsBpeTokenizer::TokenizerError::TokenizerError(const std::string& detail)
    : std::runtime_error("Malformed tokenizer.json: " + detail), detail_(detail) {}

NeuTtsBpeTokenizer::TokenizerError NeuTtsBpeTokenizer::TokenizerError::malformedTokenizerJson(
    const std::string& detail) {
    return TokenizerError(detail);
}

// Checks first whether the pre-tokenizer is itself a Split. Otherwise the first Split in its
// "pretokenizers" array wins, and any later ones are ignored.
std::optional<std::string> NeuTtsBpeTokenizer::extractSplitPattern(const nlohmann::json& root) {
    const auto preTokenizer = root.find("pre_tokenizer");
    if (preTokenizer == root.end() || !preTokenizer->is_object()) return std::nullopt;
    if (auto own = patternOf(*preTokenizer)) return own;
    const auto steps = preTokenizer->find("pretokenizers");
    if (steps == preTokenizer->end() || !steps->is_array()) return std::nullopt;
    for (const auto& step : *steps) {
        if (auto pattern = patternOf(step)) return pattern;
    }
    return std::nullopt;
}

NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJsonURL) {
    // vocab_ is filled through these callbacks while the file is read. An entry whose id is no
    // 32-bit model id removes any earlier entry of the same name.
    const TokenizerJson::VocabReceiver vocab{[&] { vocab_.clear(); },
                                             [&](std::string&& name, const nlohmann::json& value) {
                                                 if (const auto id = modelId(value)) {
                                                     vocab_.insert_or_assign(std::move(name), *id);
                                                 } else {
                                                     vocab_.erase(name);  // a repeated name keeps its last value
                                                 }
                                             }};
    nlohmann::json root = TokenizerJson::read(tokenizerJsonURL, vocab);
    if (!root.is_object()) throw TokenizerError::malformedTokenizerJson("root is not an object");
    const auto model = std::as_const(root).find("model");
    // The tree must still hold model.vocab as an object, even though its entries arrive through
    // the receiver.
    if (model == root.end() || !model->is_object() || !model->contains("vocab") || !(*model)["vocab"].is_object()) {
        throw TokenizerError::malformedTokenizerJson("missing model.vocab");
    }
    const auto merges = model->find("merges");
    if (merges == model->end() || !merges->is_array()) {
        throw TokenizerError::malformedTokenizerJson("missing model.merges");
    }
    mergeRank_ = TokenizerJson::mergeRanks(*merges);
    const auto added = root.find("added_tokens");
    // The "added_tokens" array is optional. Elements lacking a string content or a usable id are
    // skipped, and a repeated content keeps its last id.
    if (added != root.end() && added->is_array()) {
        addedTokens_.reserve(added->size());
        for (auto& element : *added) {
            if (!element.is_object()) continue;
            const auto content = element.find("content");
            const auto value = element.find("id");
            if (content == element.end() || !content->is_string() || value == element.end()) continue;
            if (const auto id = modelId(*value)) {
                addedTokens_.insert_or_assign(std::move(content->get_ref<std::string&>()), *id);
            }
        }
    }
    // Compiled once per tokenizer; pattern errors propagate unchanged.
    splitRegex_ = std::make_unique<platform::text::RegularExpression>(
        extractSplitPattern(root).value_or(std::string(defaultPattern)));
}

NeuTtsBpeTokenizer::~NeuTtsBpeTokenizer() = default;

std::vector<std::int32_t> NeuTtsBpeTokenizer::encode(std::string_view text) const {
    // Repairing first keeps invalid byte sequences away from the expression.
    const std::string repaired = platform::text::UnicodeText::repairedUtf8(text);
    std::vector<std::int32_t> ids;
    // At most one identifier a byte: reserved once, not regrown on fresh pages.
    ids.reserve(repaired.size());
    BpeMergeRanks::Workspace workspace;
    const platform::text::RegexText words(repaired);
    splitRegex_->forEachMatch(words, [&](const platform::text::RegexMatch& match) {
        // Match positions are UTF-8 byte offsets, so they index repaired directly.
        const std::string_view word = std::string_view(repaired).substr(match.whole().utf8.location,
                                                                        match.whole().utf8.length);
        ByteLevelBpe::appendIds(word, mergeRank_, vocab_, workspace, ids);
        return true;
    });
    return ids;
}

std::optional<std::int32_t> NeuTtsBpeTokenizer::tokenId(std::string_view token) const {
    // Added tokens are searched first, so a special token wins over a vocabulary entry with the
    // same text.
    if (const auto added = addedTokens_.find(token); added != addedTokens_.end()) return added->second;
    if (const auto entry = vocab_.find(token); entry != vocab_.end()) return entry->second;
    return std::nullopt;
}

}  // namespace tessaro
