// Supertonic-3 synthesis of 1-minute and 10-minute texts (English; Korean) over the
// scripted models of the test support, served by the loopback hub, with the system
// noise source. The models' own prediction time, measured in the same run, is
// subtracted from the call's:
// - speed_x (audio seconds per second of the engine's own work) at least 100;
// - peak_beyond_samples_MiB (the heap's peak less the returned samples) of the
//   10-minute text within 16 MiB of the 1-minute text's.
#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"
#include "engine/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "engine/TTS/Supertonic3/Supertonic3Manager.hpp"
#include "engine/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"
#include "platform/text/UnicodeText.hpp"
#include "tests/engine/TTS/Supertonic3/Supertonic3Fixtures.hpp"
#include "tests/support/HeapPeak.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

namespace {

namespace fixtures = testsupport::supertonic3;
using tessaro::Supertonic3Manager;

// The hub, the models and one ready manager for the whole run.
struct Environment {
    testsupport::LoopbackHub hub;
    testsupport::TemporaryFolder root;
    std::unique_ptr<Supertonic3Manager> manager;
    tessaro::Supertonic3VoiceStyle style;

    Environment() {
        tessaro::ModelRegistry::setBaseURL(hub.baseUrl());
        tessaro::HFClient::setOfflineMode(false);
        hub.serve(fixtures::repository(fixtures::publishedTtsJson()));
        manager = Supertonic3Manager::downloadAndCreate(
            root.path(), platform::ml::MLComputeUnits::all,
            tessaro::Supertonic3VectorEstimator::dynamic(tessaro::Supertonic3Quantization::int8));
        style = tessaro::Supertonic3VoiceStyle::load(root.write("style.json", fixtures::styleJson()));
    }
};

Environment& environment() {
    static Environment instance;
    return instance;
}

const char* const english[] = {"The morning train left the station a few minutes late today.",
                               "Everyone on board, however, seemed calm and rather cheerful.",
                               "By noon the clouds had cleared and the hills came into view."};
const char* const korean[] = {"\uc624\ub298 \uc544\uce68 \uae30\ucc28\ub294 \uc870\uae08 \ub2a6\uac8c \ucd9c\ubc1c\ud588\uc2b5\ub2c8\ub2e4.",
                              "\uadf8\ub798\ub3c4 \uc2b9\uac1d\ub4e4\uc740 \ubaa8\ub450 \ud3b8\uc548\ud574 \ubcf4\uc600\uc2b5\ub2c8\ub2e4.",
                              "\uc810\uc2ec\ub54c\uac00 \ub418\uc790 \ud558\ub298\uc774 \ub9d1\uc544\uc84c\uc2b5\ub2c8\ub2e4."};

// Sentences until the scripted duration predictor (0.05 s per id at speed 1.05) adds up to `seconds`.
std::string textOf(const std::string& language, double seconds) {
    const auto& sentences = language == "ko" ? korean : english;
    std::string text;
    double predicted = 0;
    for (std::size_t index = 0; predicted < seconds; ++index) {
        const std::string sentence = sentences[index % 3];
        text += sentence + (index % 5 == 4 ? "\n\n" : " ");
        const auto ids = platform::text::UnicodeText::scalars(
                             tessaro::Supertonic3UnicodeProcessor::preprocess(sentence, language))
                             .size();
        predicted += 0.05 * static_cast<double>(ids) / tessaro::Supertonic3Constants::defaultSpeed;
    }
    return text;
}

void BM_Synthesize(benchmark::State& state) {
    const std::string language = state.range(1) == 0 ? "en" : "ko";
    const std::string text = textOf(language, 60.0 * static_cast<double>(state.range(0)));
    Environment& shared = environment();
    if (!testsupport::HeapPeak::measuring()) state.SkipWithError("the allocation hooks are not linked");
    double audio = 0;
    double engine = 0;
    double beyond = 0;
    for (auto _ : state) {
        fixtures::resetRecord();
        testsupport::HeapPeak peak;
        const auto start = std::chrono::steady_clock::now();
        auto result = shared.manager->synthesize(text, language, shared.style);
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        engine = spent.count() - fixtures::record().predictSeconds;
        audio = static_cast<double>(result.samples.size()) / 44100.0;
        beyond = static_cast<double>(peak.bytes() - static_cast<std::int64_t>(result.samples.size() * sizeof(float)));
        benchmark::DoNotOptimize(result.samples.data());
    }
    state.counters["audio_s"] = audio;
    state.counters["engine_s"] = engine;
    state.counters["speed_x"] = audio / std::max(engine, 1e-9);
    state.counters["peak_beyond_samples_MiB"] = beyond / (1024.0 * 1024.0);
}
BENCHMARK(BM_Synthesize)->ArgsProduct({{1, 10}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
