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

// The matrix stored by class, each class's frames in one run, so that searching
// many keywords reads a few contiguous runs per keyword instead of touching
// every row of a large matrix once per keyword.
class ClassMajorMatrix {
public:
    explicit ClassMajorMatrix(CtcRows logProbs);

    int frames() const { return frames_; }
    // The class's value in every frame, `outside` where a row does not reach it.
    void copyClass(int classId, float outside, std::span<float> into) const;

private:
    int frames_;
    int classes_;  // the longest row
    bool ragged_;
    std::vector<int> rowLengths_;
    std::vector<float> values_;  // classes_ × frames_
};

// Scratch kept between calls so that searching many keywords over one matrix
// allocates once: the tables, the keyword's emissions and the rolling state rows.
struct Workspace {
    DPTables tables;
    std::vector<float> emissions;
    std::vector<float> score[2];
    std::vector<int> start[2];
    std::vector<int> last[2];
};

DPTables fillDPTable(CtcRows logProbs, const std::vector<int>& keywordTokens, int blankId);

// Local maxima of the end-row score at or above `minScore` (or the best end row
// when there is none), in row order, or by start frame with overlapping and
// touching spans merged.
std::vector<Detection> ctcWordSpotMultiple(CtcRows logProbs, const std::vector<int>& keywordTokens,
                                           float minScore, bool mergeOverlap, int blankId);
// The same over a class-major copy, reusing `workspace`.
std::vector<Detection> ctcWordSpotMultiple(const ClassMajorMatrix& logProbs, const std::vector<int>& keywordTokens,
                                           float minScore, bool mergeOverlap, int blankId, Workspace& workspace);

int nonWildcardCount(const std::vector<int>& keywordTokens);

}  // namespace CtcDPAlgorithm

}  // namespace tessaro
