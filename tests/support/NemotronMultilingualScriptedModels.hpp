#pragma once

#include "tests/support/ScriptedStreamingModel.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Scripted multilingual Nemotron models with the real models' features,
// written as a variant folder and loaded through the bundle road.
//
// Encoder: "mel", "mel_length", "cache_len", "prompt_id" and, unless it is
// stateful, "cache_channel" and "cache_time" in; "encoded" [1,D,T] (T =
// chunkMelFrames / 8), optionally "encoder_proj" [1,T,640], and the caches
// out, each one above its input (a stateful encoder counts its chunks in its
// state "chunks" instead). Frame t carries in its first three channels (of
// "encoded" and of "encoder_proj" alike) the global frame (chunks before it x
// T + t), the prompt id, and 1 when the frame's eight mel columns are loud.
//
// Decode models (B3 "decoder_joint_noencproj", B2 "decoder_joint_argmax", B1
// "decoder_joint", bare "decoder" + "joint", and the batched joint
// "joint_noencproj_batched" with "logits" [1,K,1,V] scoring each row of its
// "encoder_proj" [1,K,640] alike) play the script keyed by (loud,
// global frame) of the frame they are given: the k-th listed token for the
// k-th emission at that frame (h_in counts emissions), then the blank; the
// batched joint's rows only look, so rows scored past a window's hit do not
// move their frames on. A re-decode from fresh state sees its span at fresh global frames,
// so a script keyed on loud frames near the stream's start is what a rescue
// finds and the live decode (at later frames) does not.
namespace testsupport {

inline constexpr std::int64_t multilingualBlank = 43;
// A script token at or above this is played weakly: token - weakToken scores
// 2.5 and every other class -1.75 (a bias of 4.5 flips it); otherwise the
// token scores 10 and every other class 0.
inline constexpr std::int64_t weakToken = 1 << 20;

struct MultilingualModelOptions {
    std::int64_t chunkMelFrames = 112;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 121;
    std::int64_t encoderDim = 8;       // in "metadata.json"
    std::int64_t encodedWidth = 8;     // what the encoder produces
    std::set<std::string> assets{"decoder", "joint"};  // decode assets written
    std::int64_t batchedK = 8;         // frames per "joint_noencproj_batched" window
    bool projection = false;           // "encoder_proj" out of the encoder
    std::int64_t projectionFrames = 0; // its frames (0: as many as "encoded")
    std::int64_t projectionWidth = 640;
    std::int64_t batchedRows = 0;      // "logits" rows of a batched window (0: k)
    std::int64_t batchedRank = 4;      // 3 drops the singleton axis
    std::int64_t blank = multilingualBlank;  // the last of blank + 1 logits, and the vocabulary's size
    platform::ml::MLShape cacheChannelShape{1, 2, 3, 4};
    platform::ml::MLShape cacheTimeShape{1, 2, 4, 2};
    std::int64_t encoderBusyMicroseconds = 0;  // computing time a call takes (spent spinning)
    std::int64_t decodeBusyMicroseconds = 0;   // the same for each decode call that chooses a token
    bool stateful = false;
    FrameScript script;                // (loud, global frame) -> tokens
    std::set<std::string> omit;        // outputs of any model left undeclared
    std::set<std::string> float16Outputs;
    std::string failingModel;          // "encoder", "decoder", "joint", "b1", "b2", "b3"
    std::int64_t failAtCall = 0;
    std::int64_t latchCall = 0;        // the encoder call that waits for a decode step (and they for it)
    std::string log;
    bool holdLoad = false;             // the encoder's load waits for releaseHeldMultilingualLoad
    bool recordEncoderCalls = true;  // for multilingualEncoderCalls
};

// What the encoder was given in one call.
struct MultilingualEncoderCall {
    std::vector<double> columnSums;  // "mel" summed over the bands, per column
    std::int64_t cacheLen = 0;
    double cacheChannel = 0;
    double cacheTime = 0;
    std::int64_t promptId = 0;
    std::thread::id thread;          // who ran it; not compared
    bool operator==(const MultilingualEncoderCall& other) const {
        return columnSums == other.columnSums && cacheLen == other.cacheLen && cacheChannel == other.cacheChannel &&
               cacheTime == other.cacheTime && promptId == other.promptId;
    }
};

void registerMultilingualScriptedModels();
// "metadata.json": vocabulary 43 (blank 43), tags 40 <de>, 41 <fr>, 42 <en>,
// prompts auto 0, en 1, fr 3, de 4, small caches.
std::string multilingualScriptedMetadata(const MultilingualModelOptions& options);
void writeMultilingualScriptedFolder(const std::filesystem::path& folder, const MultilingualModelOptions& options,
                                     const std::map<std::int64_t, std::string>& vocabulary);

std::vector<MultilingualEncoderCall> multilingualEncoderCalls(const std::string& log);
// Whether an encoder load of the folder logging to `log` is being held (waits up to 10 s).
bool waitForHeldMultilingualLoad(const std::string& log);
void releaseHeldMultilingualLoad(const std::string& log);
// Whether the latched encoder call was let go by a decode step (not by its time-out).
bool multilingualLatchReleasedByDecode(const std::string& log);

}  // namespace testsupport
