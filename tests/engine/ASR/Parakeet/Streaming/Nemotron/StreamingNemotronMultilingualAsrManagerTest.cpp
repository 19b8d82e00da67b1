#include "engine/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using tessaro::StreamingNemotronMultilingualAsrManager;

namespace {

TEST(StreamingNemotronMultilingualAsrManager, TidiesTerminalPunctuation) {
    struct Case {
        std::string text;
        std::optional<std::string> language;
        std::string tidy;
    };
    const std::vector<Case> cases{
        {"hello world", "en", "Hello world."},
        {"你好", "zh", "你好。"},
        {"こんにちは", "ja-JP", "こんにちは。"},
        {"ni hao", "ZH", "Ni hao."},  // the prefix test is case-sensitive
        {"wow!", "en", "Wow!"},
        {"quoi？", "fr", "Quoi？"},
        {"well…", "en", "Well…"},
        {"done.", "en", "Done."},
        {"eh?", std::nullopt, "Eh?"},
        {"  padded text \n", "en", "Padded text."},
        {"   ", "en", "   "},  // white space alone comes back untouched
        {"", "en", ""},
        {"no language", std::nullopt, "No language."},
        {"ßtraße", "de", "SStraße."},  // full upper-casing may lengthen the first character
        {"élan", "fr", "Élan."},
        {"e\u0301lan", "fr", "E\u0301lan."},  // a combining mark stays with its letter
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(c.text, c.language), c.tidy)
            << c.text;
    }
}

TEST(StreamingNemotronMultilingualAsrManager, MapsLanguagesToFamilyFolders) {
    for (const std::string code : {"en", "EN-us", "English", "de-AT", "pt_BR", "esperanto", "fr", "it", "Es"}) {
        EXPECT_EQ(StreamingNemotronMultilingualAsrManager::languageDirectory(code), "latin") << code;
    }
    for (const std::string code : {"ja", "zh", "ru", "nl", "", "e", "xen"}) {
        EXPECT_EQ(StreamingNemotronMultilingualAsrManager::languageDirectory(code), "multilingual") << code;
    }
}

}  // namespace
