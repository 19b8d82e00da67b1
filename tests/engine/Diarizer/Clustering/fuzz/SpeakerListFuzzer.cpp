// Reads arbitrary bytes as a stored speaker list. A list that decodes must
// encode and decode again to the same speakers, and seeding a manager with it
// in every mode must not crash.
#include "engine/Diarizer/Clustering/SpeakerJson.hpp"
#include "engine/Diarizer/Clustering/SpeakerManager.hpp"
#include "engine/Shared/AppLogger.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

using tessaro::Speaker;

// Compares two speakers field by field: identity, name, current embedding, timing, update count
// and permanence first, then each raw embedding in order, so a reordered or altered entry also
// fails.
bool sameSpeaker(const Speaker& a, const Speaker& b) {
    if (a.id() != b.id() || a.name != b.name || a.currentEmbedding != b.currentEmbedding ||
        a.duration != b.duration || a.createdAt != b.createdAt || a.updatedAt != b.updatedAt ||
        a.updateCount != b.updateCount || a.isPermanent != b.isPermanent ||
        a.rawEmbeddings.size() != b.rawEmbeddings.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.rawEmbeddings.size(); ++i) {
        const auto& x = a.rawEmbeddings[i];
        const auto& y = b.rawEmbeddings[i];
        if (x.segmentId() != y.segmentId() || x.embedding() != y.embedding() || x.timestamp() != y.timestamp()) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Runs once before any input; console mirroring is switched off and the minimum log level raised
// to fault, so the manager's logging does not flood the fuzzer's output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tessaro::AppLogger::setMirrorsToConsole(false);
    tessaro::AppLogger::setMinimumLevel(tessaro::AppLogger::Level::fault);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<Speaker> speakers;
    try {
        // Undecodable input throws SpeakerDecodingError and ends the run; only lists that decode
        // go on to the round-trip and manager checks.
        speakers = tessaro::SpeakerJson::decodeSpeakers(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const tessaro::SpeakerDecodingError&) {
        return 0;
    }
    // This decode is not guarded, so an encoding that fails to decode again throws out of the
    // entry point and ends the process.
    const auto again = tessaro::SpeakerJson::decodeSpeakers(tessaro::SpeakerJson::encode(speakers));
    // __builtin_trap stops the process at once, which the fuzzer reports as a crash together with
    // the input that caused it.
    if (again.size() != speakers.size()) __builtin_trap();
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        if (!sameSpeaker(again[i], speakers[i])) __builtin_trap();
    }
    using Mode = tessaro::SpeakerInitializationMode;
    // A fresh manager per mode keeps state from one mode out of the next.
    for (const Mode mode : {Mode::reset, Mode::merge, Mode::overwrite, Mode::skip}) {
        tessaro::SpeakerManager manager(0.84f, 0.56f, 1.0f, 2.0f);
        // Seeding the same list twice, once with each flag value, makes the second call run
        // against whatever the first one left behind.
        manager.initializeKnownSpeakers(speakers, mode, true);
        manager.initializeKnownSpeakers(speakers, mode, false);
        // A constant vector of the manager's embedding size drives assignment, merge search and
        // stats against the seeded speakers.
        manager.assignSpeaker(std::vector<float>(tessaro::SpeakerManager::embeddingSize, 0.5f), 5.0f);
        manager.findMergeablePairs(std::nullopt, false);
        manager.getGlobalSpeakerStats();
    }
    return 0;
}
