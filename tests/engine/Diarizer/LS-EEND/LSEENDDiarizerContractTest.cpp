/*
 * Runs the shared diarizer contract suite against LSEENDDiarizer, through a factory that supplies
 * a ready diarizer and scripted speech and silence.
 */
#include "engine/Diarizer/LS-EEND/LSEENDDiarizer.hpp"
#include "tests/support/LSEENDScriptedModel.hpp"
#include "tests/support/DiarizerContractTest.hpp"
#include "tests/support/TemporaryFolder.hpp"

namespace tessaro::testing {
namespace {

struct LSEENDDiarizerFactory {
    static std::shared_ptr<Diarizer> makeReady() {
        // Function-local statics load the scripted model once, into a folder that lasts for the
        // whole run, and every diarizer the factory makes shares it.
        static const testsupport::TemporaryFolder folder;
        static const auto model = lseendtest::loadScriptedModel(folder.path());
        return std::make_shared<LSEENDDiarizer>(model, std::nullopt);
    }
    static std::vector<float> speech(int slot, double seconds) { return lseendtest::voice(slot, seconds); }
    static std::vector<float> silence(double seconds) { return lseendtest::silence(seconds); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(LSEEND, DiarizerContractTest, ::testing::Types<LSEENDDiarizerFactory>);

}  // namespace
}  // namespace tessaro::testing
