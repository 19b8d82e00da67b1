/*
 * Fuzzes the three tokenizer loaders with one input. The whole input becomes a tokenizer.json for
 * the multilingual and the NeuTTS loaders. The input cut at its first two NUL bytes becomes the
 * three files the Nano loader reads. Each loader that succeeds encodes a fixed probe and runs its
 * checks. The exception types that attempt catches count as expected rejections. Any other
 * exception escapes and is reported as a finding.
 */
#include "engine/TTS/Chatterbox/ChatterboxError.hpp"
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "engine/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "engine/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace {

// The probe mixes bracketed and angle-bracketed special token text, an apostrophe, an accented
// letter, an emoji outside the basic plane, digits and a blank line.
constexpr std::string_view probe = "Hello world [SPACE] it's <|endoftext|> \u00e9 \U0001F600 2025\n\n";

void attempt(const std::function<void()>& body) {
    try {
        body();
    } catch (const tessaro::ChatterboxError&) {
    } catch (const tessaro::NeuTtsBpeTokenizer::TokenizerError&) {
    } catch (const nlohmann::json::exception&) {
    } catch (const std::invalid_argument&) {  // a pattern from the file that does not compile
    }
}

// The process id in the name keeps parallel fuzzing processes from overwriting each other's files.
std::filesystem::path file(const std::string& name) {
    return std::filesystem::temp_directory_path() / ("tokenizer-fuzz-" + std::to_string(getpid()) + "-" + name);
}

void write(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// The input is a tokenizer.json for the multilingual and the NeuTTS loaders, and,
// cut at its first two NUL bytes, the Nano tokenizer's vocab.json, merges.txt and
// added_tokens.json. What loads encodes a probe text and passes or fails its checks.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaro;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The paths are computed once per process, and each input overwrites the files in place.
    static const auto json = file("tokenizer.json");
    static const auto vocab = file("vocab.json");
    static const auto merges = file("merges.txt");
    static const auto added = file("added_tokens.json");
    write(json, input);
    attempt([] {
        const ChatterboxTokenizer tokenizer(json);
        tokenizer.encode(probe, "en");
        // validate is given 1 << 20, which is 1,048,576.
        tokenizer.validate(1 << 20);
    });
    attempt([] {
        const NeuTtsBpeTokenizer tokenizer(json);
        tokenizer.encode(probe);
        tokenizer.tokenId("<|SPEECH_GENERATION_END|>");
    });
    // Each min keeps a position within the input, because substr throws when its start is past the
    // end. For "ab\0cd\0ef", first is 2 and second is 5, giving the files "ab", "cd" and "ef".
    // With no NUL byte, the vocabulary gets the whole input and the other two files are empty.
    // With one NUL byte, the added-tokens file is empty.
    const std::size_t first = std::min(input.find('\0'), input.size());
    const std::size_t second = std::min(input.find('\0', std::min(first + 1, input.size())), input.size());
    write(vocab, input.substr(0, first));
    write(merges, input.substr(std::min(first + 1, input.size()), second - std::min(first + 1, second)));
    write(added, input.substr(std::min(second + 1, input.size())));
    attempt([] {
        const ChatterboxNanoTokenizer tokenizer(vocab, merges, added);
        tokenizer.encode(probe);
        tokenizer.validate(1 << 20);
    });
    return 0;
}
