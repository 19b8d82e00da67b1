/*
 * Checks the update and menu-bar text builders against exact strings. They cover the version
 * summary built from version and build strings, the spoken label for each update availability,
 * whether a feed string counts as configured, the menu header per dictation phase, the state
 * sentence chosen by rule priority, and the paste label limited to 80 characters.
 */
#include "app/MenuBarPresentation.hpp"
#include "app/UpdatePresentation.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace quenly;

TEST(UpdatePresentationTest, VersionSummary) {
    // Both parts are trimmed. The build appears in parentheses only when it is non-blank and
    // differs from the version, so a version of 1.4 with a newline and a build of 1.4 with a
    // leading space collapse to one. A blank or missing version gives the unavailable wording
    // whatever the build.
    EXPECT_EQ(UpdatePresentation::versionSummary("1.4", "212"), "Version 1.4 (212)");
    EXPECT_EQ(UpdatePresentation::versionSummary("1.4", "1.4"), "Version 1.4");
    EXPECT_EQ(UpdatePresentation::versionSummary("1.4", "   "), "Version 1.4");
    EXPECT_EQ(UpdatePresentation::versionSummary("1.4", std::nullopt), "Version 1.4");
    EXPECT_EQ(UpdatePresentation::versionSummary("  ", "212"), "Version unavailable");
    EXPECT_EQ(UpdatePresentation::versionSummary(std::nullopt, "212"), "Version unavailable");
    EXPECT_EQ(UpdatePresentation::versionSummary("1.4\n", " 1.4"), "Version 1.4");
}

TEST(UpdatePresentationTest, AccessibilityLabel) {
    // Each availability adds its own sentence after the summary and a full stop. The two
    // unavailable reasons get different sentences, which is why they must compare unequal.
    EXPECT_EQ(UpdatePresentation::accessibilityLabel("Version 1.4", UpdateAvailability::busy()),
              "Version 1.4. An update check is already running.");
    EXPECT_EQ(UpdatePresentation::accessibilityLabel("Version 1.4", UpdateAvailability::ready()),
              "Version 1.4. Vellora checks for updates automatically and can be checked now.");
    EXPECT_EQ(UpdatePresentation::accessibilityLabel(
                  "Version 1.4", UpdateAvailability::unavailable(UpdateUnavailableReason::notBundled)),
              "Version 1.4. Updates are only available in an installed copy of Vellora.");
    EXPECT_EQ(UpdatePresentation::accessibilityLabel(
                  "Version 1.4", UpdateAvailability::unavailable(UpdateUnavailableReason::notConfigured)),
              "Version 1.4. This build has no update feed, so there is nowhere to check.");
    EXPECT_NE(UpdateAvailability::unavailable(UpdateUnavailableReason::notBundled),
              UpdateAvailability::unavailable(UpdateUnavailableReason::notConfigured));
}

TEST(UpdateFeedConfigurationTest, AnythingButWhitespaceIsAFeed) {
    // Only nullopt, empty or whitespace-only text counts as unconfigured. The value is not checked
    // to be a URL.
    EXPECT_FALSE(UpdateFeedConfiguration::isConfigured(std::nullopt));
    EXPECT_FALSE(UpdateFeedConfiguration::isConfigured(""));
    EXPECT_FALSE(UpdateFeedConfiguration::isConfigured(" \n\t "));
    EXPECT_TRUE(UpdateFeedConfiguration::isConfigured("not even a URL"));
}

TEST(MenuBarPresentationTest, HeaderPerPhase) {
    // Phases other than error reuse the status-item titles. Any error, even one with an empty
    // message, shows the fixed header instead of its message.
    const std::pair<DictationPhase, const char*> cases[] = {
        {DictationPhase::preparing(), "Preparing Parakeet"}, {DictationPhase::ready(), "Ready"},
        {DictationPhase::recording(), "Listening"},          {DictationPhase::transcribing(), "Transcribing"},
        {DictationPhase::inserted(), "Inserted"},            {DictationPhase::copied(), "Copied"},
        {DictationPhase::noteSaved(), "Saved to Notes"},     {DictationPhase::cancelled(), "Cancelled"},
        {DictationPhase::error("Microphone busy"), "Needs attention"},
        {DictationPhase::error(""), "Needs attention"},
    };
    for (const auto& [phase, header] : cases) EXPECT_EQ(MenuBarPresentation::headerState(phase), header);
}

TEST(MenuBarPresentationTest, TheStateSentenceTakesTheFirstRuleThatApplies) {
    using Stage = ModelPreparationStage;
    struct Row {
        const char* name;
        DictationPhase phase;
        Stage preparation;
        bool microphone;
        bool accessibility;
        std::optional<std::string> message;
        std::optional<std::string> sentence;
    };
    // The rows fix the priority. An error phase returns its message, even an empty one. Next comes
    // a failed model, then missing microphone access (even during a download), then missing
    // accessibility, then the downloading, contacting and optimising stages. Only after all of
    // these does a non-empty message apply. Ready with no message or an empty message gives
    // nullopt. The "x" and "m" messages show that the message is ignored whenever an earlier rule
    // applies.
    const std::vector<Row> rows{
        {"error wins over everything", DictationPhase::error("Microphone busy"), Stage::failed(), false, false, "x",
         "Microphone busy"},
        {"an empty error gives an empty line", DictationPhase::error(""), Stage::ready(), true, true, std::nullopt, ""},
        {"failed model before the microphone", DictationPhase::ready(), Stage::failed(), false, false, std::nullopt,
         "The speech model is unavailable. Retry it in Settings."},
        {"microphone", DictationPhase::ready(), Stage::downloading(0.5), false, false, std::nullopt,
         "Microphone access is needed. Allow it in Settings."},
        {"accessibility", DictationPhase::ready(), Stage::ready(), true, false, std::nullopt,
         "Accessibility access is needed to insert transcriptions."},
        {"downloading, fraction known", DictationPhase::preparing(), Stage::downloading(0.3), true, true, "m",
         "Downloading the model"},
        {"downloading, fraction unknown", DictationPhase::preparing(), Stage::downloading(std::nullopt), true, true,
         std::nullopt, "Downloading the model"},
        {"ready with a message while inserted", DictationPhase::inserted(), Stage::ready(), true, true, "Pasted",
         "Pasted"},
        {"ready without a message", DictationPhase::ready(), Stage::ready(), true, true, std::nullopt, std::nullopt},
        {"ready with an empty message", DictationPhase::ready(), Stage::ready(), true, true, "", std::nullopt},
        {"contacting", DictationPhase::preparing(), Stage::contactingSource(), true, true, std::nullopt,
         "Contacting the model source"},
        {"optimizing", DictationPhase::preparing(), Stage::optimizing(), true, true, std::nullopt,
         "Optimising the model for this computer"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(MenuBarPresentation::stateSentence(row.phase, row.preparation, row.microphone, row.accessibility,
                                                     row.message),
                  row.sentence)
            << row.name;
    }
}

TEST(MenuBarPresentationTest, ThePasteLabelHoldsTheFirst80Characters) {
    // The test expects family followed by 79 'b's to fill the 80 places. So the whole family
    // sequence counts as one character and is never split, and the trailing cd is dropped.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    std::string long200(200, 'a');
    // Two hundred ASCII letters are cut to the first 80, after the fixed prefix.
    EXPECT_EQ(MenuBarPresentation::pasteLabel(long200), "Paste transcription: " + std::string(80, 'a'));
    EXPECT_EQ(MenuBarPresentation::pasteLabel(family + std::string(79, 'b') + "cd"),
              "Paste transcription: " + family + std::string(79, 'b'));
    EXPECT_EQ(MenuBarPresentation::pasteLabel("short"), "Paste transcription: short");
    // Empty text still gives the prefix with its trailing space.
    EXPECT_EQ(MenuBarPresentation::pasteLabel(""), "Paste transcription: ");
}
