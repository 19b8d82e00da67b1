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
    bool skips;  // may jump over the blank before it
};

// blank, symbol 1, blank, ..., symbol N, blank.
std::vector<ExpandedSymbol> buildExpandedSequence(const std::vector<int>& keywordTokens) {
    std::vector<ExpandedSymbol> sequence{{SymbolKind::blank, 0, false}};
    for (int token : keywordTokens) {
        const bool wildcard = token == ContextBiasingConstants::wildcardTokenId;
        const ExpandedSymbol* before = sequence.size() >= 2 ? &sequence[sequence.size() - 2] : nullptr;
        bool skips = false;
        if (before != nullptr) {
            skips = wildcard ? before->kind != SymbolKind::wildcard
                             : before->kind == SymbolKind::wildcard || before->id != token;
        }
        sequence.push_back({wildcard ? SymbolKind::wildcard : SymbolKind::token, token, skips});
        sequence.push_back({SymbolKind::blank, 0, false});
    }
    return sequence;
}

struct StateRow {
    float* score;
    int* start;
    int* last;
};

void project(const StateRow& row, int frameRow, int keywordLength, DPTables& tables) {
    for (int l = 0; l < keywordLength; ++l) {
        const int state = row.score[2 * l + 2] > row.score[2 * l + 1] ? 2 * l + 2 : 2 * l + 1;
        tables.dp(frameRow, l + 1) = row.score[state];
        tables.backtrack(frameRow, l + 1) = row.start[state];
        tables.lastMatch(frameRow, l + 1) = row.last[state];
    }
}

void advanceRow(const std::vector<ExpandedSymbol>& sequence, const std::vector<float>& frame, int blankId, int frameRow,
                const StateRow& previous, const StateRow& current) {
    const auto length = static_cast<int>(frame.size());
    const float blankScore = blankId >= 0 && blankId < length ? frame[static_cast<std::size_t>(blankId)] : 0.0f;
    current.score[0] = 0.0f;
    current.start[0] = frameRow;
    current.last[0] = 0;
    for (std::size_t s = 1; s < sequence.size(); ++s) {
        const ExpandedSymbol& symbol = sequence[s];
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
        if (chosen <= unreachableBound) {
            current.score[s] = unreachable;
            current.start[s] = 0;
            current.last[s] = 0;
            continue;
        }
        float emission = 0.0f;
        if (symbol.kind == SymbolKind::blank) {
            emission = blankScore;
        } else if (symbol.kind == SymbolKind::token) {
            emission = symbol.id >= 0 && symbol.id < length ? frame[static_cast<std::size_t>(symbol.id)] : unreachable;
        }
        current.score[s] = emission + chosen;
        // Leaving the leading blank starts at the frame being consumed: its start is the row index.
        current.start[s] = previous.start[source];
        current.last[s] = symbol.kind == SymbolKind::blank ? previous.last[source] : frameRow;
    }
}

}  // namespace

int nonWildcardCount(const std::vector<int>& keywordTokens) {
    return static_cast<int>(std::count_if(keywordTokens.begin(), keywordTokens.end(), [](int token) {
        return token != ContextBiasingConstants::wildcardTokenId;
    }));
}

const DPTables& fillDPTable(CtcRows logProbs, const std::vector<int>& keywordTokens, int blankId,
                            Workspace& workspace) {
    const auto frames = static_cast<int>(logProbs.size());
    const auto keywordLength = static_cast<int>(keywordTokens.size());
    DPTables& tables = workspace.tables_;
    // Column 0 is written here and every other cell by `project`.
    tables.dp.resize(frames + 1, keywordLength + 1);
    tables.backtrack.resize(frames + 1, keywordLength + 1);
    tables.lastMatch.resize(frames + 1, keywordLength + 1);
    for (int i = 0; i <= frames; ++i) {
        tables.dp(i, 0) = 0.0f;
        tables.backtrack(i, 0) = 0;
        tables.lastMatch(i, 0) = 0;
    }
    if (keywordLength == 0) return tables;

    const std::vector<ExpandedSymbol> sequence = buildExpandedSequence(keywordTokens);
    // Two rolling rows of the expanded tables: row j needs only row j - 1.
    for (int k = 0; k < 2; ++k) {
        workspace.score_[k].assign(sequence.size(), unreachable);
        workspace.start_[k].assign(sequence.size(), 0);
        workspace.last_[k].assign(sequence.size(), 0);
    }
    const auto rowOf = [&workspace](int j) {
        const int k = j % 2;
        return StateRow{workspace.score_[k].data(), workspace.start_[k].data(), workspace.last_[k].data()};
    };
    StateRow first = rowOf(0);
    first.score[0] = 0.0f;
    project(first, 0, keywordLength, tables);
    for (int j = 1; j <= frames; ++j) {
        const StateRow current = rowOf(j);
        advanceRow(sequence, logProbs[static_cast<std::size_t>(j - 1)], blankId, j, rowOf(j - 1), current);
        project(current, j, keywordLength, tables);
    }
    return tables;
}

DPTables fillDPTable(CtcRows logProbs, const std::vector<int>& keywordTokens, int blankId) {
    Workspace workspace;
    return fillDPTable(logProbs, keywordTokens, blankId, workspace);
}

namespace {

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

}  // namespace

std::vector<Detection> ctcWordSpotMultiple(CtcRows logProbs, const std::vector<int>& keywordTokens,
                                           float minScore, bool mergeOverlap, int blankId, Workspace& workspace) {
    const auto frames = static_cast<int>(logProbs.size());
    const auto keywordLength = static_cast<int>(keywordTokens.size());
    if (keywordLength == 0 || frames == 0) return {};
    const DPTables& tables = fillDPTable(logProbs, keywordTokens, blankId, workspace);
    const int divisor = std::max(1, nonWildcardCount(keywordTokens));
    if (frames < keywordLength) return {};
    std::vector<Detection> kept = peaks(tables, keywordLength, static_cast<float>(divisor), minScore);
    return mergeOverlap ? mergeOverlapping(std::move(kept)) : kept;
}

std::vector<Detection> ctcWordSpotMultiple(CtcRows logProbs, const std::vector<int>& keywordTokens,
                                           float minScore, bool mergeOverlap, int blankId) {
    Workspace workspace;
    return ctcWordSpotMultiple(logProbs, keywordTokens, minScore, mergeOverlap, blankId, workspace);
}

}  // namespace tessaro::CtcDPAlgorithm
