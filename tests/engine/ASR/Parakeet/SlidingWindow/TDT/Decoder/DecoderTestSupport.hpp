#pragma once

#include "engine/ASR/Parakeet/AsrTypes.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace tessaro::decodertest {

// The text of the ASRError.processingFailed that `body` throws.
inline std::string failureText(const std::function<void()>& body) {
    try {
        body();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        return error.message();
    }
    return "no error";
}

}  // namespace tessaro::decodertest
