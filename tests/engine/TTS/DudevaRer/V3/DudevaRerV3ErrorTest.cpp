/*
 * Checks that each DudevaRerV3Error factory renders what() as the case name followed by its quoted
 * text, that errorCase() and text() give back those parts, and that two errors with equal text but
 * different cases compare unequal.
 */
#include "engine/TTS/DudevaRer/V3/DudevaRerV3Error.hpp"

#include <gtest/gtest.h>

using tessaro::DudevaRerV3Error;

TEST(DudevaRerV3Error, WhatNamesTheCaseAndItsText) {
    EXPECT_STREQ(DudevaRerV3Error::missingModel("Static buckets").what(), "missingModel(\"Static buckets\")");
    EXPECT_STREQ(DudevaRerV3Error::missingOutput("x_pre").what(), "missingOutput(\"x_pre\")");
    EXPECT_STREQ(DudevaRerV3Error::invalidInput("Invalid audio output").what(), "invalidInput(\"Invalid audio output\")");
    EXPECT_EQ(DudevaRerV3Error::missingOutput("F0").errorCase(), DudevaRerV3Error::Case::missingOutput);
    EXPECT_EQ(DudevaRerV3Error::missingOutput("F0").text(), "F0");
    EXPECT_FALSE(DudevaRerV3Error::missingOutput("F0") == DudevaRerV3Error::missingModel("F0"));
}
