/*
 * Runs the shared diarizer contract tests against the Sortformer diarizer. The factory's folder is
 * a function-local static, so every ready diarizer shares one temporary folder that lasts the
 * whole test run.
 */
#include "tests/engine/Diarizer/Sortformer/SortformerTestSupport.hpp"
#include "tests/support/DiarizerContractTest.hpp"

namespace tessaro::testing {
namespace {

struct SortformerDiarizerFactory {
    static std::shared_ptr<Diarizer> makeReady() {
        static const testsupport::TemporaryFolder folder;
        return sortformertest::makeReady(folder);
    }
    static std::vector<float> speech(int slot, double seconds) { return sortformertest::voice(slot, seconds); }
    static std::vector<float> silence(double seconds) { return sortformertest::silence(seconds); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Sortformer, DiarizerContractTest, ::testing::Types<SortformerDiarizerFactory>);

}  // namespace
}  // namespace tessaro::testing
