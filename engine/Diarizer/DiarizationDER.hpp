#pragma once

#include <map>
#include <string>
#include <vector>

namespace tessaro {

// One labelled span of speech, in seconds.
struct DERSpeakerSegment {
    std::string speaker;
    double start = 0;
    double end = 0;

    bool operator==(const DERSpeakerSegment&) const = default;
};

struct DERResult {
    double der = 0;  // a fraction of the reference speech
    double confusion = 0;
    double falseAlarm = 0;
    double miss = 0;
    double totalRefSpeech = 0;
    // Hypothesis label -> the reference label it was mapped to.
    std::map<std::string, std::string> mapping;
};

// The diarization error rate on a uniform frame grid, with the hypothesis
// speakers mapped one-to-one to the reference speakers of most overlap.
namespace DiarizationDER {

// `collar` is the total unscored width around each reference boundary.
// A frame step that is not a positive finite number, a negative or NaN
// collar, a non-finite time, or a grid above 2^31 cells is std::invalid_argument.
DERResult compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                  double frameStep, double collar);

}  // namespace DiarizationDER

}  // namespace tessaro
