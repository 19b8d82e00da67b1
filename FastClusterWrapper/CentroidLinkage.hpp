#pragma once

#include <cstddef>
#include <cstdint>

// Builds the full centroid-linkage dendrogram (Euclidean distance) of `n`
// rows of `dim` doubles and writes it as n − 1 rows of [smaller id, larger id,
// distance, size] in merge order; node n + t is the cluster of row t. Rows
// are not re-sorted, so distances may decrease (inversions).
//
// Status: 0 success (n of 0 or 1 writes nothing); 1 a null address, or dim 0
// with rows; 2 n or dim of 2^31 or more; 3 `outputCapacity` below 4(n − 1)
// doubles; 4 memory exhausted; 5 a NaN distance or another standard error;
// 255 anything else. Nothing is allocated for statuses 1 to 3, and nothing
// stays allocated after any return. Reentrant.
extern "C" std::uint32_t fastcluster_compute_centroid_linkage(const double* input, std::size_t n, std::size_t dim,
                                                              double* output, std::size_t outputCapacity);
