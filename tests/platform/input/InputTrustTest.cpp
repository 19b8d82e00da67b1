#include "tests/platform/input/X11TestSupport.hpp"

#include "platform/input/InputTrust.hpp"

using namespace platform::input;

TEST(InputTrustTest, TestServerOffersXTestAndXInput22) {
    auto display = platform::input::testing::openTestDisplay();
    ASSERT_TRUE(display);
    EXPECT_TRUE(InputTrust::isTrusted(display.get()));
    EXPECT_TRUE(InputTrust::isTrusted());
}
