/*
 * Builds the NeuTTS language-model prompt and recovers codec codes from its output. A speaker
 * reference is JSON holding a transcript and its codec codes; decode validates both and encode
 * writes them back. buildIds straightens curly quotes and NFKC-normalises the transcript and the
 * text, then wraps them, with an emotion tag when the emotion is not neutral, between the
 * text-prompt markers. It follows them with the generation-start marker and the reference codes
 * shifted onto the speech-token ids, refusing prompts over the prefill window. extractCodes
 * reverses that shift on generated ids, keeping only ids inside the codebook.
 */
#include "engine/TTS/NeuTts/NeuTtsPrompt.hpp"

#include "engine/TTS/NeuTts/NeuTtsConstants.hpp"
#include "engine/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "platform/text/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>

namespace tessaro {
namespace {

constexpr std::string_view speechZero = "<|speech_0|>";

// Gives, for the speakers, "emily, paul, sophie, steven", in the array's order.
template <std::size_t N> std::string joined(const std::array<std::string_view, N>& names) {
    std::string text;
    for (const auto name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

template <std::size_t N> bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The added token of the name, else the vocabulary entry.
std::int64_t special(const NeuTtsBpeTokenizer& tokenizer, const std::string& name) {
    // The added tokens take precedence over a vocabulary entry of the same name; a name in neither
    // raises missingSpecialToken.
    if (const auto added = tokenizer.addedTokens().find(name); added != tokenizer.addedTokens().end()) {
        return added->second;
    }
    if (const auto entry = tokenizer.vocab().find(name); entry != tokenizer.vocab().end()) return entry->second;
    throw NeuTtsPrompt::PromptError::missingSpecialToken(name);
}

void append(std::vector<std::int64_t>& ids, const std::vector<std::int32_t>& more) {
    // Widens the tokenizer's 32-bit ids into the 64-bit prompt.
    ids.insert(ids.end(), more.begin(), more.end());
}

NeuTtsPrompt::ReferenceDecodingError decodingError(const std::string& source, const std::string& detail) {
    return NeuTtsPrompt::ReferenceDecodingError("Speaker reference " + source + ": " + detail);
}

const nlohmann::json& member(const nlohmann::json& root, const char* key, const std::string& source) {
    const auto found = root.find(key);
    if (found == root.end()) throw decodingError(source, std::string("no \"") + key + "\"");
    return *found;
}

std::vector<std::int64_t> decodeCodes(const nlohmann::json& codes, const std::string& source) {
    if (!codes.is_array()) throw decodingError(source, "\"codes\" is not an array");
    std::vector<std::int64_t> result;
    result.reserve(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const auto& code = codes[i];
        // An unsigned value above INT64_MAX is refused because reading it as int64 would wrap to a
        // negative code.
        const bool fits = code.is_number_integer() &&
                          (!code.is_number_unsigned() || code.get<std::uint64_t>() <= INT64_MAX);
        if (!fits) throw decodingError(source, "code " + std::to_string(i) + " is not a 64-bit integer");
        result.push_back(code.get<std::int64_t>());
    }
    return result;
}

// Codes outside 0 … 65535 are kept; only an id the 32-bit "input_ids" cannot
// carry is refused, since narrowing it would send another id.
std::int64_t speechId(std::int64_t speech, std::int64_t code, std::size_t index) {
    std::int64_t id = 0;
    // The builtin catches a 64-bit overflow before the 32-bit range check; for example a speech id
    // of 1000 and code 5 give id 1005.
    if (__builtin_add_overflow(speech, code, &id) || id < INT32_MIN || id > INT32_MAX) {
        throw NeuTtsPrompt::ReferenceDecodingError("code " + std::to_string(index) + " (" + std::to_string(code) +
                                                   ") gives an id outside 32 bits");
    }
    return id;
}

}  // namespace

NeuTtsPrompt::PromptError::PromptError(Case errorCase, std::string name, std::string description)
    : case_(errorCase), name_(std::move(name)), description_(std::move(description)) {}

NeuTtsPrompt::PromptError NeuTtsPrompt::PromptError::unknownSpeaker(std::string name) {
    auto description = "Unknown speaker '" + name + "'. Available: " + joined(NeuTtsConstants::speakers);
    return {Case::unknownSpeaker, std::move(name), std::move(description)};
}

NeuTtsPrompt::PromptError NeuTtsPrompt::PromptError::unknownEmotion(std::string name) {
    auto description = "Unknown emotion '" + name + "'. Available: " + joined(NeuTtsConstants::emotions);
    return {Case::unknownEmotion, std::move(name), std::move(description)};
}

NeuTtsPrompt::PromptError NeuTtsPrompt::PromptError::missingSpecialToken(std::string token) {
    auto description = "Special token " + token + " missing from tokenizer vocabulary";
    return {Case::missingSpecialToken, std::move(token), std::move(description)};
}

NeuTtsPrompt::PromptError NeuTtsPrompt::PromptError::promptTooLong(std::int64_t length, std::int64_t limit) {
    PromptError error(Case::promptTooLong, "",
                      "Prompt is " + std::to_string(length) + " tokens; prefill window is " + std::to_string(limit) +
                          ". Use shorter text.");
    // Only this case records the length and the limit; its name is empty.
    error.length_ = length;
    error.limit_ = limit;
    return error;
}

NeuTtsPrompt::SpeakerReference NeuTtsPrompt::SpeakerReference::decode(std::string_view json,
                                                                      const std::string& source) {
    // Parsing without exceptions yields a discarded value on bad input, turned here into a
    // ReferenceDecodingError.
    const auto root = nlohmann::json::parse(json, nullptr, false);
    if (root.is_discarded()) throw decodingError(source, "not JSON");
    if (!root.is_object()) throw decodingError(source, "not a JSON object");
    const auto& text = member(root, "text", source);
    if (!text.is_string()) throw decodingError(source, "\"text\" is not a string");
    // The "text" member is checked first, then "codes", so a reference lacking both reports the
    // missing text.
    return {decodeCodes(member(root, "codes", source), source), text.get<std::string>()};
}

std::string NeuTtsPrompt::SpeakerReference::encode() const {
    // Writes the same two keys that decode reads, so an encoded reference decodes back to equal
    // codes and text.
    return nlohmann::json{{"codes", codes}, {"text", text}}.dump();
}

std::string NeuTtsPrompt::prepareText(std::string_view text) {
    std::string straight;
    straight.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // U+2018, U+2019, U+201C and U+201D are E2 80 98/99/9C/9D.
        if (i + 2 < text.size() && text[i] == '\xE2' && text[i + 1] == '\x80') {
            const char last = text[i + 2];
            if (last == '\x98' || last == '\x99' || last == '\x9C' || last == '\x9D') {
                // Single curly quotes become "'" and double ones '"', for example ‘ becomes ',
                // before NFKC runs.
                straight += (last == '\x98' || last == '\x99') ? '\'' : '"';
                i += 2;
                continue;
            }
        }
        straight += text[i];
    }
    return platform::text::UnicodeText::normalizeNfkc(straight);
}

std::vector<std::int64_t> NeuTtsPrompt::buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                                                 const SpeakerReference& reference, std::string_view emotion) {
    // The emotion is checked before any tokenizing; the speaker is not checked here.
    if (!contains(NeuTtsConstants::emotions, emotion)) throw PromptError::unknownEmotion(std::string(emotion));
    const std::string transcript = prepareText(reference.text);
    const std::string spoken = prepareText(text);

    std::vector<std::int64_t> body;
    if (emotion == NeuTtsConstants::defaultEmotion) {
        // Neutral has no tag, so transcript and text are encoded together, joined by a space.
        append(body, tokenizer.encode(transcript + " " + spoken));
    } else {
        const std::string tag = "<|" + platform::text::UnicodeText::uppercased(emotion) + "|>";
        const std::int64_t tagId = special(tokenizer, tag);
        // Encoding the parts apart keeps the tag a single id between them instead of letting BPE
        // merge across it.
        append(body, tokenizer.encode(transcript));
        body.push_back(tagId);
        append(body, tokenizer.encode(spoken));
    }
    // The speech id of code 0 is the base onto which each reference code is shifted.
    const std::int64_t speech = special(tokenizer, std::string(speechZero));
    const std::int64_t textStart = special(tokenizer, "<|TEXT_PROMPT_START|>");
    const std::int64_t textEnd = special(tokenizer, "<|TEXT_PROMPT_END|>");
    const std::int64_t generationStart = special(tokenizer, "<|SPEECH_GENERATION_START|>");

    std::vector<std::int64_t> ids;
    // The three extra slots are the start, end and generation markers.
    ids.reserve(body.size() + 3 + reference.codes.size());
    ids.push_back(textStart);
    ids.insert(ids.end(), body.begin(), body.end());
    ids.push_back(textEnd);
    ids.push_back(generationStart);
    for (std::size_t i = 0; i < reference.codes.size(); ++i) ids.push_back(speechId(speech, reference.codes[i], i));
    const auto count = static_cast<std::int64_t>(ids.size());
    // For example 100 body ids, 3 markers and 666 codes make 769, over the 768 window, so the
    // prompt is refused.
    if (count > NeuTtsConstants::prefillLength) throw PromptError::promptTooLong(count, NeuTtsConstants::prefillLength);
    return ids;
}

std::vector<std::int32_t> NeuTtsPrompt::extractCodes(const NeuTtsBpeTokenizer& tokenizer,
                                                     const std::vector<std::int64_t>& ids) {
    // Looked up with tokenId rather than the added-token lookup used when building.
    const auto speech = tokenizer.tokenId(speechZero);
    if (!speech) throw PromptError::missingSpecialToken(std::string(speechZero));
    std::vector<std::int32_t> codes;
    for (const std::int64_t id : ids) {
        const std::int64_t code = id - *speech;
        // Ids below the base (text and markers) or past the 65536-entry codebook are dropped; base
        // + 42 gives code 42.
        if (code >= 0 && code < NeuTtsConstants::codebookSize) codes.push_back(static_cast<std::int32_t>(code));
    }
    return codes;
}

}  // namespace tessaro
