#include "engine/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "platform/log/StandardError.hpp"
#include "platform/log/SystemLog.hpp"

#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Malformed lines are the point here: keep their warnings off the terminal.
    platform::log::SystemLog::setCapture([](const platform::log::LogEntry&) {});
    platform::log::StandardError::setCapture([](std::string_view) {});
    return 0;
}

// Any bytes load as an ARPA file, and the loaded model scores its own words
// with and without each other as context.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("model.arpa", 0);
    if (fd < 0) return 0;
    if (::write(fd, data, size) == static_cast<ssize_t>(size)) {
        const auto model = tessaro::ARPALanguageModel::load("/proc/self/fd/" + std::to_string(fd));
        std::string previous = "<s>";
        model.forEachUnigram([&](std::string_view word, tessaro::ARPALanguageModel::Entry) {
            (void)model.score(word, std::nullopt);
            (void)model.score(word, previous);
            previous = word;
        });
        model.forEachBigram([&](std::string_view first, std::string_view second, tessaro::ARPALanguageModel::Entry) {
            (void)model.score(second, first);
        });
    }
    ::close(fd);
    return 0;
}
