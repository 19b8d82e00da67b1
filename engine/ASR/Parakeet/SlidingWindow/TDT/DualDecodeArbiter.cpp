/*
 * Picks one of three window layouts by comparing their probe decodes. Each role gets a token count
 * and a mean confidence; B's and C's counts become ratios of A's; C's agreement is the share of
 * A's tokens that C reproduces. C is tested first and wins when its ratio reaches 1.15, its
 * agreement 0.75, and its confidence lies within 0.03 of A's. Otherwise B wins with a ratio from
 * 0.6 to 0.9 and confidence more than 0.001 above A's. Otherwise A wins, including whenever A has
 * no tokens. The decision carries a log line with every measure.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/DualDecodeArbiter.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace tessaro {

namespace {

using Probes = std::vector<std::vector<FrameToken>>;

struct RoleStatistics {
    std::int64_t count = 0;
    float sum = 0;

    explicit RoleStatistics(const Probes& probes) {
        for (const auto& window : probes) {
            count += static_cast<std::int64_t>(window.size());
            for (const FrameToken& token : window) sum += token.confidence;
        }
    }

    // A role with no tokens gets -inf, so it can never pass the C band or beat A.
    float confidence() const {
        return count >= 1 ? sum / static_cast<float>(count) : -std::numeric_limits<float>::infinity();
    }
};

// An empty reference gives 1.0. For example, 6 tokens against A's 10 give 0.6.
float ratio(std::int64_t count, std::int64_t reference) {
    return reference >= 1 ? static_cast<float>(count) / static_cast<float>(reference) : 1.0f;
}

// Only window indices present in both lists are compared. A's token 42 at frame 100 matches C's 42
// at frame 102 when the tolerance is 2. One C token may confirm several A tokens.
float agreement(const Probes& a, const Probes& c, std::int64_t tolerance, std::int64_t countA) {
    if (countA < 1) return 1.0f;
    std::int64_t matched = 0;
    for (std::size_t window = 0; window < a.size() && window < c.size(); ++window) {
        for (const FrameToken& token : a[window]) {
            matched += std::any_of(c[window].begin(), c[window].end(), [&](const FrameToken& other) {
                return other.token == token.token && std::abs(other.timestamp - token.timestamp) <= tolerance;
            });
        }
    }
    return static_cast<float>(matched) / static_cast<float>(countA);
}

// The shortest text that reads back as the same float, always with a decimal
// point or exponent: "1.0", "0.95", "-inf".
std::string floatText(float value) {
    // 1.0f prints as "1" from to_chars and gains ".0"; 0.95f stays "0.95".
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, written.ptr);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

DualDecodeArbiter::Decision DualDecodeArbiter::decide(const Probes& probesA, const Probes& probesB,
                                                      const Probes& probesC, std::int64_t agreementToleranceFrames) {
    const RoleStatistics a(probesA);
    const RoleStatistics b(probesB);
    const RoleStatistics c(probesC);
    const float confA = a.confidence();
    const float confB = b.confidence();
    const float confC = c.confidence();
    const float bRatio = ratio(b.count, a.count);
    const float cRatio = ratio(c.count, a.count);
    const float cAgree = agreement(probesA, probesC, agreementToleranceFrames, a.count);

    // Because C's test comes first, C wins whenever both C and B would qualify.
    Role role = Role::a;
    if (a.count >= 1 && cRatio >= cTokenRatioMin && cAgree >= cAgreementMin &&
        confA - cConfidenceTolerance <= confC && confC <= confA + cConfidenceTolerance) {
        role = Role::c;
    } else if (a.count >= 1 && bRatio >= bTokenRatioMin && bRatio <= bTokenRatioMax &&
               confB > confA + bConfidenceMargin) {
        role = Role::b;
    }
    const char* letter = role == Role::a ? "A" : role == Role::b ? "B" : "C";
    return {role, "[dual-decode probe] A=(n=" + std::to_string(a.count) + ", conf=" + floatText(confA) +
                      ") B=(n=" + std::to_string(b.count) + ", conf=" + floatText(confB) +
                      ") C=(n=" + std::to_string(c.count) + ", conf=" + floatText(confC) +
                      ") B/A=" + floatText(bRatio) + " C/A=" + floatText(cRatio) +
                      " C-agree=" + floatText(cAgree) + " -> " + letter};
}

}  // namespace tessaro
