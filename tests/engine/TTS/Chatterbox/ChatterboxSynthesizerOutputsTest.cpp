/*
 * Checks that a missing output, or one cut to 100 values, makes synthesis fail with "Chatterbox
 * synthesis failed: " and a text naming the model and output. Each case writes its own model
 * variant under a fresh key and scripts that key before running.
 */
#include "tests/engine/TTS/Chatterbox/ChatterboxSynthesizerFixture.hpp"

namespace tessaro {
namespace {

using namespace chatterbox_test;

// missing and shortOutput name a "model:output". The field not in use is left empty.
struct OutputCase {
    std::string missing;
    std::string shortOutput;
    std::string message;
};

// Each case's models leave one output out or make it 100 values long.
void expectFailures(const std::vector<OutputCase>& cases, int firstKey) {
    // Each case takes the next key, and the variant's folder includes the key. So every case loads
    // its own models and its own script.
    int key = firstKey;
    for (const auto& testCase : cases) {
        Scripted::script(key, {{5, 9, 11, 20, 30}});
        cb::ModelOptions options;
        options.key = key++;
        options.missing = testCase.missing;
        options.shortOutput = testCase.shortOutput;
        EXPECT_EQ(failure([&] { ChatterboxSynthesizerFixture::run(variant(options), "ab"); }),
                  "Chatterbox synthesis failed: " + testCase.message)
            << testCase.missing << testCase.shortOutput;
    }
}

// Model outputs that are missing or too small; two suites, as every case allocates a real-size cache.
class ChatterboxSynthesizerPrefillOutputsTest : public ChatterboxSynthesizerFixture {};
class ChatterboxSynthesizerOutputsTest : public ChatterboxSynthesizerFixture {};

// Keys start at 10 here and at 30 in the other suite, so the two suites' keys never meet.
TEST_F(ChatterboxSynthesizerPrefillOutputsTest, MissingAndShortOutputsAreProcessingFailures) {
    expectFailures(
        {
            {"prefill:logits", "", "prefill outputs missing"},
            {"prefill:align_attn", "", "prefill outputs missing"},
            {"prefill:kv_k", "", "prefill outputs missing"},
            {"prefill:kv_v", "", "prefill outputs missing"},
            {"", "prefill:logits", "output 'logits' of the prefill model holds 100 values, expected at least 16388"},
            {"", "prefill:align_attn",
             "output 'align_attn' of the prefill model holds 100 values, expected at least 6144"},
            {"", "prefill:kv_k", "cache output kv_k holds 100 values, needs 62914560"},
        },
        10);
}

TEST_F(ChatterboxSynthesizerOutputsTest, MissingAndShortOutputsAreProcessingFailures) {
    expectFailures(
        {
            {"decode:logits", "", "decode outputs missing"},
            {"decode:align_attn", "", "decode outputs missing"},
            {"flow:mel", "", "flow output missing"},
            {"vocoder:audio", "", "vocoder output missing"},
            {"", "decode:logits", "output 'logits' of the decode model holds 100 values, expected at least 16388"},
            {"", "decode:align_attn",
             "output 'align_attn' of the decode model holds 100 values, expected at least 3072"},
            {"", "flow:mel", "output 'mel' of the flow model holds 100 values, expected at least 79090"},
        },
        30);
}

}  // namespace
}  // namespace tessaro
