/*
 * Loads a word-to-phoneme lexicon from a JSON cache file and answers word lookups against it.
 * contentsOf reads the file and hands the bytes to parse, which runs decode. decode requires a
 * "lower" table and accepts optional "caseSensitive" and "hAspire" members. Any read or decode
 * exception is rethrown as a DudevaRerError that names the file. The constructor rewrites every
 * key to NFC, and lookup normalizes each query the same way before trying the case-sensitive table
 * and then the lower-case one.
 */
#include "engine/TTS/DudevaRer/G2P/DudevaRerLexicon.hpp"

#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/text/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <vector>

namespace tessaro {
namespace {

using platform::text::UnicodeText;
using nlohmann::json;

// The message reads like "type must be array, but is string". parse catches it and wraps it with
// the file name.
[[noreturn]] void typeMismatch(const char* expected, const json& value) {
    throw std::invalid_argument(std::string("type must be ") + expected + ", but is " + value.type_name());
}

// Moves each word's tokens, joined, out of the parsed document.
DudevaRerLexicon::Table joinedTokens(json& words) {
    if (!words.is_object()) typeMismatch("object", words);
    // A mutable reference lets the phoneme strings be moved out of the document instead of copied.
    auto& members = words.get_ref<json::object_t&>();
    DudevaRerLexicon::Table table;
    table.reserve(members.size());
    for (auto& [word, tokens] : members) {
        if (!tokens.is_array()) typeMismatch("array", tokens);
        auto& list = tokens.get_ref<json::array_t&>();
        std::string phonemes;
        // A one-string list such as ["abc"] is moved whole. A longer list such as ["a","bc"] is
        // concatenated into "abc". An empty list yields an empty phoneme string.
        if (list.size() == 1 && list.front().is_string()) {
            phonemes = std::move(list.front().get_ref<std::string&>());
        } else {
            for (const auto& token : list) {
                if (!token.is_string()) typeMismatch("string", token);
                phonemes += token.get_ref<const std::string&>();
            }
        }
        table.emplace(word, std::move(phonemes));
    }
    return table;
}

DudevaRerLexicon::WordSet wordSet(const json& words) {
    if (!words.is_array()) typeMismatch("array", words);
    DudevaRerLexicon::WordSet set;
    for (const auto& word : words) {
        if (!word.is_string()) typeMismatch("string", word);
        // Repeated words in the array collapse into one set entry.
        set.insert(word.get<std::string>());
    }
    return set;
}

json* optionalMember(json& document, const char* name) {
    const auto found = document.find(name);
    // A missing member and an explicit null are treated alike, as absent.
    return found == document.end() || found->is_null() ? nullptr : &*found;
}

DudevaRerLexicon decode(std::string text) {
    auto document = json::parse(text);
    // The raw text is released once the parsed document holds the same data, so both copies are
    // not kept alive through decoding.
    text = {};
    if (!document.is_object()) typeMismatch("object", document);
    auto* lower = optionalMember(document, "lower");
    // Only "lower" is mandatory; the other two members default to empty containers.
    if (!lower) throw std::invalid_argument("required member \"lower\" is missing");
    auto* caseSensitive = optionalMember(document, "caseSensitive");
    auto* hAspire = optionalMember(document, "hAspire");
    return DudevaRerLexicon(joinedTokens(*lower), caseSensitive ? joinedTokens(*caseSensitive) : DudevaRerLexicon::Table{},
                            hAspire ? wordSet(*hAspire) : DudevaRerLexicon::WordSet{});
}

// These overloads let composeKeys read the key of a live map or set entry and write the key of an
// extracted node, for both container kinds.
const std::string& keyOf(const DudevaRerLexicon::Table::value_type& entry) { return entry.first; }
const std::string& keyOf(const std::string& entry) { return entry; }
std::string& keyOf(DudevaRerLexicon::Table::node_type& node) { return node.key(); }
std::string& keyOf(DudevaRerLexicon::WordSet::node_type& node) { return node.value(); }

// Re-keys, in place, the entries whose keys are not in NFC. Where two spellings
// of one word both stand in the file, the one already composed wins.
template <typename Container>
void composeKeys(Container& container) {
    // Renamed nodes are held aside and reinserted after the loop, so the iteration never revisits
    // them and no insertion disturbs the loop.
    std::vector<typename Container::node_type> renamed;
    for (auto entry = container.begin(); entry != container.end();) {
        auto composed = UnicodeText::normalizeNfc(keyOf(*entry));
        if (composed == keyOf(*entry)) {
            ++entry;
            continue;
        }
        // The post-increment moves the iterator on before extract invalidates the current entry.
        auto node = container.extract(entry++);
        keyOf(node) = std::move(composed);
        renamed.push_back(std::move(node));
    }
    // Node insertion into a unique container fails when the key is already present. The rejected
    // node is then dropped with the returned insert result.
    for (auto& node : renamed) container.insert(std::move(node));
}

DudevaRerError loadFailure(const std::filesystem::path& file, const std::exception& failure) {
    // Only the file name, not the full path, goes into the message, followed by the underlying
    // exception text.
    return DudevaRerError(DudevaRerError::Case::inputProcessingFailed,
                          "Failed to load lexicon cache " + file.filename().string() + ": " + failure.what());
}

}  // namespace

DudevaRerLexicon::DudevaRerLexicon(Table lower, Table caseSensitive, WordSet hAspireWords)
    : lower_(std::move(lower)), caseSensitive_(std::move(caseSensitive)), hAspireWords_(std::move(hAspireWords)) {
    // All three containers are composed here so that lookup's NFC queries match them.
    composeKeys(lower_);
    composeKeys(caseSensitive_);
    composeKeys(hAspireWords_);
}

DudevaRerLexicon DudevaRerLexicon::contentsOf(const std::filesystem::path& file) {
    std::string json;
    try {
        json = platform::foundation::FileSystem::readFile(file);
    } catch (const std::exception& failure) {
        // Read failures are wrapped the same way as decode failures, so callers see a single error
        // kind.
        throw loadFailure(file, failure);
    }
    return parse(std::move(json), file);
}

DudevaRerLexicon DudevaRerLexicon::parse(std::string json, const std::filesystem::path& file) {
    try {
        return decode(std::move(json));
    } catch (const std::exception& failure) {
        throw loadFailure(file, failure);
    }
}

const DudevaRerLexicon& DudevaRerLexicon::empty() {
    // The function-local static is built once, on the first call, and shared by every caller.
    static const DudevaRerLexicon shared;
    return shared;
}

std::optional<std::string_view> DudevaRerLexicon::lookup(std::string_view word) const {
    const auto composed = UnicodeText::normalizeNfc(word);
    // A case-sensitive entry wins even when the lower-case table also holds the word.
    if (const auto found = caseSensitive_.find(composed); found != caseSensitive_.end()) return found->second;
    // Lower-casing can leave a combining mark after a base it would compose with.
    if (const auto found = lower_.find(UnicodeText::normalizeNfc(UnicodeText::lowercased(composed)));
        found != lower_.end()) {
        return found->second;
    }
    return std::nullopt;
}

}  // namespace tessaro
