#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace tessaro {

// Where a keyword's token sequence occurs in a matrix of CTC log-probabilities:
// CTC alignment that may start and end at any frame, with -1 as a wildcard that
// matches any frames at no cost. Rows of the matrix may differ in length; a class
// beyond a row's end cannot be emitted in that frame.
namespace CtcDPAlgorithm {

// A whole matrix or a run of its rows.
using CtcRows = std::span<const std::vector<float>>;

// The most negative finite float: an entry no alignment reaches.
inline constexpr float unreachable = -3.4028235e38f;

// A row-major table of rows × columns.
template <class T> class Grid {
public:
    // Keeps the allocation when it is large enough, so one grid serves many
    // keywords; cells keep stale values until written.
    void resize(int rows, int columns) {
        rows_ = rows;
        columns_ = columns;
        cells_.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
    }
    int rows() const { return rows_; }
    int columns() const { return columns_; }
    T& operator()(int row, int column) { return cells_[index(row, column)]; }
    const T& operator()(int row, int column) const { return cells_[index(row, column)]; }

private:
    std::size_t index(int row, int column) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(column);
    }

    int rows_ = 0;
    int columns_ = 0;
    std::vector<T> cells_;
};

// T + 1 rows (row i: after the first i frames) by N + 1 columns (column l: the
// first l keyword symbols emitted).
struct DPTables {
    Grid<float> dp;        // best score; 0 in column 0, `unreachable` where no alignment exists
    Grid<int> backtrack;   // frame where that alignment's first keyword symbol began
    Grid<int> lastMatch;   // one past the frame of its last token or wildcard
};

// Start inclusive, end exclusive.
struct Detection {
    float score;
    int startFrame;
    int endFrame;
    bool operator==(const Detection&) const = default;
};

// The tables of `fillDPTable` plus the per-state scratch rows, kept between
// calls so that searching many keywords over one matrix allocates once.
class Workspace {
public:
    const DPTables& tables() const { return tables_; }

private:
    friend const DPTables& fillDPTable(CtcRows, const std::vector<int>&, int, Workspace&);
    DPTables tables_;
    std::vector<float> score_[2];
    std::vector<int> start_[2];
    std::vector<int> last_[2];
};

DPTables fillDPTable(CtcRows logProbs, const std::vector<int>& keywordTokens, int blankId);
// The same tables, built in `workspace` and returned from it.
const DPTables& fillDPTable(CtcRows logProbs, const std::vector<int>& keywordTokens, int blankId,
                            Workspace& workspace);

// Local maxima of the end-row score at or above `minScore` (or the best end row
// when there is none), in row order, or by start frame with overlapping and
// touching spans merged.
std::vector<Detection> ctcWordSpotMultiple(CtcRows logProbs, const std::vector<int>& keywordTokens,
                                           float minScore, bool mergeOverlap, int blankId);
std::vector<Detection> ctcWordSpotMultiple(CtcRows logProbs, const std::vector<int>& keywordTokens,
                                           float minScore, bool mergeOverlap, int blankId, Workspace& workspace);

int nonWildcardCount(const std::vector<int>& keywordTokens);

}  // namespace CtcDPAlgorithm

}  // namespace tessaro
