/*
 * Tests DualDecodeArbiter::decide, which compares the probed tokens of three decodes, A, B and C,
 * each a list of windows. It picks one role and writes a log line of the totals and ratios. A is
 * the fallback. C wins on more tokens that agree with A at a similar confidence; B wins on fewer
 * but surer tokens. The last argument is how many frames apart two equal ids may be and still
 * agree.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/DualDecodeArbiter.hpp"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

using Role = DualDecodeArbiter::Role;
using Probes = std::vector<std::vector<FrameToken>>;

// One probed window of `count` tokens: ids from `firstId`, a frame apart from `firstFrame`.
Probes window(std::int64_t count, float confidence, std::int64_t firstId = 1, std::int64_t firstFrame = 100) {
    std::vector<FrameToken> tokens;
    for (std::int64_t index = 0; index < count; ++index) {
        tokens.push_back({firstId + index, firstFrame + index, confidence, 1});
    }
    return {tokens};
}

// Every roleFor call uses a frame tolerance of 12.
Role roleFor(const Probes& a, const Probes& b, const Probes& c) { return DualDecodeArbiter::decide(a, b, c, 12).role; }

// With no A tokens, ratios are reported as 1.0 and confidences as -inf, and A is kept even when B
// or C have tokens.
TEST(DualDecodeArbiterTest, NoTokensInRoleAKeepsRoleA) {
    const auto decision = DualDecodeArbiter::decide({{}}, {{}}, {{}}, 12);
    EXPECT_EQ(decision.role, Role::a);
    EXPECT_EQ(decision.logLine, "[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) "
                                "B/A=1.0 C/A=1.0 C-agree=1.0 -> A");
    EXPECT_EQ(roleFor({{}}, window(8, 0.99f), window(30, 0.5f)), Role::a);
}

// With full agreement, C needs at least 1.15 times A's tokens (23 of 20 passes, 22 fails) and a
// confidence within 0.03 of A's (0.77 and 0.83 pass, 0.85 fails).
TEST(DualDecodeArbiterTest, RoleCNeedsMoreAgreeingTokensOfTheSameConfidence) {
    struct Case {
        std::int64_t countC;
        float confidenceC;
        Role role;
    };
    const Case cases[] = {
        {23, 0.8f, Role::c},   // C/A = 1.15 exactly
        {22, 0.8f, Role::a},   // 1.1
        {24, 0.83f, Role::c},  // within 0.03
        {24, 0.77f, Role::c},
        {24, 0.85f, Role::a},
    };
    for (const Case& c : cases) {
        // C repeats all of A's tokens (full agreement) and adds more.
        EXPECT_EQ(roleFor(window(20, 0.8f), window(20, 0.8f), window(c.countC, c.confidenceC)), c.role)
            << c.countC << " " << c.confidenceC;
    }
    // Single-precision values in their shortest form.
    const auto decision = DualDecodeArbiter::decide(window(20, 0.75f), window(20, 0.75f), window(23, 0.75f), 12);
    EXPECT_EQ(decision.logLine, "[dual-decode probe] A=(n=20, conf=0.75) B=(n=20, conf=0.75) C=(n=23, conf=0.75) "
                                "B/A=1.0 C/A=1.15 C-agree=1.0 -> C");
    EXPECT_NE(DualDecodeArbiter::decide(window(20, 0.8f), {}, {}, 12).logLine.find("conf=0.8000001"),
              std::string::npos);  // twenty additions of 0.8 in single precision
}

// With C/A at 1.2 in both cases, 16 matches of 20 pass and 14 fail; the extra ids from 500 sit at
// frame 100 and match none of A's.
TEST(DualDecodeArbiterTest, AgreementCountsTokensOfRoleAFoundInRoleC) {
    // C has 24 tokens of its own ids: only the first 16 repeat A's (80 % of 20).
    Probes c = window(16, 0.8f);
    for (std::int64_t extra = 0; extra < 8; ++extra) c[0].push_back({500 + extra, 100, 0.8f, 1});
    EXPECT_EQ(roleFor(window(20, 0.8f), window(20, 0.8f), c), Role::c);
    Probes fewer = window(14, 0.8f);  // 70 %
    for (std::int64_t extra = 0; extra < 10; ++extra) fewer[0].push_back({500 + extra, 100, 0.8f, 1});
    EXPECT_EQ(roleFor(window(20, 0.8f), window(20, 0.8f), fewer), Role::a);
    // Twelve frames apart still agree; thirteen do not.
    EXPECT_EQ(DualDecodeArbiter::decide(window(4, 0.8f), {}, window(5, 0.8f, 1, 112), 12).role, Role::c);
    EXPECT_EQ(DualDecodeArbiter::decide(window(4, 0.8f), {}, window(5, 0.8f, 1, 113), 12).role, Role::a);
}

// A has 10 tokens at 0.5, and C equals A so it cannot win. B wins with 6 or 9 tokens (B/A 0.6 and
// 0.9) but not 5 or 10 (0.5 and 1.0). Its confidence must beat A's by a margin that 0.0015 meets
// and 0.0005 does not.
TEST(DualDecodeArbiterTest, RoleBNeedsFewerButSurerTokens) {
    struct Case {
        std::int64_t countB;
        float confidenceB;
        Role role;
    };
    const Case cases[] = {
        {6, 0.9f, Role::b},    {9, 0.9f, Role::b},    {5, 0.9f, Role::a},
        {10, 0.9f, Role::a},   {8, 0.5015f, Role::b}, {8, 0.5005f, Role::a},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(roleFor(window(10, 0.5f), window(c.countB, c.confidenceB), window(10, 0.5f)), c.role)
            << c.countB << " " << c.confidenceB;
    }
}

// C's confidence 0.05 above A's breaks the 0.03 limit, so the B rule decides: 16 surer tokens (B/A
// 0.8) win, while 20 (B/A 1.0) leave A.
TEST(DualDecodeArbiterTest, RoleCTooConfidentFallsToTheRoleBRule) {
    // C: 1.2 x A's tokens, 80 % agreement, confidence 0.05 above A's.
    Probes c = window(16, 0.85f);
    for (std::int64_t extra = 0; extra < 8; ++extra) c[0].push_back({500 + extra, 100, 0.85f, 1});
    EXPECT_EQ(roleFor(window(20, 0.8f), window(16, 0.9f), c), Role::b);
    EXPECT_EQ(roleFor(window(20, 0.8f), window(20, 0.9f), c), Role::a);
}

// Counts and confidences are totalled over every window of a role: A has 10 tokens, B has 8 at
// 0.75 (B/A 0.8), and C equals A, so B is chosen.
TEST(DualDecodeArbiterTest, TotalsRunOverEveryProbedWindow) {
    Probes a = window(5, 0.5f);
    a.push_back(window(5, 0.5f, 10, 300)[0]);
    Probes b = window(4, 0.75f);
    b.push_back(window(4, 0.75f, 10, 300)[0]);
    const auto decision = DualDecodeArbiter::decide(a, b, a, 12);
    EXPECT_EQ(decision.role, Role::b);
    EXPECT_NE(decision.logLine.find("A=(n=10, conf=0.5) B=(n=8, conf=0.75)"), std::string::npos);
    EXPECT_NE(decision.logLine.find("B/A=0.8 C/A=1.0 C-agree=1.0 -> B"), std::string::npos);
}

}  // namespace
}  // namespace tessaro
