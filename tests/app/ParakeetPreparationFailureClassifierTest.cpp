/*
 * Checks how the classifier recognises an encoder specialization failure in an exception. It
 * matches by description in any letter case and through up to five nested causes. It also looks
 * through engine errors carrying a cause, and matches the instantiation-failure case only on the
 * given error. Helpers build plain runtime errors and chains of throw_with_nested wrappers around
 * them.
 */
#include "app/ParakeetPreparationFailureClassifier.hpp"
#include "engine/ASR/Parakeet/AsrTypes.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using quenly::ParakeetPreparationFailureClassifier;

namespace {

const std::string specialisation = "E5RT: Failed to Specialize the program for the Compute Device (11)";

// `innermost` as the last of `wrappers` nested causes.
std::exception_ptr nestedChain(int wrappers, std::exception_ptr innermost) {
    // Zero wrappers return the innermost error unchanged. Each pass wraps the previous result, so
    // the outermost wrapper is numbered wrappers minus 1.
    std::exception_ptr error = innermost;
    for (int i = 0; i < wrappers; ++i) {
        try {
            std::rethrow_exception(error);
        } catch (...) {
            try {
                // throw_with_nested throws a runtime_error that carries the caught error as its
                // nested cause. Catching it captures the pair as the next error.
                std::throw_with_nested(std::runtime_error("wrapper " + std::to_string(i)));
            } catch (...) {
                error = std::current_exception();
            }
        }
    }
    return error;
}

std::exception_ptr plain(const std::string& description) {
    return std::make_exception_ptr(std::runtime_error(description));
}

bool classify(std::exception_ptr error) {
    return ParakeetPreparationFailureClassifier::isEncoderSpecializationFailure(error);
}

}  // namespace

TEST(ParakeetPreparationFailureClassifierTest, DescriptionsInAnyLetterCase) {
    // A match needs "failed to specialize" together with either "encoder" or "compute device", in
    // any case. The phrase alone, the keywords alone, the spelling "specialise" and the empty
    // string do not match.
    const struct {
        std::string description;
        bool expected;
    } cases[] = {
        {specialisation, true},
        {"failed to specialize encoder", true},
        {"FAILED TO SPECIALIZE: ENCODER", true},
        {"Failed to specialize for compute device", true},
        {"Failed to specialize", false},
        {"compute device encoder unavailable", false},
        {"failed to specialise encoder", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(classify(plain(c.description)), c.expected) << c.description;
}

TEST(ParakeetPreparationFailureClassifierTest, ExaminesTheErrorAndFiveNestedCauses) {
    // The error itself plus five nested causes makes six errors examined. A sixth wrapper pushes
    // the match out of reach.
    for (int wrappers = 0; wrappers <= 5; ++wrappers)
        EXPECT_TRUE(classify(nestedChain(wrappers, plain(specialisation)))) << wrappers;
    EXPECT_FALSE(classify(nestedChain(6, plain(specialisation))));
    EXPECT_FALSE(classify(nestedChain(3, plain("other"))));
}

TEST(ParakeetPreparationFailureClassifierTest, EngineErrorsLeadToTheirUnderlyingCause) {
    const auto cause = nestedChain(1, plain(specialisation));  // its own description says "wrapper 0"
    // The engine error matches through its cause: the engine error, then wrapper 0, then the
    // specialization error.
    const auto asr = std::make_exception_ptr(tessaro::ASRError::streamingConversionFailed(cause));
    EXPECT_TRUE(classify(asr));
    // With three wrappers the match is the sixth error examined, which still counts.
    EXPECT_TRUE(classify(nestedChain(3, asr)));
    EXPECT_FALSE(classify(nestedChain(4, asr)));  // the match is the seventh error
}

TEST(ParakeetPreparationFailureClassifierTest, EncoderInstantiationCountsOnlyOnTheGivenError) {
    const auto instantiation = std::make_exception_ptr(tessaro::ASRError::encoderInstantiationFailed("ANE"));
    // The instantiation failure matches only as the given error: one wrapper hides it, and a
    // model-load failure does not match.
    EXPECT_TRUE(classify(instantiation));
    EXPECT_FALSE(classify(nestedChain(1, instantiation)));
    EXPECT_FALSE(classify(std::make_exception_ptr(tessaro::ASRError::modelLoadFailed())));
}

TEST(ParakeetPreparationFailureClassifierTest, ErrorsWithoutADescriptionDoNotMatch) {
    // A null pointer and a thrown int carry no description, and wrapping the int does not change
    // that.
    EXPECT_FALSE(classify(nullptr));
    EXPECT_FALSE(classify(std::make_exception_ptr(42)));
    EXPECT_FALSE(classify(nestedChain(2, std::make_exception_ptr(42))));
}
