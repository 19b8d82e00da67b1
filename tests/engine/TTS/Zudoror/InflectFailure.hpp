#pragma once

#include "engine/TTS/Zudoror/InflectError.hpp"

#include <gtest/gtest.h>

#include <string>

namespace testsupport::inflect {

// The sentence of what `call` throws as an InflectError of `expected`, or "".
template <typename Call>
std::string failure(Call&& call, tessaro::InflectError::Case expected) {
    try {
        call();
    } catch (const tessaro::InflectError& error) {
        EXPECT_EQ(error.errorCase(), expected) << error.what();
        return error.what();
    }
    return "";
}

}  // namespace testsupport::inflect
