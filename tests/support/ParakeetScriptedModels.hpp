#pragma once

#include "platform/ml/ScriptedModel.hpp"
#include "tests/support/TdtScriptedModels.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Scripted Parakeet front-end and joint networks with the real models' features.
//
// Preprocessor "ParakeetPreprocessor": in "audio_signal" float32 [1,N],
// "audio_length" int32 [1]; out "mel" float32 [1,128,1+N/160] (the engine's
// log-mel of the whole signal) and "mel_length" int32 [1] = 1 + length/160.
//
// Encoder "ParakeetEncoder": in "mel", "mel_length"; out "encoder" float32
// [1,H,T] or [1,T,H], T = ceil(mel frames / 8), and "encoder_length" int32 [1]
// = ceil(mel_length / 8). Frame t holds in its first five values: the mean
// log-mel of its 8 mel frames, t, the encoder length, 1 at a speech onset
// (a frame louder than `onsetThreshold` after `quietFrames` frames that are not)
// and, at an onset, the sound's length in frames (up to `quietFrames` quiet ones).
//
// Fused preprocessor "ParakeetFusedPreprocessor": the two at once, out
// "encoder" [1,512,T] and "encoder_length".
//
// Joint "ParakeetJoint": the TDT joint's features ("encoder_step" [1,H,1],
// "decoder_step" [1,640,1]; "token_id", "token_prob", "duration", optional
// top-K). In word mode it emits, at each onset, the script word after the
// last token fed to the prediction network (decoder_step[0]), wrapping round;
// in length mode, at each onset, the first word whose frame limit holds the
// sound's length, so each window tells words apart by their audio alone;
// in table mode the step listed for the frame index. Every frame emits blank
// while the encoder length is below `minEncoderLength`.
namespace testsupport {

void registerParakeetScriptedModels();

struct ParakeetFrontEndOptions {
    EncoderLayout layout = EncoderLayout::hiddenTime;
    std::int64_t hidden = 1024;
    double onsetThreshold = -13.0;  // silence reads -16.6, espeak-ng speech -7 to -12
    std::int64_t quietFrames = 3;
    std::vector<std::string> omitOutputs;        // outputs not declared
    std::vector<std::string> extraEncoderInputs;  // int32 [1] inputs the encoder also declares
    std::string log;  // name under which preprocessor calls are recorded; empty: none
};

// One preprocessor prediction: the declared length and where the audible
// samples end (one past the last non-zero sample).
struct PreprocessorCall {
    std::int64_t declaredLength;
    std::int64_t audibleEnd;
    bool operator==(const PreprocessorCall&) const = default;
};
std::vector<PreprocessorCall> preprocessorCalls(const std::string& log);
void clearPreprocessorCalls(const std::string& log);

struct ParakeetJointOptions {
    std::int64_t hidden = 1024;
    std::int64_t blankId = 8192;
    float probability = 0.95f;
    std::int64_t minEncoderLength = 0;
    std::int64_t topK = 0;
};

platform::ml::ScriptedFunction parakeetPreprocessor(const ParakeetFrontEndOptions& options = {});
platform::ml::ScriptedFunction parakeetEncoder(const ParakeetFrontEndOptions& options = {});
platform::ml::ScriptedFunction parakeetFusedPreprocessor(const ParakeetFrontEndOptions& options = {});
platform::ml::ScriptedFunction parakeetWordJoint(const std::vector<std::int64_t>& script,
                                                 const ParakeetJointOptions& options = {});
// (most frames, token) pairs in rising order; a longer sound is blank.
platform::ml::ScriptedFunction parakeetLengthJoint(const std::vector<std::pair<std::int64_t, std::int64_t>>& wordsByLength,
                                                   const ParakeetJointOptions& options = {});
// Steps keyed by the frame's index within the window; other frames are blank.
platform::ml::ScriptedFunction parakeetTableJoint(const std::map<std::int64_t, TdtScriptStep>& table,
                                                  const ParakeetJointOptions& options = {});
// The TDT tests' prediction network.
platform::ml::ScriptedFunction parakeetPredictionNetwork(std::int64_t layers);

}  // namespace testsupport
