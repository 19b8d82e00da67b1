/*
 * Seeded random rows for the clustering tests. clusteredRows draws its centres and its noise rows
 * from the same generator, so a given seed always reproduces the same rows.
 */
#pragma once

#include <random>
#include <string>
#include <vector>

namespace clusteringtest {

inline std::vector<std::vector<double>> gaussianRows(std::mt19937_64& random, std::size_t count, std::size_t dimension,
                                                     double spread = 1.0) {
    std::normal_distribution<double> gaussian(0, spread);
    std::vector<std::vector<double>> rows(count, std::vector<double>(dimension));
    for (auto& row : rows) {
        for (auto& value : row) value = gaussian(random);
    }
    return rows;
}

// Rows drawn around `centres` seeded centres, row i around centre i % centres.
inline std::vector<std::vector<double>> clusteredRows(std::mt19937_64& random, std::size_t count,
                                                      std::size_t dimension, std::size_t centres, double noise) {
    // Centres are drawn first with spread 1, then the noise rows with the given spread; swapping
    // the two calls would change every row for a seed.
    const auto middles = gaussianRows(random, centres, dimension);
    auto rows = gaussianRows(random, count, dimension, noise);
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t l = 0; l < dimension; ++l) rows[i][l] += middles[i % centres][l];
    }
    return rows;
}

}  // namespace clusteringtest
