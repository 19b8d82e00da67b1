/*
 * Checks TextNormalizer when no native normalization engine is available: every normalize entry
 * point returns its input unchanged, and addRule only logs a warning and stores no rule.
 */
#include "engine/ITN/TextNormalizer.hpp"

#include "platform/log/StandardError.hpp"
#include "platform/log/SystemLog.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tessaro {
namespace {

TEST(TextNormalizerTest, TextPassesThroughUnchanged) {
    const auto& normalizer = TextNormalizer::shared();
    // Inputs cover empty text, a non-ASCII character and "\xff", a byte never valid in UTF-8, so
    // pass-through must not depend on decoding.
    for (const std::string text : {"", "twenty three dollars", "caf\u00e9 \xff"}) {
        EXPECT_EQ(normalizer.normalize(text), text);
        EXPECT_EQ(normalizer.tnNormalize(text), text);
        EXPECT_EQ(normalizer.normalizeSentence(text), text);
        EXPECT_EQ(normalizer.normalizeSentence(text, 3), text);
        EXPECT_EQ(normalizer.tnNormalizeSentence(text), text);
    }
    const ASRResult result{"one", 0.5f, 1.0, 0.1, std::vector<TokenTiming>{{"\u2581one", 3, 0, 1, 0.5f}},
                           std::nullopt, std::vector<std::string>{"one"}, std::nullopt};
    EXPECT_EQ(normalizer.normalize(result), result);
    EXPECT_FALSE(normalizer.isNativeAvailable());
    EXPECT_FALSE(normalizer.isTnAvailable());
    EXPECT_FALSE(normalizer.version());
}

TEST(TextNormalizerTest, AddRuleWarnsAndStoresNothing) {
    std::vector<platform::log::LogEntry> entries;
    std::vector<std::string> console;
    // Both captures append to local vectors by reference.
    platform::log::SystemLog::setCapture([&](const platform::log::LogEntry& e) { entries.push_back(e); });
    platform::log::StandardError::setCapture([&](std::string_view line) { console.emplace_back(line); });
    TextNormalizer normalizer;
    normalizer.addRule("two", "2");
    normalizer.addRule("two", "2");
    // Captures are cleared before any assertion can return early, so no callback outlives the
    // vectors it writes to.
    platform::log::SystemLog::setCapture({});
    platform::log::StandardError::setCapture({});

    // Two identical calls yield two entries, so the warning is not deduplicated.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].category, "ITN");
    // The system log records type error while the console line says [WARN].
    EXPECT_EQ(entries[0].type, platform::log::LogType::error);
    EXPECT_EQ(entries[0].message, "addRule ignored: NemoTextProcessing engine not linked");
    ASSERT_EQ(console.size(), 2u);
    // Skips the first 15 characters of the second console line and compares the rest exactly.
    EXPECT_EQ(console[1].substr(15), "[WARN] [Tessaro.ITN] addRule ignored: NemoTextProcessing engine not linked\n");
    EXPECT_EQ(normalizer.ruleCount(), 0);
    EXPECT_FALSE(normalizer.removeRule("two"));
}

}  // namespace
}  // namespace tessaro
