// The main() of a fuzz target where libFuzzer is not linked (the GCC builds): runs the
// target once on each input, as libFuzzer does on a corpus, so that CTest replays the seeds
// under the build's sanitizers. The inputs: the empty one, one byte, the largest allowed
// (zeros, and the first seed repeated), then every seed file named or directly in a named folder
// (a shared seeds folder keeps per-target seeds in subfolders named after their targets).
//   <target> [-max_len=N] [other -flags, ignored] seed-file-or-folder...
// A missing seed folder is skipped: seeds/<target>/ exists only for targets that have one.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// libFuzzer's own default.
constexpr std::size_t defaultMaxLen = 4096;

Bytes fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A buffer of exactly the input's size (never a null pointer, as from libFuzzer), so that
// a read past its end is the sanitizer's to report.
void run(const std::string& name, Bytes input, std::size_t maxLen) {
    if (input.size() > maxLen) input.resize(maxLen);
    std::printf("%s: %zu bytes\n", name.c_str(), input.size());
    std::fflush(stdout);
    const auto copy = std::make_unique<std::uint8_t[]>(input.size());
    std::copy(input.begin(), input.end(), copy.get());
    LLVMFuzzerTestOneInput(copy.get(), input.size());
}

std::vector<fs::path> seedFiles(const std::vector<fs::path>& named) {
    std::vector<fs::path> files;
    for (const auto& path : named) {
        if (fs::is_regular_file(path)) files.push_back(path);
        if (!fs::is_directory(path)) continue;
        std::vector<fs::path> held;
        for (const auto& entry : fs::directory_iterator(path)) {
            if (entry.is_regular_file()) held.push_back(entry.path());
        }
        std::sort(held.begin(), held.end());
        files.insert(files.end(), held.begin(), held.end());
    }
    return files;
}

Bytes repeatedTo(const Bytes& seed, std::size_t size) {
    Bytes out;
    out.reserve(size);
    while (!seed.empty() && out.size() < size) {
        const auto take = static_cast<std::ptrdiff_t>(std::min(seed.size(), size - out.size()));
        out.insert(out.end(), seed.begin(), seed.begin() + take);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    std::size_t maxLen = defaultMaxLen;
    std::vector<fs::path> named;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        constexpr std::string_view maxLenFlag = "-max_len=";
        if (argument.starts_with(maxLenFlag)) {
            const auto value = argument.substr(maxLenFlag.size());
            if (std::from_chars(value.data(), value.data() + value.size(), maxLen).ec != std::errc()) {
                std::fprintf(stderr, "bad %s\n", argv[i]);
                return 2;
            }
        } else if (!argument.starts_with("-")) {
            named.emplace_back(argument);
        }
    }
    const auto files = seedFiles(named);
    run("empty", {}, maxLen);
    run("one byte", {0}, maxLen);
    run("largest, zeros", Bytes(maxLen, 0), maxLen);
    if (!files.empty()) run("largest, first seed repeated", repeatedTo(fileBytes(files.front()), maxLen), maxLen);
    for (const auto& file : files) run(file.string(), fileBytes(file), maxLen);
    std::printf("the edge inputs and %zu seeds ran clean\n", files.size());
    return 0;
}
