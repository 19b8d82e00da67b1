/*
 * Shared builders for the NeuTTS tests. tokenizerJson writes a tokenizer.json holding byte ids,
 * three merges, four prompt markers, six emotion tags and the speech tokens. A TokenizerSpec can
 * drop any of these special tokens, shorten the speech range, or move a token into model.vocab
 * instead of added_tokens. standardTokenizer caches the full default tokenizer, and tokenizerWith
 * builds a fresh one per spec. referenceFiles supplies each speaker's encoded reference, and
 * message turns a failing call into its error text.
 */
#pragma once

#include "engine/TTS/Chatterbox/Tokenizer/ByteLevelBpe.hpp"
#include "engine/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "engine/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// The NeuTTS tokenizer of the tests: every byte (id = byte value), a few
// merges, the four markers, six emotion tags and the speech tokens from
// "<|speech_0|>" = 400 upward.
namespace tessaro::neutts_test {

inline constexpr std::int64_t textPromptStart = 300;
inline constexpr std::int64_t textPromptEnd = 301;
inline constexpr std::int64_t speechGenerationStart = 302;
inline constexpr std::int64_t endOfSpeech = 303;
inline constexpr std::int64_t speechZero = 400;
// 400 + 65,536 = 65,936, one past the last speech id.
inline constexpr std::int64_t vocabularySize = speechZero + 65536;

// Tag ids 310 … 315 in this order.
inline const std::vector<std::string> emotionTags = {"<|ANGRY|>", "<|DISGUSTED|>", "<|FEARFUL|>",
                                                     "<|HAPPY|>", "<|SAD|>",       "<|SURPRISED|>"};

// A default-constructed spec gives the same JSON as standardTokenizer.
struct TokenizerSpec {
    std::set<std::string> without;   // special tokens left out
    std::int64_t speechTokens = 65536;
    std::set<std::string> inVocab;   // special tokens put in the vocabulary, not the added tokens
};

inline std::string tokenizerJson(const TokenizerSpec& spec = {}) {
    nlohmann::ordered_json vocab = nlohmann::ordered_json::object();
    const auto& table = ByteLevelBpe::bytesToUnicode();
    for (int byte = 0; byte < 256; ++byte) vocab[table[static_cast<std::size_t>(byte)]] = byte;
    vocab["th"] = 256;
    vocab["the"] = 257;
    vocab["ll"] = 258;
    nlohmann::ordered_json added = nlohmann::ordered_json::array();
    const auto add = [&](const std::string& name, std::int64_t id) {
        // The `without` set is checked first, so a name that is in both sets is left out entirely.
        if (spec.without.contains(name)) return;
        if (spec.inVocab.contains(name)) {
            vocab[name] = id;
        } else {
            added.push_back({{"id", id}, {"content", name}});
        }
    };
    add("<|TEXT_PROMPT_START|>", textPromptStart);
    add("<|TEXT_PROMPT_END|>", textPromptEnd);
    add("<|SPEECH_GENERATION_START|>", speechGenerationStart);
    add("<|SPEECH_GENERATION_END|>", endOfSpeech);
    // The ids run in list order, from "<|ANGRY|>" = 310 to "<|SURPRISED|>" = 315.
    for (std::size_t i = 0; i < emotionTags.size(); ++i) add(emotionTags[i], 310 + static_cast<std::int64_t>(i));
    for (std::int64_t i = 0; i < spec.speechTokens; ++i) add("<|speech_" + std::to_string(i) + "|>", speechZero + i);
    nlohmann::ordered_json root;
    root["model"]["vocab"] = std::move(vocab);
    // The merges "t h" then "th e" build "the" (257), and "l l" gives "ll" (258), the pieces of
    // the manager tests' text "the bell".
    root["model"]["merges"] = nlohmann::ordered_json::array({"t h", "th e", "l l"});
    root["added_tokens"] = std::move(added);
    return root.dump();
}

// Built once: 65,536 added tokens are slow to read under the sanitizers.
inline std::shared_ptr<const NeuTtsBpeTokenizer> standardTokenizer() {
    static const testsupport::TemporaryFolder folder;
    static const auto tokenizer =
        std::make_shared<const NeuTtsBpeTokenizer>(folder.write("tokenizer.json", tokenizerJson()));
    return tokenizer;
}

// The folder lives only for this call. The tokenizer is read from the file in its constructor,
// before the folder is destroyed.
inline std::shared_ptr<const NeuTtsBpeTokenizer> tokenizerWith(const TokenizerSpec& spec) {
    const testsupport::TemporaryFolder folder;
    return std::make_shared<const NeuTtsBpeTokenizer>(folder.write("tokenizer.json", tokenizerJson(spec)));
}

inline NeuTtsPrompt::SpeakerReference reference(std::vector<std::int64_t> codes, std::string text = "Hi.") {
    return {std::move(codes), std::move(text)};
}

// Each speaker's reference: four codes and a short transcript.
inline std::map<std::string, std::string> referenceFiles() {
    // Emily's codes include 65535, the highest code a 65,536-entry codebook allows.
    return {{"samples/emily.json", reference({0, 1, 2, 65535}, "I am Emily.").encode()},
            {"samples/paul.json", reference({10, 11}, "Paul here.").encode()},
            {"samples/sophie.json", reference({20, 21, 22}, "Sophie.").encode()},
            {"samples/steven.json", reference({30}, "Steven!").encode()}};
}

// Returns what() of a std::exception, or "no error" if the call returns; exceptions of other types
// pass through.
inline std::string message(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace tessaro::neutts_test
