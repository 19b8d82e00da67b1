/*
 * Computes a centroid-linkage clustering of n rows and writes it as n − 1 merge rows.
 * squaredDistance gives every distance, using either an AVX2/FMA routine or a portable routine
 * that sums in the same order. CentroidDissimilarity serves the vectors of input rows and merged
 * clusters by id and builds each new centroid. linkage gives each node but the lowest a nearest
 * candidate among the active nodes of lower id, keeps those candidates in binary_min_heap keyed by
 * squared distance, and tracks live ids with doubly_linked_list; each step merges the heap's
 * minimum pair after repairing stale candidates. The exported function checks its arguments and
 * turns thrown errors into status codes.
 */
#include "FastClusterWrapper/CentroidLinkage.hpp"

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// 64-bit so that 2n − 1 ids never overflow for any accepted n.
using Index = std::int64_t;

// Thrown by sqeuclidean_extended when a distance is NaN, and turned into status 5 by the exported
// function.
struct NanError {};

// Squared distance in sixteen interleaved partial sums (term l goes to sum
// l mod 16; a tail under sixteen to sums 0-3, then one by one), one rounding
// per term: the same result with or without FMA instructions.
constexpr Index lanes = 16;

// Example with dim 21: elements 0-15 go to sums 0-15, elements 16-19 go to sums 0-3, the quarters
// are reduced, and element 20 is added to the total last. std::fma rounds once even without
// hardware support, so the result matches the vector routine bit for bit.
double squaredDistancePortable(const double* a, const double* b, Index dim) {
    double sums[lanes] = {};
    Index l = 0;
    for (; l + lanes <= dim; l += lanes) {
        for (Index k = 0; k < lanes; ++k) {
            const double d = a[l + k] - b[l + k];
            sums[k] = std::fma(d, d, sums[k]);
        }
    }
    for (; l + 4 <= dim; l += 4) {
        for (Index k = 0; k < 4; ++k) {
            const double d = a[l + k] - b[l + k];
            sums[k] = std::fma(d, d, sums[k]);
        }
    }
    // quarter[k] pairs sums k, k+4, k+8 and k+12 in the same way that adding registers 0+1 and 2+3
    // lane by lane does in squaredDistanceFma.
    double quarter[4];
    for (Index k = 0; k < 4; ++k) quarter[k] = (sums[k] + sums[k + 4]) + (sums[k + 8] + sums[k + 12]);
    double sum = (quarter[0] + quarter[1]) + (quarter[2] + quarter[3]);
    for (; l < dim; ++l) {
        const double d = a[l] - b[l];
        sum = std::fma(d, d, sum);
    }
    return sum;
}

#if defined(__x86_64__)
// Compiled for AVX2 and FMA only inside this function, and reached only after squaredDistance has
// checked the CPU. Register k holds terms 4k to 4k+3 of each block of sixteen, which are portable
// sums 4k to 4k+3. The four-wide tail goes into register 0, just as the portable tail goes into
// sums 0-3.
__attribute__((target("avx2,fma"))) double squaredDistanceFma(const double* a, const double* b, Index dim) {
    __m256d sums[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
    Index l = 0;
    for (; l + lanes <= dim; l += lanes) {
        for (Index k = 0; k < 4; ++k) {
            // Unaligned loads, since a row can start at any multiple of dim doubles.
            const __m256d d = _mm256_sub_pd(_mm256_loadu_pd(a + l + 4 * k), _mm256_loadu_pd(b + l + 4 * k));
            sums[k] = _mm256_fmadd_pd(d, d, sums[k]);
        }
    }
    for (; l + 4 <= dim; l += 4) {
        const __m256d d = _mm256_sub_pd(_mm256_loadu_pd(a + l), _mm256_loadu_pd(b + l));
        sums[0] = _mm256_fmadd_pd(d, d, sums[0]);
    }
    // _mm256_store_pd needs a 32-byte aligned target.
    alignas(32) double quarter[4];
    _mm256_store_pd(quarter, _mm256_add_pd(_mm256_add_pd(sums[0], sums[1]), _mm256_add_pd(sums[2], sums[3])));
    double sum = (quarter[0] + quarter[1]) + (quarter[2] + quarter[3]);
    for (; l < dim; ++l) {
        const double d = a[l] - b[l];
        sum = std::fma(d, d, sum);
    }
    return sum;
}
#endif

double squaredDistance(const double* a, const double* b, Index dim) {
#if defined(__x86_64__)
    // Static, so the CPU is queried once, on the first call; later calls only test the flag.
    static const bool fma = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (fma) return squaredDistanceFma(a, b, dim);
#endif
    return squaredDistancePortable(a, b, dim);
}

// The vectors of input rows and created clusters, and the distances between them.
class CentroidDissimilarity {
public:
    // Ids below n are input rows; ids n to 2n − 2 are clusters, whose centroids fill the n − 1
    // slots of centroids_ in id order. members_ starts at 1 for each input row and at 0 for each
    // cluster until merge sets it.
    CentroidDissimilarity(const double* input, Index n, Index dim)
        : input_(input), n_(n), dim_(dim),
          centroids_(static_cast<std::size_t>(dim) * static_cast<std::size_t>(n - 1)),
          members_(static_cast<std::size_t>(2 * n - 1), 0) {
        for (Index i = 0; i < n; ++i) members_[static_cast<std::size_t>(i)] = 1;
    }

    // Throws instead of returning NaN, because NaN compares false with everything, so neither the
    // nearest-neighbour searches nor the heap could order it.
    double sqeuclidean_extended(Index i, Index j) const {
        const double sum = squaredDistance(vector(i), vector(j), dim_);
        if (std::isnan(sum)) throw NanError();
        return sum;
    }

    // Writes the size-weighted mean of the two vectors into cluster k's slot, along with k's
    // member count; k must be at least n, and p and q must already have vectors. Example: p with 1
    // member at 0 and q with 3 members at 4 give (0·1 + 4·3) / 4 = 3, with 4 members.
    void merge(Index p, Index q, Index k) {
        const double sizeP = members_[static_cast<std::size_t>(p)];
        const double sizeQ = members_[static_cast<std::size_t>(q)];
        const double* vp = vector(p);
        const double* vq = vector(q);
        double* centroid = centroids_.data() + static_cast<std::size_t>(k - n_) * static_cast<std::size_t>(dim_);
        for (Index l = 0; l < dim_; ++l) centroid[l] = std::fma(vp[l], sizeP, vq[l] * sizeQ) / (sizeP + sizeQ);
        members_[static_cast<std::size_t>(k)] = members_[static_cast<std::size_t>(p)] + members_[static_cast<std::size_t>(q)];
    }

private:
    // Input rows point into the caller's array; clusters point into centroids_.
    const double* vector(Index i) const {
        return i < n_ ? input_ + static_cast<std::size_t>(i) * static_cast<std::size_t>(dim_)
                      : centroids_.data() + static_cast<std::size_t>(i - n_) * static_cast<std::size_t>(dim_);
    }

    const double* input_;
    Index n_;
    Index dim_;
    std::vector<double> centroids_;
    std::vector<std::int32_t> members_;
};

// An indexed min-heap of node ids over a key array the caller owns.
class binary_min_heap {
public:
    // Places ids first to first + size − 1 at positions 0 to size − 1 in that order. positions_ is
    // indexed by id, so capacity must exceed every id ever given. The heap never grows: remove
    // shrinks it and replace reuses a slot.
    binary_min_heap(double* keys, Index size, Index capacity, Index first)
        : keys_(keys), ids_(static_cast<std::size_t>(size)), positions_(static_cast<std::size_t>(capacity)), size_(size) {
        for (Index pos = 0; pos < size; ++pos) {
            ids_[static_cast<std::size_t>(pos)] = first + pos;
            positions_[static_cast<std::size_t>(first + pos)] = pos;
        }
    }

    // Bottom-up build that sifts down each parent, from the last one to the root.
    void heapify() {
        for (Index pos = (size_ >> 1) - 1; pos >= 0; --pos) update_geq_(pos);
    }

    Index argmin() const { return ids_[0]; }

    // A key that grew.
    void update_geq(Index node, double value) {
        key(node) = value;
        update_geq_(position(node));
    }

    // Fills the freed slot with the last id, then sifts it up if its key is no larger than the
    // removed one's, or down otherwise.
    void remove(Index node) {
        --size_;
        const Index last = ids_[static_cast<std::size_t>(size_)];
        position(last) = position(node);
        ids_[static_cast<std::size_t>(position(node))] = last;
        if (key(last) <= key(node)) {
            update_leq_(position(node));
        } else {
            update_geq_(position(node));
        }
    }

    // newNode takes oldNode's slot and gets key newKey, then sifts up if the key did not grow
    // relative to oldNode's, or down otherwise; oldNode's position entry is left as it was.
    void replace(Index oldNode, Index newNode, double newKey) {
        position(newNode) = position(oldNode);
        ids_[static_cast<std::size_t>(position(newNode))] = newNode;
        const bool shrank = newKey <= key(oldNode);
        key(newNode) = newKey;
        if (shrank) {
            update_leq_(position(newNode));
        } else {
            update_geq_(position(newNode));
        }
    }

private:
    double& key(Index node) { return keys_[node]; }
    Index& position(Index node) { return positions_[static_cast<std::size_t>(node)]; }
    double keyAt(Index pos) const { return keys_[ids_[static_cast<std::size_t>(pos)]]; }

    void swap(Index a, Index b) {
        std::swap(ids_[static_cast<std::size_t>(a)], ids_[static_cast<std::size_t>(b)]);
        position(ids_[static_cast<std::size_t>(a)]) = a;
        position(ids_[static_cast<std::size_t>(b)]) = b;
    }

    // Sifts down toward the smaller child. If the left child is not smaller than the parent, only
    // the right child can be, and then it is also smaller than the left. Equal keys stop the move,
    // so ties keep their places.
    void update_geq_(Index pos) {
        for (Index child; (child = 2 * pos + 1) < size_; pos = child) {
            if (keyAt(child) >= keyAt(pos)) {
                ++child;
                if (child >= size_ || keyAt(child) >= keyAt(pos)) break;
            } else if (child + 1 < size_ && keyAt(child + 1) < keyAt(child)) {
                ++child;
            }
            swap(pos, child);
        }
    }

    // Sifts up while strictly smaller than the parent.
    void update_leq_(Index pos) {
        for (Index parent; pos > 0 && keyAt(pos) < keyAt(parent = (pos - 1) >> 1); pos = parent) swap(pos, parent);
    }

    double* keys_;
    std::vector<Index> ids_;        // position -> id
    std::vector<Index> positions_;  // id -> position
    Index size_;
};

// The active node ids in increasing order; next 0 marks an inactive id.
class doubly_linked_list {
public:
    // Covers ids 0 to size − 1, all active at first, with slot size as the end mark that the last
    // id's next points to; that slot's next stays 0. In linkage every cluster id, created or not,
    // is linked from the start, so each new cluster is already in its place in id order.
    explicit doubly_linked_list(Index size)
        : next_(static_cast<std::size_t>(size) + 1), previous_(static_cast<std::size_t>(size) + 1) {
        for (Index i = 0; i < size; ++i) {
            next_[static_cast<std::size_t>(i)] = i + 1;
            previous_[static_cast<std::size_t>(i) + 1] = i;
        }
    }

    Index start() const { return start_; }
    Index next(Index id) const { return next_[static_cast<std::size_t>(id)]; }
    bool isInactive(Index id) const { return next(id) == 0; }

    // Unlinks id and zeroes its next. Removing the first id only moves start_; the new first id's
    // previous_ then goes stale, but it is never read, because a first id is always removed
    // through this branch.
    void remove(Index id) {
        if (id == start_) {
            start_ = next(id);
        } else {
            next_[static_cast<std::size_t>(previous_[static_cast<std::size_t>(id)])] = next(id);
            previous_[static_cast<std::size_t>(next(id))] = previous_[static_cast<std::size_t>(id)];
        }
        next_[static_cast<std::size_t>(id)] = 0;
    }

private:
    std::vector<Index> next_;
    std::vector<Index> previous_;
    Index start_ = 0;
};

// One merge in step order: a is the node taken from the heap, b is its candidate, and distance is
// their squared distance.
struct Merge {
    Index a;
    Index b;
    double distance;
};

// The closest active node below `bound` to `node`, from the first active id
// on; the first of equally close ones wins.
Index closestBelow(const CentroidDissimilarity& distances, const doubly_linked_list& active, Index node, Index bound,
                   double& closest) {
    // Callers pass a node that is not the lowest active id, so the first active id lies below it;
    // the scan then stops at the first active id not below bound.
    Index candidate = active.start();
    closest = distances.sqeuclidean_extended(node, candidate);
    for (Index j = active.next(candidate); j < bound; j = active.next(j)) {
        const double distance = distances.sqeuclidean_extended(node, j);
        if (distance < closest) {
            closest = distance;
            candidate = j;
        }
    }
    return candidate;
}

void linkage(const double* input, Index n, Index dim, double* output) {
    CentroidDissimilarity distances(input, n, dim);
    std::vector<Merge> merges;
    merges.reserve(static_cast<std::size_t>(n - 1));
    // Indexed by id: ids 1 to 2n − 3 need a candidate, while the last cluster, 2n − 2, never does.
    std::vector<double> candidateDistance(static_cast<std::size_t>(2 * n - 2));
    std::vector<Index> candidate(static_cast<std::size_t>(2 * n - 2));
    // The heap holds every active node except the lowest, and candidate[i] is below i for each
    // node given one.
    doubly_linked_list active(2 * n - 1);
    // Starts with ids 1 to n − 1, because node 0, the lowest, has no node below it.
    binary_min_heap heap(candidateDistance.data(), n - 1, 2 * n - 2, 1);

    // Finds each row's nearest among the rows before it, in O(n²) distance evaluations. Ties go to
    // the lowest id, since only a strictly smaller distance replaces the current one, and every
    // pair is seen from its higher id.
    for (Index i = 1; i < n; ++i) {
        double closest = distances.sqeuclidean_extended(i, 0);
        Index nearest = 0;
        for (Index j = 1; j < i; ++j) {
            const double distance = distances.sqeuclidean_extended(i, j);
            if (distance < closest) {
                closest = distance;
                nearest = j;
            }
        }
        candidateDistance[static_cast<std::size_t>(i)] = closest;
        candidate[static_cast<std::size_t>(i)] = nearest;
    }
    heap.heapify();

    // Step k creates cluster k, for n − 1 steps in all.
    for (Index k = n; k < 2 * n - 1; ++k) {
        Index p = heap.argmin();
        // Stale candidates are repaired lazily; a repair only makes a key grow.
        while (active.isInactive(candidate[static_cast<std::size_t>(p)])) {
            double closest = 0;
            // Pairs of p with clusters created after it are held by those clusters' own
            // candidates, so p searches only below itself. That set has only lost nodes since the
            // last search, which is why the key can only grow.
            candidate[static_cast<std::size_t>(p)] = closestBelow(distances, active, p, p, closest);
            heap.update_geq(p, closest);
            p = heap.argmin();
        }
        const Index q = candidate[static_cast<std::size_t>(p)];
        active.remove(p);
        active.remove(q);
        merges.push_back({p, q, candidateDistance[static_cast<std::size_t>(p)]});
        // The last step leaves a single cluster, so it needs no centroid and no heap work.
        if (k < 2 * n - 2) {
            distances.merge(p, q, k);
            double closest = 0;
            // Searches every active node below k, which are exactly the live clusters other than
            // k.
            candidate[static_cast<std::size_t>(k)] = closestBelow(distances, active, k, k, closest);
            // Keeps the heap invariant: if q was the lowest active node it was never in the heap,
            // so the new lowest node leaves the heap instead; otherwise q leaves. k then takes p's
            // slot.
            heap.remove(q < active.start() ? active.start() : q);
            heap.replace(p, k, closest);
        }
    }

    // Row t describes cluster n + t. size reads column 3 of an earlier row, which is already
    // written, because a cluster is merged only after it is created. Stored squared distances
    // become square roots here.
    for (std::size_t t = 0; t < merges.size(); ++t) {
        const auto size = [&](Index id) { return id < n ? 1.0 : output[4 * static_cast<std::size_t>(id - n) + 3]; };
        const Merge& merge = merges[t];
        double* row = output + 4 * t;
        row[0] = std::min(merge.a, merge.b);
        row[1] = std::max(merge.a, merge.b);
        row[2] = std::sqrt(merge.distance);
        row[3] = size(merge.a) + size(merge.b);
    }
}

}  // namespace

extern "C" std::uint32_t fastcluster_compute_centroid_linkage(const double* input, std::size_t n, std::size_t dim,
                                                              double* output, std::size_t outputCapacity) {
    // Keeps the 2n − 1 ids and each member count within int32_t. The checks run in order: n = 0
    // returns 0 even with dim 0, and n = 1 passes with a capacity of 0 and writes nothing.
    constexpr std::size_t limit = std::size_t{1} << 31;
    if (input == nullptr || output == nullptr) return 1;
    if (n == 0) return 0;
    if (dim == 0) return 1;
    if (n >= limit || dim >= limit) return 2;
    if (outputCapacity < 4 * (n - 1)) return 3;
    if (n == 1) return 0;
    // bad_alloc is caught before std::exception, from which it derives. NanError derives from
    // nothing, yet gets the same status 5.
    try {
        linkage(input, static_cast<Index>(n), static_cast<Index>(dim), output);
        return 0;
    } catch (const std::bad_alloc&) {
        return 4;
    } catch (const NanError&) {
        return 5;
    } catch (const std::exception&) {
        return 5;
    } catch (...) {
        return 255;
    }
}
