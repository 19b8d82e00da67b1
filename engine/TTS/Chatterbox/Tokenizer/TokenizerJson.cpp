/*
 * Reads tokenizer JSON files through JsonText and the file system in three ways: a plain parse, a
 * parse that records top-level member order through a callback, and a SAX parse. In the SAX parse,
 * VocabStreamingParser forwards each event to the library's DOM builder, except the members of
 * model.vocab, which go to the receiver one by one. The helpers below read ids and merge lists
 * from the parsed JSON.
 */
#include "engine/TTS/Chatterbox/Tokenizer/TokenizerJson.hpp"

#include "engine/Shared/JsonText.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

namespace tessaro {
namespace {

using Json = nlohmann::json;
using DomParser = nlohmann::detail::json_sax_dom_parser<Json>;

// Builds the JSON as the library's own parser does, except that the members
// of model.vocab go to the receiver as they are read.
class VocabStreamingParser {
public:
    VocabStreamingParser(Json& root, const TokenizerJson::VocabReceiver& vocab) : dom_(root), vocab_(vocab) {}

    bool null() { return scalar([](auto& parser) { return parser.null(); }); }
    bool boolean(bool value) { return scalar([&](auto& parser) { return parser.boolean(value); }); }
    bool number_integer(Json::number_integer_t value) {
        return scalar([&](auto& parser) { return parser.number_integer(value); });
    }
    bool number_unsigned(Json::number_unsigned_t value) {
        return scalar([&](auto& parser) { return parser.number_unsigned(value); });
    }
    bool number_float(Json::number_float_t value, const Json::string_t& text) {
        return scalar([&](auto& parser) { return parser.number_float(value, text); });
    }
    bool string(Json::string_t& value) { return scalar([&](auto& parser) { return parser.string(value); }); }
    bool binary(Json::binary_t& value) { return scalar([&](auto& parser) { return parser.binary(value); }); }

    bool start_object(std::size_t size) { return open(true, [&](auto& parser) { return parser.start_object(size); }); }
    bool start_array(std::size_t size) { return open(false, [&](auto& parser) { return parser.start_array(size); }); }
    bool end_object() { return close([](auto& parser) { return parser.end_object(); }); }
    bool end_array() { return close([](auto& parser) { return parser.end_array(); }); }

    // Keys inside a vocab member go to that member's own parser, and a vocab member's name waits
    // in name_ until its value arrives. Other keys at depths 1 and 2 are kept, so that open can
    // tell when model.vocab starts.
    bool key(Json::string_t& name) {
        if (member_) return memberParser_->key(name);
        if (atVocabMember()) {
            name_ = std::move(name);
            return true;
        }
        if (depth_ <= keys_.size()) keys_[depth_ - 1] = name;
        return dom_.key(name);
    }

    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        return dom_.parse_error(position, token, error);
    }

private:
    // The root object is depth 1, model is 2 and vocab is 3, so a key or value at depth 3 inside
    // vocab is one of its members.
    bool atVocabMember() const { return inVocab_ && depth_ == 3; }

    template <class Forward>
    bool scalar(Forward forward) {
        if (member_) return forward(*memberParser_);
        if (!atVocabMember()) return forward(dom_);
        // A scalar vocab value is built into a throw-away JSON and handed over at once, so dom_
        // never sees it and vocab stays an empty object in the result.
        Json value;
        DomParser parser(value);
        forward(parser);
        vocab_.member(std::move(name_), value);
        return true;
    }

    template <class Forward>
    bool open(bool object, Forward forward) {
        // An object or array opened as a vocab member is built into member_ by its own DOM parser;
        // memberDepth_ counts its nesting, so close knows when it ends.
        if (!member_ && atVocabMember()) {
            member_.emplace();
            memberParser_.emplace(*member_);
        }
        ++depth_;
        if (member_) {
            ++memberDepth_;
            return forward(*memberParser_);
        }
        if (depth_ <= keys_.size()) keys_[depth_ - 1].clear();
        // Only an object at depth 3 under the root key "model" and then "vocab" starts streaming;
        // dom_ still receives the start, so the vocab remains in the result as an empty object.
        if (object && depth_ == 3 && keys_[0] == "model" && keys_[1] == "vocab") {
            // A repeated vocab replaces the earlier one, as in the JSON.
            inVocab_ = true;
            vocab_.vocabStarts();
        }
        return forward(dom_);
    }

    template <class Forward>
    bool close(Forward forward) {
        --depth_;
        if (!member_) {
            if (depth_ == 2) inVocab_ = false;
            return forward(dom_);
        }
        const bool kept = forward(*memberParser_);
        // When the member's outermost container closes, the whole value goes to the receiver, and
        // both optionals are reset for the next member.
        if (--memberDepth_ == 0) {
            vocab_.member(std::move(name_), *member_);
            memberParser_.reset();
            member_.reset();
        }
        return kept;
    }

    DomParser dom_;
    const TokenizerJson::VocabReceiver& vocab_;
    std::size_t depth_ = 0;
    std::array<std::string, 2> keys_;  // the member names open at depths 1 and 2
    bool inVocab_ = false;
    std::string name_;
    // A vocab member that is itself an object or array.
    std::optional<Json> member_;
    std::optional<DomParser> memberParser_;
    std::size_t memberDepth_ = 0;
};

}  // namespace

nlohmann::json TokenizerJson::read(const std::filesystem::path& file) {
    return JsonText::parse(platform::foundation::FileSystem::readFile(file));
}

nlohmann::json TokenizerJson::read(const std::filesystem::path& file, std::vector<std::string>& memberOrder) {
    std::unordered_set<std::string> seen;
    const auto recordMember = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (depth == 1 && event == nlohmann::json::parse_event_t::key && parsed.is_string()) {
            std::string name = parsed.get<std::string>();
            if (seen.insert(name).second) memberOrder.push_back(std::move(name));
        }
        return true;
    };
    return JsonText::parse(platform::foundation::FileSystem::readFile(file), recordMember);
}

nlohmann::json TokenizerJson::read(const std::filesystem::path& file, const VocabReceiver& vocab) {
    Json root;
    VocabStreamingParser parser(root, vocab);
    JsonText::reading([&] { return Json::sax_parse(platform::foundation::FileSystem::readFile(file), &parser); });
    return root;
}

bool TokenizerJson::isId(const nlohmann::json& value) { return value.is_number_integer(); }

std::int64_t TokenizerJson::id(const nlohmann::json& value) {
    // Unsigned values above INT64_MAX clamp to it, so 2^64-1 reads as INT64_MAX and any smaller
    // row count rejects it.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return INT64_MAX;
    }
    return value.get<std::int64_t>();
}

BpeMergeRanks TokenizerJson::mergeRanks(const nlohmann::json& merges) {
    BpeMergeRanks ranks;
    // position advances for every element, skipped ones included, so a rank is the list index: in
    // ["a b", 5, "c d"], the key "c d" gets rank 2.
    std::int64_t position = 0;
    for (const auto& element : merges) {
        if (element.is_string()) {
            ranks.set(element.get<std::string>(), position);
        } else if (element.is_array() && element.size() == 2 && element[0].is_string() && element[1].is_string()) {
            // The pair form is joined with one space, giving the same "left right" key that
            // BpeMergeRanks::queue builds for lookup.
            ranks.set(element[0].get<std::string>() + " " + element[1].get<std::string>(), position);
        }
        ++position;
    }
    return ranks;
}

}  // namespace tessaro
