#pragma once

#include "engine/TTS/Chatterbox/ChatterboxError.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

// The malformedAsset message of what `body` throws, or "no error".
inline std::string malformedAssetMessage(const std::function<void()>& body) {
    try {
        body();
    } catch (const tessaro::ChatterboxError& error) {
        EXPECT_EQ(error.errorCase(), tessaro::ChatterboxError::Case::malformedAsset);
        return error.payload();
    }
    return "no error";
}
