/*
 * Scores a diarization hypothesis against a reference by placing both on a shared frame grid. Each
 * side's speaker labels are numbered in order of first appearance and filled into a frame-major
 * activity grid. Hypothesis speakers are then paired with reference speakers through an assignment
 * over counts of shared frames. Frames within half a collar of any reference boundary are skipped;
 * each remaining frame adds miss, false-alarm and confusion counts, which are then converted back
 * to seconds.
 */
#include "engine/Diarizer/DiarizationDER.hpp"

#include "engine/Diarizer/HungarianAssignment.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace tessaro::DiarizationDER {

namespace {

// Caps both the frame count and the frames-by-speakers size of each grid, which bounds memory and
// keeps the index arithmetic small.
constexpr double maxCells = 2147483648.0;  // 2^31

// Labels in order of first appearance, and each segment's label index.
struct Labelled {
    std::vector<std::string> labels;
    std::vector<std::size_t> indexOf;
};

Labelled label(const std::vector<DERSpeakerSegment>& segments) {
    Labelled result;
    std::map<std::string, std::size_t> seen;
    for (const auto& segment : segments) {
        // emplace keeps the first index for a repeated speaker, so speakers A, B, A give labels
        // [A, B] and indices [0, 1, 0].
        const auto [entry, added] = seen.emplace(segment.speaker, result.labels.size());
        if (added) result.labels.push_back(segment.speaker);
        result.indexOf.push_back(entry->second);
    }
    return result;
}

void checkInput(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                double frameStep, double collar) {
    // The comparisons are negated so that NaN fails them as well.
    if (!std::isfinite(frameStep) || !(frameStep > 0)) {
        throw std::invalid_argument("Frame step must be a positive finite number");
    }
    if (!(collar >= 0) || !std::isfinite(collar)) throw std::invalid_argument("Collar must be 0 or more");
    for (const auto* list : {&ref, &hyp}) {
        for (const auto& segment : *list) {
            // Reversed or empty segments pass this check; they are skipped when the grid is
            // filled.
            if (!std::isfinite(segment.start) || !std::isfinite(segment.end)) {
                throw std::invalid_argument("Segment of " + segment.speaker + " has a non-finite time");
            }
        }
    }
}

// Speaker activity on the grid, frame-major.
struct Grid {
    std::size_t speakers;
    std::vector<std::uint8_t> active;
    bool at(std::size_t frame, std::size_t speaker) const { return active[frame * speakers + speaker] != 0; }
};

std::size_t nearestFrame(double time, double frameStep, std::size_t frames) {
    // Rounds to the nearest frame with exact halves going down: 2.5 becomes ceil(2.0) = 2 and 2.6
    // becomes 3. Negative times clamp to frame 0 and late ones to frames.
    const double frame = std::ceil(time / frameStep - 0.5);
    return static_cast<std::size_t>(std::clamp(frame, 0.0, static_cast<double>(frames)));
}

Grid fill(const std::vector<DERSpeakerSegment>& segments, const Labelled& labelled, double frameStep,
          std::size_t frames) {
    if (static_cast<double>(frames) * static_cast<double>(labelled.labels.size()) > maxCells) {
        throw std::invalid_argument("Scoring grid exceeds 2^31 cells");
    }
    Grid grid{labelled.labels.size(), std::vector<std::uint8_t>(frames * labelled.labels.size(), 0)};
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (!(segments[i].start < segments[i].end)) continue;
        const std::size_t first = nearestFrame(segments[i].start, frameStep, frames);
        const std::size_t last = nearestFrame(segments[i].end, frameStep, frames);
        // Marks a half-open range: with a 0.5 s step, a segment from 1.0 s to 2.25 s covers frames
        // 2 and 3.
        for (std::size_t f = first; f < last; ++f) grid.active[f * grid.speakers + labelled.indexOf[i]] = 1;
    }
    return grid;
}

std::vector<std::uint8_t> scoredFrames(const std::vector<DERSpeakerSegment>& ref, double frameStep, double collar,
                                       std::size_t frames) {
    std::vector<std::uint8_t> scored(frames, 1);
    if (!(collar > 0)) return scored;
    const auto clampFrame = [&](double frame) {
        return static_cast<std::size_t>(std::clamp(frame, 0.0, static_cast<double>(frames)));
    };
    for (const auto& segment : ref) {
        if (!(segment.start < segment.end)) continue;
        for (const double boundary : {segment.start, segment.end}) {
            // Floor and ceiling widen the skipped span outwards: with a 0.5 s step and a 0.5 s
            // collar, a boundary at 2.0 s leaves frames 3 and 4 unscored.
            const std::size_t from = clampFrame(std::floor((boundary - collar / 2) / frameStep));
            const std::size_t to = clampFrame(std::ceil((boundary + collar / 2) / frameStep));
            std::fill(scored.begin() + static_cast<std::ptrdiff_t>(from),
                      scored.begin() + static_cast<std::ptrdiff_t>(std::max(from, to)), 0);
        }
    }
    return scored;
}

// Reference index per hypothesis speaker, or -1.
std::vector<std::int64_t> mapSpeakers(const Grid& refGrid, const Grid& hypGrid, std::size_t frames) {
    std::vector<std::int64_t> overlap(hypGrid.speakers * refGrid.speakers, 0);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t h = 0; h < hypGrid.speakers; ++h) {
            if (!hypGrid.at(f, h)) continue;
            for (std::size_t r = 0; r < refGrid.speakers; ++r) {
                if (refGrid.at(f, r)) ++overlap[h * refGrid.speakers + r];
            }
        }
    }
    // Costs are the largest overlap minus each pair's overlap, so more shared frames means a lower
    // cost and no cost is negative. The padded rows and columns of the square matrix cost the same
    // as a pair with no overlap.
    const std::int64_t largest = overlap.empty() ? 0 : *std::max_element(overlap.begin(), overlap.end());
    const std::size_t n = std::max(refGrid.speakers, hypGrid.speakers);
    std::vector<std::int64_t> costs(n * n, largest);
    for (std::size_t h = 0; h < hypGrid.speakers; ++h) {
        for (std::size_t r = 0; r < refGrid.speakers; ++r) costs[h * n + r] = largest - overlap[h * refGrid.speakers + r];
    }
    // Each hypothesis row's entry in the result is read as its reference index; indices at or past
    // the real reference count come from padding.
    const auto columns = HungarianAssignment::solve(costs, static_cast<std::int64_t>(n));
    std::vector<std::int64_t> mapped(hypGrid.speakers, -1);
    for (std::size_t h = 0; h < hypGrid.speakers; ++h) {
        const std::int64_t r = columns[h];
        // A pairing to a padding column, or one with no shared frames, leaves the speaker
        // unmapped, so none of its active frames can count as correct.
        if (r >= 0 && static_cast<std::size_t>(r) < refGrid.speakers &&
            overlap[h * refGrid.speakers + static_cast<std::size_t>(r)] > 0) {
            mapped[h] = r;
        }
    }
    return mapped;
}

}  // namespace

DERResult compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                  double frameStep, double collar) {
    checkInput(ref, hyp, frameStep, collar);
    // Two empty lists return a default-constructed result without building any grid.
    if (ref.empty() && hyp.empty()) return {};
    double longest = 0;
    for (const auto* list : {&ref, &hyp}) {
        for (const auto& segment : *list) longest = std::max(longest, segment.end);
    }
    // One frame more than the longest end needs: ends up to 2.0 s at a 0.5 s step give 5 frames.
    // If every end is zero or negative, a single frame remains.
    const double frameCount = std::ceil(longest / frameStep) + 1;
    // Checked as a double before the cast, so a huge span cannot wrap the size_t.
    if (frameCount > maxCells) throw std::invalid_argument("Scoring grid exceeds 2^31 cells");
    const auto frames = static_cast<std::size_t>(frameCount);
    const Labelled refLabels = label(ref);
    const Labelled hypLabels = label(hyp);
    const Grid refGrid = fill(ref, refLabels, frameStep, frames);
    const Grid hypGrid = fill(hyp, hypLabels, frameStep, frames);
    const auto mapped = mapSpeakers(refGrid, hypGrid, frames);
    const auto scored = scoredFrames(ref, frameStep, collar, frames);

    std::int64_t missed = 0, falseAlarms = 0, confused = 0, reference = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        if (!scored[f]) continue;
        std::int64_t r = 0, h = 0, correct = 0;
        for (std::size_t s = 0; s < refGrid.speakers; ++s) r += refGrid.at(f, s);
        for (std::size_t s = 0; s < hypGrid.speakers; ++s) {
            if (!hypGrid.at(f, s)) continue;
            ++h;
            if (mapped[s] >= 0 && refGrid.at(f, static_cast<std::size_t>(mapped[s]))) ++correct;
        }
        // For example, two reference speakers against one hypothesis speaker mapped to one of them
        // give 1 miss, 0 false alarms and 0 confusion. If that hypothesis speaker were mapped to a
        // silent reference speaker, confusion would be 1.
        missed += std::max<std::int64_t>(r - h, 0);
        falseAlarms += std::max<std::int64_t>(h - r, 0);
        confused += std::min(r, h) - correct;
        reference += r;
    }
    DERResult result;
    result.miss = static_cast<double>(missed) * frameStep;
    result.falseAlarm = static_cast<double>(falseAlarms) * frameStep;
    result.confusion = static_cast<double>(confused) * frameStep;
    result.totalRefSpeech = static_cast<double>(reference) * frameStep;
    // With no reference speech the rate is 0, even when false alarms exist.
    result.der = result.totalRefSpeech > 0
                     ? (result.confusion + result.falseAlarm + result.miss) / result.totalRefSpeech
                     : 0;
    for (std::size_t h = 0; h < mapped.size(); ++h) {
        if (mapped[h] >= 0) result.mapping[hypLabels.labels[h]] = refLabels.labels[static_cast<std::size_t>(mapped[h])];
    }
    return result;
}

}  // namespace tessaro::DiarizationDER
