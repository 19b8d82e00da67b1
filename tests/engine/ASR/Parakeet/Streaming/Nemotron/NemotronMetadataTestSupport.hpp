#pragma once

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "tests/engine/ASR/Parakeet/Streaming/StreamingTestSupport.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nemotrontest {

// The spellings of one integer value and what a reader makes of each: the
// value, or the key's fallback.
struct IntegerForm {
    std::string json;
    bool taken;
};

inline const std::vector<IntegerForm>& integerForms() {
    static const std::vector<IntegerForm> forms{
        {"7", true},    {"7.0", true},   {"7.5", false},  {"\"7\"", false}, {"null", false},
        {"true", false}, {"[7]", false}, {"1e30", false}, {"-7", true},
    };
    return forms;
}

inline std::int64_t formValue(const IntegerForm& form) { return form.json == "-7" ? -7 : 7; }

// A metadata file holding `body` as the text of one object.
class MetadataFiles : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& text) {
        const auto file = temporary / ("metadata-" + std::to_string(++count_) + ".json");
        streamingtest::writeText(file, text);
        return file;
    }

    template <class Read>
    static void expectProcessingFailed(Read read, const std::string& message) {
        try {
            read();
            ADD_FAILURE() << "no error for " << message;
        } catch (const tessaro::ASRError& error) {
            EXPECT_EQ(error.kind(), tessaro::ASRError::Kind::processingFailed);
            EXPECT_EQ(error.message(), message);
            EXPECT_EQ(std::string(error.what()), "ASR processing failed: " + message);
        }
    }

    const testsupport::TemporaryFolder temporary;

private:
    int count_ = 0;
};

}  // namespace nemotrontest
