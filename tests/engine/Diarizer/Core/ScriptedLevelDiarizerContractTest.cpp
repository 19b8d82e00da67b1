/*
 * Runs the shared typed DiarizerContractTest suite against ScriptedLevelDiarizer. The factory
 * hands the suite an initialized two-slot instance and builds speech for one slot, or silence of a
 * given length, through the diarizer's static helpers.
 */
#include "tests/support/DiarizerContractTest.hpp"
#include "tests/support/ScriptedLevelDiarizer.hpp"

namespace tessaro::testing {
namespace {

struct ScriptedLevelDiarizerFactory {
    static constexpr int slots = 2;

    static std::shared_ptr<Diarizer> makeReady() {
        auto diarizer = std::make_shared<ScriptedLevelDiarizer>(slots);
        diarizer->initialize();
        return diarizer;
    }
    static std::vector<float> speech(int slot, double seconds) {
        return ScriptedLevelDiarizer::speech(slot, slots, seconds);
    }
    static std::vector<float> silence(double seconds) { return ScriptedLevelDiarizer::silence(seconds); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(ScriptedLevel, DiarizerContractTest, ::testing::Types<ScriptedLevelDiarizerFactory>);

}  // namespace
}  // namespace tessaro::testing
