#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tessaro {

class StringUtils {
public:
    // Edit distance over user-perceived characters; canonically equivalent
    // characters (precomposed or decomposed) are equal.
    static std::int64_t levenshteinDistance(std::string_view a, std::string_view b);

    template <typename T>
    static std::int64_t levenshteinDistance(std::span<const T> a, std::span<const T> b);

    template <typename T>
    static std::int64_t levenshteinDistance(const std::vector<T>& a, const std::vector<T>& b) {
        return levenshteinDistance(std::span<const T>(a), std::span<const T>(b));
    }
};

template <typename T>
std::int64_t StringUtils::levenshteinDistance(std::span<const T> a, std::span<const T> b) {
    const std::size_t m = a.size();
    const std::size_t n = b.size();
    if (m == 0) return static_cast<std::int64_t>(n);
    if (n == 0) return static_cast<std::int64_t>(m);
    // The whole table is kept: inputs are short words and terms.
    std::vector<std::vector<std::int64_t>> table(m + 1, std::vector<std::int64_t>(n + 1, 0));
    for (std::size_t j = 0; j <= n; ++j) table[0][j] = static_cast<std::int64_t>(j);
    for (std::size_t i = 0; i <= m; ++i) table[i][0] = static_cast<std::int64_t>(i);
    for (std::size_t i = 1; i <= m; ++i) {
        for (std::size_t j = 1; j <= n; ++j) {
            const std::int64_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            table[i][j] = std::min({table[i][j - 1] + 1, table[i - 1][j] + 1, table[i - 1][j - 1] + cost});
        }
    }
    return table[m][n];
}

}  // namespace tessaro
