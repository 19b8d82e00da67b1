/*
 * Scores where a keyword's token sequence occurs in CTC log probabilities. It uses the usual CTC
 * expansion with a blank around each symbol, and wildcard symbols score 0 in every frame.
 * `fillTables` runs the dynamic programme frame by frame over two rolling state rows. It records,
 * for each frame and matched-prefix length, the best score, the start frame and the last frame
 * that matched a symbol. `spot` takes local peaks of the full-keyword score, divided by the count
 * of non-wildcard tokens, and can merge overlapping hits. Two inputs are accepted: row-major rows,
 * or a `ClassMajorMatrix` with a caller-owned `Workspace` whose tables each call overwrites.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"

#include <algorithm>

namespace tessaro::CtcDPAlgorithm {

namespace {

// Half of `unreachable`: a predecessor at or below it leaves the state unreachable.
constexpr float unreachableBound = -1.7014117e38f;

enum class SymbolKind : unsigned char { token, blank, wildcard };

struct ExpandedSymbol {
    SymbolKind kind;
    int id;
    std::size_t column;  // of the keyword's emissions: its position, or N for the blank
    bool skips;          // may jump over the blank before it
};

// blank, symbol 1, blank, ..., symbol N, blank.
std::vector<ExpandedSymbol> buildExpandedSequence(const std::vector<int>& keywordTokens) {
    // The first symbol never skips, because nothing precedes its leading blank. A token equal to
    // the previous token may not jump the blank between them, since CTC needs a blank to separate
    // repeats. For example, [7,7] gives skips false, false, while [7,W] lets W skip.
    const std::size_t blankColumn = keywordTokens.size();
    std::vector<ExpandedSymbol> sequence{{SymbolKind::blank, 0, blankColumn, false}};
    for (std::size_t position = 0; position < keywordTokens.size(); ++position) {
        const int token = keywordTokens[position];
        const bool wildcard = token == ContextBiasingConstants::wildcardTokenId;
        const ExpandedSymbol* before = sequence.size() >= 2 ? &sequence[sequence.size() - 2] : nullptr;
        bool skips = false;
        if (before != nullptr) {
            skips = wildcard ? before->kind != SymbolKind::wildcard
                             : before->kind == SymbolKind::wildcard || before->id != token;
        }
        sequence.push_back({wildcard ? SymbolKind::wildcard : SymbolKind::token, token, position, skips});
        sequence.push_back({SymbolKind::blank, 0, blankColumn, false});
    }
    return sequence;
}

// A class id outside a row's length yields `outside` for that frame.
void copyClassFromRows(CtcRows rows, int classId, float outside, std::span<float> into) {
    for (std::size_t f = 0; f < rows.size(); ++f) {
        const std::vector<float>& row = rows[f];
        into[f] = classId >= 0 && static_cast<std::size_t>(classId) < row.size() ? row[static_cast<std::size_t>(classId)]
                                                                                 : outside;
    }
}

// Column j (frames long) holds what keyword symbol j scores in each frame
// (a wildcard 0, a token beyond the row `unreachable`); column N the blank's
// (0 beyond the row).
template <class CopyClass>
void fillEmissions(const std::vector<int>& keywordTokens, int blankId, std::size_t frames,
                   std::vector<float>& emissions, const CopyClass& copyClass) {
    // Column-major layout: column j occupies `emissions[j * frames, (j + 1) * frames)`.
    emissions.resize((keywordTokens.size() + 1) * frames);
    const auto column = [&](std::size_t j) { return std::span<float>(emissions.data() + j * frames, frames); };
    for (std::size_t j = 0; j < keywordTokens.size(); ++j) {
        if (keywordTokens[j] == ContextBiasingConstants::wildcardTokenId) {
            std::fill(column(j).begin(), column(j).end(), 0.0f);
        } else {
            copyClass(keywordTokens[j], unreachable, column(j));
        }
    }
    copyClass(blankId, 0.0f, column(keywordTokens.size()));
}

struct StateRow {
    float* score;
    int* start;
    int* last;
};

// State 2l+1 is keyword symbol l and 2l+2 the blank after it. The better of the two, preferring
// the symbol on ties, becomes `dp(frameRow, l + 1)`: the best score with l + 1 symbols matched by
// that row.
void project(const StateRow& row, int frameRow, int keywordLength, DPTables& tables) {
    for (int l = 0; l < keywordLength; ++l) {
        const int state = row.score[2 * l + 2] > row.score[2 * l + 1] ? 2 * l + 2 : 2 * l + 1;
        tables.dp(frameRow, l + 1) = row.score[state];
        tables.backtrack(frameRow, l + 1) = row.start[state];
        tables.lastMatch(frameRow, l + 1) = row.last[state];
    }
}

// Row j = frameRow consumes frame j - 1, whose emissions are `emissions[column * frames + j - 1]`.
void advanceRow(const std::vector<ExpandedSymbol>& sequence, const float* emissions, std::size_t frames, int frameRow,
                const StateRow& previous, const StateRow& current) {
    const auto frame = static_cast<std::size_t>(frameRow - 1);
    // State 0, the leading blank, is reset to 0 on every row without an emission, so a match may
    // begin at any frame at no cost.
    current.score[0] = 0.0f;
    current.start[0] = frameRow;
    current.last[0] = 0;
    for (std::size_t s = 1; s < sequence.size(); ++s) {
        const ExpandedSymbol& symbol = sequence[s];
        // Stay is preferred over advance, and advance over skip, when scores tie.
        const float stay = previous.score[s];
        const float advance = previous.score[s - 1];
        const float skip = symbol.skips ? previous.score[s - 2] : unreachable;
        std::size_t source = s;
        float chosen = stay;
        if (stay < advance) {
            source = advance < skip ? s - 2 : s - 1;
            chosen = advance < skip ? skip : advance;
        } else if (stay < skip) {
            source = s - 2;
            chosen = skip;
        }
        // A best predecessor at or below the bound leaves the state at exactly `unreachable` with
        // cleared frames. Unreachable scores therefore never pick up emissions and never pass for
        // real ones.
        if (chosen <= unreachableBound) {
            current.score[s] = unreachable;
            current.start[s] = 0;
            current.last[s] = 0;
            continue;
        }
        current.score[s] = emissions[symbol.column * frames + frame] + chosen;
        // Leaving the leading blank starts at the frame being consumed: its start is the row index.
        current.start[s] = previous.start[source];
        // A symbol state records this row as its last match; a blank state carries its
        // predecessor's.
        current.last[s] = symbol.kind == SymbolKind::blank ? previous.last[source] : frameRow;
    }
}

template <class CopyClass>
const DPTables& fillTables(std::size_t frameCount, const std::vector<int>& keywordTokens, int blankId,
                           Workspace& workspace, const CopyClass& copyClass) {
    const auto frames = static_cast<int>(frameCount);
    const auto keywordLength = static_cast<int>(keywordTokens.size());
    DPTables& tables = workspace.tables;
    // Column 0 is written here and every other cell by `project`.
    tables.dp.resize(frames + 1, keywordLength + 1);
    tables.backtrack.resize(frames + 1, keywordLength + 1);
    tables.lastMatch.resize(frames + 1, keywordLength + 1);
    for (int i = 0; i <= frames; ++i) {
        tables.dp(i, 0) = 0.0f;
        tables.backtrack(i, 0) = 0;
        tables.lastMatch(i, 0) = 0;
    }
    // An empty keyword leaves only column 0.
    if (keywordLength == 0) return tables;

    const std::vector<ExpandedSymbol> sequence = buildExpandedSequence(keywordTokens);
    fillEmissions(keywordTokens, blankId, frameCount, workspace.emissions, copyClass);
    // Two rolling rows of the per-state tables: row j needs only row j - 1.
    for (int k = 0; k < 2; ++k) {
        workspace.score[k].assign(sequence.size(), unreachable);
        workspace.start[k].assign(sequence.size(), 0);
        workspace.last[k].assign(sequence.size(), 0);
    }
    const auto rowOf = [&workspace](int j) {
        const int k = j % 2;
        return StateRow{workspace.score[k].data(), workspace.start[k].data(), workspace.last[k].data()};
    };
    // Row 0 has only state 0 reachable, so `dp(0, l)` for l ≥ 1 is projected as unreachable.
    const StateRow first = rowOf(0);
    first.score[0] = 0.0f;
    project(first, 0, keywordLength, tables);
    for (int j = 1; j <= frames; ++j) {
        const StateRow current = rowOf(j);
        advanceRow(sequence, workspace.emissions.data(), frameCount, j, rowOf(j - 1), current);
        project(current, j, keywordLength, tables);
    }
    return tables;
}

}  // namespace

// `classes_` is the longest row's length, and `ragged_` is set if any row is shorter. Cells past a
// short row stay 0 from `resize`, but `copyClass` reports `outside` for them. For example, rows of
// lengths 3 and 2 give `copyClass(2, x, ...)` the value x for frame 1.
ClassMajorMatrix::ClassMajorMatrix(CtcRows logProbs)
    : frames_(static_cast<int>(logProbs.size())), classes_(0), ragged_(false) {
    for (const std::vector<float>& row : logProbs) {
        rowLengths_.push_back(static_cast<int>(row.size()));
        classes_ = std::max(classes_, rowLengths_.back());
    }
    ragged_ = std::any_of(rowLengths_.begin(), rowLengths_.end(), [this](int length) { return length != classes_; });
    values_.resize(static_cast<std::size_t>(classes_) * static_cast<std::size_t>(frames_));
    // A few frames at a time, so each class's writes fill whole cache lines.
    constexpr std::size_t block = 16;
    const auto frameCount = static_cast<std::size_t>(frames_);
    for (std::size_t first = 0; first < frameCount; first += block) {
        const std::size_t end = std::min(frameCount, first + block);
        for (std::size_t k = 0; k < static_cast<std::size_t>(classes_); ++k) {
            float* column = values_.data() + k * frameCount;
            for (std::size_t f = first; f < end; ++f) {
                if (k < logProbs[f].size()) column[f] = logProbs[f][k];
            }
        }
    }
}

void ClassMajorMatrix::copyClass(int classId, float outside, std::span<float> into) const {
    // An id outside every row fills the whole span with `outside`; rectangular input skips the
    // per-frame length check.
    if (classId < 0 || classId >= classes_) {
        std::fill(into.begin(), into.end(), outside);
        return;
    }
    const float* column = values_.data() + static_cast<std::size_t>(classId) * static_cast<std::size_t>(frames_);
    for (std::size_t f = 0; f < into.size(); ++f) {
        into[f] = !ragged_ || classId < rowLengths_[f] ? column[f] : outside;
    }
}

int nonWildcardCount(const std::vector<int>& keywordTokens) {
    return static_cast<int>(std::count_if(keywordTokens.begin(), keywordTokens.end(), [](int token) {
        return token != ContextBiasingConstants::wildcardTokenId;
    }));
}

DPTables fillDPTable(CtcRows logProbs, const std::vector<int>& keywordTokens, int blankId) {
    Workspace workspace;
    fillTables(logProbs.size(), keywordTokens, blankId, workspace,
               [logProbs](int classId, float outside, std::span<float> into) {
                   copyClassFromRows(logProbs, classId, outside, into);
               });
    // The tables are moved out of the local workspace, so nothing is shared between calls.
    return std::move(workspace.tables);
}

namespace {

// Scores are the full-keyword column divided by `divisor`, starting at row `keywordLength`. A peak
// needs left ≤ score < right is false, that is, left ≤ score and right < score, so a plateau
// reports only its last row, and the edges compare against `unreachable`. For example, -5, -3, -3,
// -4 keeps only the third row. If no peak reaches `minScore`, the first row holding the global
// best is kept when it does.
std::vector<Detection> peaks(const DPTables& tables, int keywordLength, float divisor, float minScore) {
    const int frames = tables.dp.rows() - 1;
    const auto scoreAt = [&](int row) { return tables.dp(row, keywordLength) / divisor; };
    const auto detectionAt = [&](int row, float score) {
        return Detection{score, tables.backtrack(row, keywordLength), tables.lastMatch(row, keywordLength)};
    };
    std::vector<Detection> kept;
    for (int i = keywordLength; i <= frames; ++i) {
        const float score = scoreAt(i);
        const float left = i > keywordLength ? scoreAt(i - 1) : unreachable;
        const float right = i < frames ? scoreAt(i + 1) : unreachable;
        if (left <= score && right < score && score >= minScore) kept.push_back(detectionAt(i, score));
    }
    if (!kept.empty()) return kept;

    int bestRow = 0;
    float best = unreachable;
    for (int i = keywordLength; i <= frames; ++i) {
        if (scoreAt(i) > best) {
            best = scoreAt(i);
            bestRow = i;
        }
    }
    if (best >= minScore) kept.push_back(detectionAt(bestRow, best));
    return kept;
}

// The merged span follows the better score's start and reaches the later end.
std::vector<Detection> mergeOverlapping(std::vector<Detection> detections) {
    std::stable_sort(detections.begin(), detections.end(),
                     [](const Detection& a, const Detection& b) { return a.startFrame < b.startFrame; });
    std::vector<Detection> merged;
    for (const Detection& current : detections) {
        if (merged.empty() || merged.back().endFrame < current.startFrame) {
            merged.push_back(current);
            continue;
        }
        Detection& last = merged.back();
        last = Detection{std::max(last.score, current.score),
                         last.score < current.score ? current.startFrame : last.startFrame,
                         std::max(last.endFrame, current.endFrame)};
    }
    return merged;
}

template <class CopyClass>
std::vector<Detection> spot(std::size_t frameCount, const std::vector<int>& keywordTokens, float minScore,
                            bool mergeOverlap, int blankId, Workspace& workspace, const CopyClass& copyClass) {
    const auto frames = static_cast<int>(frameCount);
    const auto keywordLength = static_cast<int>(keywordTokens.size());
    // Too few frames to hold each symbol once returns before the workspace is touched.
    if (keywordLength == 0 || frames == 0 || frames < keywordLength) return {};
    const DPTables& tables = fillTables(frameCount, keywordTokens, blankId, workspace, copyClass);
    // Kept at least 1 so an all-wildcard keyword does not divide by zero.
    const int divisor = std::max(1, nonWildcardCount(keywordTokens));
    std::vector<Detection> kept = peaks(tables, keywordLength, static_cast<float>(divisor), minScore);
    return mergeOverlap ? mergeOverlapping(std::move(kept)) : kept;
}

}  // namespace

// Each call uses a fresh workspace, so nothing is reused between keywords.
std::vector<Detection> ctcWordSpotMultiple(CtcRows logProbs, const std::vector<int>& keywordTokens,
                                           float minScore, bool mergeOverlap, int blankId) {
    Workspace workspace;
    return spot(logProbs.size(), keywordTokens, minScore, mergeOverlap, blankId, workspace,
                [logProbs](int classId, float outside, std::span<float> into) {
                    copyClassFromRows(logProbs, classId, outside, into);
                });
}

// The caller's workspace is reused and overwritten each call. Results are returned by value, so
// they stay valid after the next call.
std::vector<Detection> ctcWordSpotMultiple(const ClassMajorMatrix& logProbs, const std::vector<int>& keywordTokens,
                                           float minScore, bool mergeOverlap, int blankId, Workspace& workspace) {
    return spot(static_cast<std::size_t>(logProbs.frames()), keywordTokens, minScore, mergeOverlap, blankId, workspace,
                [&logProbs](int classId, float outside, std::span<float> into) {
                    logProbs.copyClass(classId, outside, into);
                });
}

}  // namespace tessaro::CtcDPAlgorithm
