/*
 * Checks the description of each Parakeet preparation error word for word, and equality by case
 * and payload.
 */
#include "app/ParakeetPreparationError.hpp"

#include <gtest/gtest.h>

using quenly::ParakeetPreparationError;

TEST(ParakeetPreparationErrorTest, DescriptionsWordForWord) {
    // Required bytes show as whole gigabytes of 10^9 bytes, rounded up: 2,000,000,000 gives 2 GB,
    // but 2,000,000,001 gives 3 GB. The second argument does not change the text.
    EXPECT_STREQ(ParakeetPreparationError::insufficientStorage(2'000'000'000, 1).what(),
                 "Free at least 2 GB of storage, then retry Parakeet in Settings.");
    EXPECT_STREQ(ParakeetPreparationError::insufficientStorage(3'000'000'000, 1).what(),
                 "Free at least 3 GB of storage, then retry Parakeet in Settings.");
    EXPECT_STREQ(ParakeetPreparationError::insufficientStorage(2'000'000'001, 1).what(),
                 "Free at least 3 GB of storage, then retry Parakeet in Settings.");
    EXPECT_STREQ(ParakeetPreparationError::backendsUnavailable("a", "b").what(),
                 "Vellora could not prepare Parakeet. Restart the computer, then retry in Settings.");
    EXPECT_STREQ(ParakeetPreparationError::downloadFailed().what(),
                 "Vellora could not download Parakeet. Check your connection, then retry in Settings.");
    EXPECT_STREQ(ParakeetPreparationError::modelLoadFailed().what(),
                 "Vellora could not load Parakeet. Retry in Settings.");
}

TEST(ParakeetPreparationErrorTest, EqualByCaseAndPayload) {
    using E = ParakeetPreparationError;
    // A negative second argument is clamped to 0, so the error equals one built with 0.
    EXPECT_EQ(E::insufficientStorage(2'000'000'000, -7).available(), 0);
    EXPECT_EQ(E::insufficientStorage(2'000'000'000, -7), E::insufficientStorage(2'000'000'000, 0));
    EXPECT_FALSE(E::insufficientStorage(2'000'000'000, 1) == E::insufficientStorage(3'000'000'000, 1));
    // backendsUnavailable compares both strings, even though its description shows neither.
    EXPECT_EQ(E::backendsUnavailable("a", "b"), E::backendsUnavailable("a", "b"));
    EXPECT_FALSE(E::backendsUnavailable("a", "b") == E::backendsUnavailable("a", "c"));
    // Payload-free cases still differ from each other.
    EXPECT_FALSE(E::downloadFailed() == E::modelLoadFailed());
}
