#include "engine/ASR/Parakeet/Streaming/Tokenizer.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

// Any file gives a whole tokenizer or one of the three errors (the parser's,
// TokenizerError, a file error); a tokenizer decodes its own ids and unknown
// ones without failing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("tokenizer-fuzz-" + std::to_string(::getpid()) + ".json");
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));
    try {
        const tessaro::Tokenizer tokenizer(file);
        std::vector<std::int64_t> ids{-1, 0, 1, 1024, 1026};
        for (const auto& [id, piece] : tokenizer.vocabulary()) {
            ids.push_back(id);
            if (tokenizer.piece(id) != piece || tokenizer.rawToken(id) != piece) std::abort();
        }
        tokenizer.decode(ids);
    } catch (const nlohmann::json::exception&) {
    } catch (const tessaro::TokenizerError&) {
    }
    return 0;
}
