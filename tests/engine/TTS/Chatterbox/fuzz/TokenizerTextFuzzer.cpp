/*
 * Feeds arbitrary bytes as text to three tokenizers built once from small fixed files. The only
 * input is the text. There is no try block, so any exception or crash from the normalisers or
 * encoders is reported by the fuzzer.
 */
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "engine/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "engine/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

namespace {

// The file names carry the process id, so parallel fuzzing processes do not share files.
std::filesystem::path write(const std::string& name, std::string_view content) {
    const auto path =
        std::filesystem::temp_directory_path() / ("tokenizer-text-fuzz-" + std::to_string(getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
}

// The vocabularies are small on purpose. The added tokens "[S" and "<|end" are prefixes of other
// special tokens. The merges are given both as "a b" strings and as two-element arrays. The Nano
// merges file starts with a "#version" line.
struct Tokenizers {
    tessaro::ChatterboxTokenizer multilingual{write(
        "tokenizer.json",
        R"({"model": {"vocab": {"[UNK]": 1, "[en]": 2, "[SPACE]": 3, "h": 4, "e": 5, "he": 6},
            "merges": ["h e", ["he", "e"]]},
            "added_tokens": [{"id": 2, "content": "[en]"}, {"id": 3, "content": "[SPACE]"}, {"id": 7, "content": "[S"}]})")};
    tessaro::ChatterboxNanoTokenizer nano{write("vocab.json", R"({"H": 0, "e": 1, "He": 2, "\u0120": 3})"),
                                          write("merges.txt", "#version: 0.2\nH e\n\u0120 H\n"),
                                          write("added_tokens.json", R"({"<|endoftext|>": 4, "<|end": 5})")};
    tessaro::NeuTtsBpeTokenizer neuTts{
        write("neutts.json", R"({"model": {"vocab": {"a": 0, "b": 1, "ab": 2}, "merges": ["a b", ["ab", "b"]]}})")};
};

}  // namespace

// Any bytes as text through both normalisers and the three encoders: none fails or hangs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first input and kept for the life of the process, so each input pays only for
    // encoding.
    static const auto tokenizers = std::make_unique<Tokenizers>();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tokenizers->multilingual.encode(tessaro::ChatterboxTokenizer::puncNorm(text), "en");
    // The language argument is the input's first four bytes, or the whole input when it is
    // shorter, so arbitrary language strings are exercised too.
    tokenizers->multilingual.encode(text, text.substr(0, 4));
    tokenizers->nano.encode(tessaro::ChatterboxNanoTokenizer::puncNorm(text));
    tokenizers->nano.encode(text);
    tokenizers->neuTts.encode(text);
    return 0;
}
