#pragma once

#include "engine/Diarizer/Offline/Core/OfflineDiarizationError.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace offlinetest {

// The text of the OfflineDiarizationError the action throws, whose case must
// be `expected`; "no error" when it throws none.
inline std::string errorText(const std::function<void()>& action,
                             tessaro::OfflineDiarizationError::Case expected =
                                 tessaro::OfflineDiarizationError::Case::processingFailed) {
    try {
        action();
    } catch (const tessaro::OfflineDiarizationError& error) {
        EXPECT_EQ(error.errorCase(), expected) << error.what();
        return error.text();
    }
    return "no error";
}

// The lines that begin with `prefix`.
inline std::vector<std::string> startingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& line : lines) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
}

}  // namespace offlinetest
