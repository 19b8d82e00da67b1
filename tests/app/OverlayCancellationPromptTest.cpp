/*
 * Checks that a cancellation prompt exists only for a keyboard confirmation, with a short text and
 * a spelled-out text, and that pointer or absent confirmation yields none.
 */
#include "app/OverlayCancellationPrompt.hpp"

#include <gtest/gtest.h>

using namespace quenly;
using S = CancellationConfirmationSource;

TEST(OverlayCancellationPromptTest, OnlyTheKeyboardArmsAPrompt) {
    EXPECT_EQ(OverlayCancellationPrompt::resolve(S::keyboard()),
              (OverlayCancellationPrompt{"Press Esc again to cancel", "Press Escape again to cancel"}));
    EXPECT_EQ(OverlayCancellationPrompt::resolve(S::pointer(OverlayCancelTarget::recording)), std::nullopt);
    EXPECT_EQ(OverlayCancellationPrompt::resolve(std::nullopt), std::nullopt);
}
