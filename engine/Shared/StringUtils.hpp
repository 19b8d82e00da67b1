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

    // The same distance kept in one row: `row` is the caller's scratch of at
    // least b.size() + 1 entries, so callers comparing often allocate nothing.
    template <typename T>
    static std::size_t editDistance(std::span<const T> a, std::span<const T> b, std::size_t* row);
};

template <typename T>
std::int64_t StringUtils::levenshteinDistance(std::span<const T> a, std::span<const T> b) {
    std::vector<std::size_t> row(b.size() + 1);
    return static_cast<std::int64_t>(editDistance(a, b, row.data()));
}

template <typename T>
std::size_t StringUtils::editDistance(std::span<const T> a, std::span<const T> b, std::size_t* row) {
    const std::size_t n = b.size();
    for (std::size_t j = 0; j <= n; ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= n; ++j) {
            const std::size_t above = row[j];
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({row[j - 1] + 1, above + 1, diagonal + cost});
            diagonal = above;
        }
    }
    return row[n];
}

}  // namespace tessaro
