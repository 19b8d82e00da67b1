/*
 * Scripted Sortformer diarisation models for tests, a streaming one and an offline one, that name
 * speakers from the loudness of each speaker's carrier mel band. The streaming model labels each
 * mel frame by its loudest carrier and groups eight mel frames into a model frame by majority
 * vote. The offline model votes every sounding speaker in each window frame, then shuffles the
 * slots by a permutation hashed from the window's first frame. registerSortformerScriptedModels
 * must run before a bundle written here is loaded. Offline calls are logged to a shared list that
 * takeOfflineSortformerCalls drains, and a shared gate lets a test hold a streaming load until it
 * releases it.
 */
#include "tests/support/SortformerScriptedModels.hpp"

#include "engine/Shared/AudioMelSpectrogram.hpp"
#include "tests/support/ScriptedStreamingModel.hpp"
#include "tests/support/SyntheticConversation.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

using namespace platform::ml;

namespace testsupport {

namespace {

// Per mel frame, 128 band values; the chunk input is read with this stride.
constexpr std::int64_t melBands = 128;
// Width of an embedding row; a speaker's unit vector sets dimension `speaker` of it.
constexpr std::int64_t dims = 512;
constexpr std::int64_t slots = 4;
// Mel frames per model frame; for example, the 112-frame default chunk gives 112 / 8 = 14 model
// frames.
constexpr std::int64_t factor = 8;
constexpr float speechFloor = -8.0F;  // silence is ln(2^-24), about -16.6

// The loader sets `waiting` and the test sets `released`. The loader clears both after it wakes,
// so each gated load needs its own release.
struct LoadGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool waiting = false;
    bool released = false;
};

struct OfflineCalls {
    std::mutex mutex;
    std::vector<OfflineSortformerCall> calls;
};

// Function-local static shared by every offline model instance; only takeOfflineSortformerCalls
// empties it.
OfflineCalls& offlineCalls() {
    static OfflineCalls instance;
    return instance;
}

LoadGate& gate() {
    static LoadGate instance;
    return instance;
}

// The mel band where each carrier's filter weight peaks.
const std::array<std::int64_t, SyntheticConversation::maxSpeakers>& carrierBands() {
    // Built once, on first use. For each speaker it rounds frequency × nFFT / 16000 to an FFT bin,
    // then picks the filter with the largest weight at that bin. Ties keep the lower band because
    // the test is strictly greater.
    static const auto bands = [] {
        std::array<std::int64_t, SyntheticConversation::maxSpeakers> found{};
        const tessaro::AudioMelSpectrogram mel;
        const auto& filterbank = mel.getFilterbank();
        for (int speaker = 0; speaker < SyntheticConversation::maxSpeakers; ++speaker) {
            const auto bin = static_cast<std::size_t>(
                std::lround(SyntheticConversation::speakerFrequency(speaker) * mel.nFFT() / 16000.0));
            std::int64_t best = 0;
            for (std::size_t band = 0; band < filterbank.size(); ++band) {
                if (filterbank[band][bin] > filterbank[static_cast<std::size_t>(best)][bin]) {
                    best = static_cast<std::int64_t>(band);
                }
            }
            found[static_cast<std::size_t>(speaker)] = best;
        }
        return found;
    }();
    return bands;
}

// Reads only the first maxSpeakers dimensions of the row, so the unit vectors written for chunk
// frames read back as their speaker. An all-zero row gives no speaker, and on ties the lower
// dimension wins.
std::optional<int> embeddingSpeaker(const float* row) {
    const auto largest = std::max_element(row, row + SyntheticConversation::maxSpeakers);
    if (*largest < 0.5F) return std::nullopt;
    return static_cast<int>(largest - row);
}

class SortformerStreamingModel : public CountedScriptedModel {
public:
    // Every parameter has a default. chunkLengthOverride is set only when its key is present, so
    // an absent key reports the real frame count.
    explicit SortformerStreamingModel(const ScriptedParameters& parameters)
        : CountedScriptedModel(parameters, "sortformer"),
          chunkMelFrames_(parameters.integer("chunkMelFrames", 112)),
          fifoLen_(parameters.integer("fifoLen", 40)),
          spkcacheLen_(parameters.integer("spkcacheLen", 188)),
          suffix_(parameters.text("plainNames") == "1" ? "" : "_out"),
          unusableLengths_(parameters.text("unusableLengths") == "1"),
          chunkLengthOverride_(parameters.values().contains("chunkLengthOverride")
                                   ? std::optional(parameters.integer("chunkLengthOverride", 0))
                                   : std::nullopt) {
        const auto i32 = MLMultiArrayDataType::int32;
        const auto f32 = MLMultiArrayDataType::float32;
        inputs({multiArrayFeature("chunk", f32, {1, chunkMelFrames_, melBands}),
                multiArrayFeature("chunk_lengths", i32, {1}), multiArrayFeature("spkcache_lengths", i32, {1}),
                multiArrayFeature("fifo_lengths", i32, {1}), multiArrayFeature("spkcache", f32, {1, spkcacheLen_, dims}),
                multiArrayFeature("fifo", f32, {1, fifoLen_, dims})});
        // Sized for full cache, FIFO and chunk rows: with defaults, 188 + 40 + 14 = 242 rows of 4
        // slots.
        output("speaker_preds" + suffix_, f32, {1, spkcacheLen_ + fifoLen_ + chunkFrames(), slots});
        output("chunk_pre_encoder_embs" + suffix_, f32, {1, chunkFrames(), dims});
        if (unusableLengths_) {
            output("chunk_pre_encoder_lengths_out", f32, {1});
            output("chunk_pre_encoder_lengths", i32, {1});
        } else {
            output("chunk_pre_encoder_lengths" + suffix_, i32, {1});
        }
        // Metadata is copied only for keys given as "meta.<key>", so a key dropped from the
        // options' geometry map is absent from the model description.
        for (const char* key : {"chunk_len", "chunk_left_context", "chunk_right_context", "fifo_len", "spkcache_len"}) {
            if (parameters.values().contains(std::string("meta.") + key)) {
                description_.metadata[key] = parameters.text(std::string("meta.") + key);
            }
        }
    }

    void predict(const MLFeatureProvider& in, MLState*, MLPredictionOutputs& out) const override {
        // Counting first means a scripted failure throws before any output is written, and the
        // failing call still counts.
        called();
        const auto validMel = static_cast<std::int64_t>(input(in, "chunk_lengths").value(0));
        const auto cacheRows = static_cast<std::int64_t>(input(in, "spkcache_lengths").value(0));
        const auto fifoRows = static_cast<std::int64_t>(input(in, "fifo_lengths").value(0));
        const auto chunk = input(in, "chunk").storage<float>();
        // Rounds up, so a short last model frame is still counted. For example, validMel 100 gives
        // 13 frames, the last covering mel frames 96 to 99.
        const std::int64_t frames = (validMel + factor - 1) / factor;

        // Cache rows come first, then FIFO rows, then chunk rows. This order decides which speaker
        // takes slot 0.
        std::vector<std::optional<int>> speakers;  // cache, FIFO, then chunk rows
        const auto memoryRows = [&](const std::string& name, std::int64_t rows) {
            const auto values = input(in, name).storage<float>();
            for (std::int64_t row = 0; row < rows; ++row) speakers.push_back(embeddingSpeaker(&values[row * dims]));
        };
        memoryRows("spkcache", cacheRows);
        memoryRows("fifo", fifoRows);
        std::vector<std::optional<int>> chunkSpeakers;
        for (std::int64_t frame = 0; frame < frames; ++frame) {
            chunkSpeakers.push_back(modelFrameSpeaker(chunk.data(), frame, validMel));
        }
        speakers.insert(speakers.end(), chunkSpeakers.begin(), chunkSpeakers.end());

        if (auto* embs = array(out, "chunk_pre_encoder_embs" + suffix_, {1, chunkFrames(), dims})) {
            // Every value is zeroed first, so silent frames and the unused rows past `frames` read
            // as zero vectors.
            for (std::int64_t i = 0; i < embs->count(); ++i) embs->setValue(i, 0.0);
            for (std::int64_t frame = 0; frame < frames; ++frame) {
                if (chunkSpeakers[static_cast<std::size_t>(frame)]) {
                    embs->setValue(frame * dims + *chunkSpeakers[static_cast<std::size_t>(frame)], 1.0);
                }
            }
        }
        if (auto* preds = array(out, "speaker_preds" + suffix_, {1, spkcacheLen_ + fifoLen_ + chunkFrames(), slots})) {
            auto values = preds->storage<float>();
            std::fill(values.begin(), values.end(), 0.0F);
            std::vector<int> order;
            // The bound on row × slots keeps the write inside the declared array when the valid
            // rows outnumber its rows.
            for (std::size_t row = 0; row < speakers.size() && row * slots < values.size(); ++row) {
                if (!speakers[row]) continue;
                auto slot = std::find(order.begin(), order.end(), *speakers[row]);
                // A speaker gets the next free slot on first appearance. Once four are taken, a
                // new speaker's rows stay all zero.
                if (slot == order.end() && order.size() < slots) slot = order.insert(order.end(), *speakers[row]);
                if (slot != order.end()) values[row * slots + static_cast<std::size_t>(slot - order.begin())] = 0.95F;
            }
        }
        // The override replaces the frame count only in the reported length. The embeddings and
        // predictions still cover `frames`.
        const std::int64_t reported = chunkLengthOverride_.value_or(frames);
        if (unusableLengths_) {
            // The float32 companion holds -7, so only the int32 output carries a length a reader
            // can use.
            array(out, "chunk_pre_encoder_lengths_out", {1})->setValue(0, -7.0);
            if (auto* length = array(out, "chunk_pre_encoder_lengths", {1})) length->setValue(0, static_cast<double>(reported));
        } else if (auto* length = array(out, "chunk_pre_encoder_lengths" + suffix_, {1})) {
            length->setValue(0, static_cast<double>(reported));
        }
    }

private:
    // Rounds down, unlike `frames` in predict, so it sizes the declared outputs from the full
    // chunk width.
    std::int64_t chunkFrames() const { return chunkMelFrames_ / factor; }

    // Majority rule: a model frame of 8 valid mel frames needs 4 votes for one speaker, so 4 votes
    // gives that speaker and 3 gives none. A short last frame covering mel frames 96 to 99 needs
    // only 2.
    static std::optional<int> modelFrameSpeaker(const float* chunk, std::int64_t frame, std::int64_t validMel) {
        std::array<int, SyntheticConversation::maxSpeakers> votes{};
        const std::int64_t first = frame * factor;
        const std::int64_t last = std::min(first + factor, validMel);
        for (std::int64_t mel = first; mel < last; ++mel) {
            if (const auto speaker = sortformerFrameSpeaker(chunk + mel * melBands)) ++votes[static_cast<std::size_t>(*speaker)];
        }
        const auto best = std::max_element(votes.begin(), votes.end());
        if (*best == 0 || 2 * *best < last - first) return std::nullopt;
        return static_cast<int>(best - votes.begin());
    }

    std::int64_t chunkMelFrames_;
    std::int64_t fifoLen_;
    std::int64_t spkcacheLen_;
    std::string suffix_;
    bool unusableLengths_;
    std::optional<std::int64_t> chunkLengthOverride_;
};

// Every carrier above silence and within a factor of 400 in power of the loudest.
std::vector<int> soundingSpeakers(const float* melFrame) {
    const auto& bands = carrierBands();
    // Starting at the floor keeps carriers below silence from setting the reference level.
    float loudest = speechFloor;
    for (const auto band : bands) loudest = std::max(loudest, melFrame[band]);
    std::vector<int> sounding;
    for (int speaker = 0; speaker < SyntheticConversation::maxSpeakers; ++speaker) {
        const float level = melFrame[bands[static_cast<std::size_t>(speaker)]];
        // Overlapping speakers can all sound here, unlike in sortformerFrameSpeaker, which keeps
        // only the loudest.
        if (level >= speechFloor && level >= loudest - 6.0F) sounding.push_back(speaker);
    }
    return sounding;
}

// One window is 3072 mel frames, that is 384 model frames of 8.
class OfflineSortformerModel : public ScriptedModel {
public:
    static constexpr std::int64_t windowMel = 3072;
    static constexpr std::int64_t windowFrames = 384;

    // predsType and predsFrames change only the declared output; predict always computes at most
    // 384 frames.
    explicit OfflineSortformerModel(const ScriptedParameters& parameters)
        : predsName_(parameters.text("predsName", "speaker_preds")),
          predsType_(parameters.text("predsType", "float32") == "int32" ? MLMultiArrayDataType::int32
                                                                      : MLMultiArrayDataType::float32),
          predsFrames_(parameters.integer("predsFrames", windowFrames)),
          countingCalls_(parameters.text("countingCalls") == "1") {
        description_.inputDescriptionsByName.emplace(
            "mel", multiArrayFeature("mel", MLMultiArrayDataType::float32, {1, melBands, windowMel}));
        description_.inputDescriptionsByName.emplace(
            "mel_length", multiArrayFeature("mel_length", MLMultiArrayDataType::int32, {1}));
        description_.outputDescriptionsByName.emplace(
            predsName_, multiArrayFeature(predsName_, predsType_, {1, predsFrames_, slots}));
    }

    void predict(const MLFeatureProvider& in, MLState*, MLPredictionOutputs& out) const override {
        const auto mel = input(in, "mel").storage<float>();
        const auto valid = static_cast<std::int64_t>(input(in, "mel_length").value(0));
        std::vector<float> frame(melBands);
        const auto column = [&](std::int64_t t) {
            for (std::int64_t f = 0; f < melBands; ++f) frame[static_cast<std::size_t>(f)] = mel[f * windowMel + t];
            return frame.data();
        };
        {
            std::lock_guard lock(offlineCalls().mutex);
            offlineCalls().calls.push_back({valid, std::vector<float>(column(0), column(0) + melBands)});
        }
        // Call numbers start at 1 and count every call on this instance.
        const std::int64_t call = ++calls_;
        std::vector<int> order;  // speakers by first appearance
        std::vector<float> preds(static_cast<std::size_t>(windowFrames * slots), 0.0F);
        if (countingCalls_) {
            auto& result = out.array(predsName_, {1, predsFrames_, slots});
            // Covers the valid model frames, rounded up: valid 20 gives frames 0 to 2. On the
            // third call each of them gets 0.3 in slot 0.
            for (std::int64_t i = 0; i * factor < valid && i < predsFrames_; ++i) {
                result.setValue(i * slots, 0.1 * static_cast<double>(call));
            }
            return;
        }
        // Offline frames can mark several speakers at once, because each sounding carrier gets its
        // own vote.
        for (std::int64_t i = 0; i * factor < valid && i < windowFrames; ++i) {
            std::array<int, SyntheticConversation::maxSpeakers> votes{};
            const std::int64_t last = std::min((i + 1) * factor, valid);
            for (std::int64_t t = i * factor; t < last; ++t) {
                const float* values = column(t);
                for (const int speaker : soundingSpeakers(values)) ++votes[static_cast<std::size_t>(speaker)];
            }
            for (int speaker = 0; speaker < SyntheticConversation::maxSpeakers; ++speaker) {
                // A speaker is marked when it sounds in at least half the frame's valid mel
                // frames, for example 4 of 8.
                if (2 * votes[static_cast<std::size_t>(speaker)] < last - i * factor) continue;
                auto slot = std::find(order.begin(), order.end(), speaker);
                if (slot == order.end() && order.size() < slots) slot = order.insert(order.end(), speaker);
                if (slot != order.end()) preds[static_cast<std::size_t>(i * slots + (slot - order.begin()))] = 0.95F;
            }
        }
        // An empty window keeps the identity order, because its first column holds no valid frame.
        const std::vector<int> permutation = valid > 0 ? offlineSortformerPermutation(column(0)) : std::vector<int>{0, 1, 2, 3};
        auto& result = out.array(predsName_, {1, predsFrames_, slots});
        for (std::int64_t i = 0; i < std::min(predsFrames_, windowFrames); ++i) {
            for (std::int64_t k = 0; k < slots; ++k) {
                // Slot k is written to output column permutation[k]. With {0, 1, 3, 2}, the third
                // speaker's value lands in column 3.
                result.setValue(i * slots + permutation[static_cast<std::size_t>(k)], preds[static_cast<std::size_t>(i * slots + k)]);
            }
        }
    }

private:
    std::string predsName_;
    MLMultiArrayDataType predsType_;
    std::int64_t predsFrames_;
    bool countingCalls_;
    mutable std::atomic<std::int64_t> calls_{0};
};

}  // namespace

std::vector<OfflineSortformerCall> takeOfflineSortformerCalls() {
    std::lock_guard lock(offlineCalls().mutex);
    // Hands back every call recorded so far and leaves the list empty for the next take.
    return std::exchange(offlineCalls().calls, {});
}

std::vector<int> offlineSortformerPermutation(const float* firstMelFrame) {
    // Mixes each band's raw float bits into a 64-bit hash by xor then multiply, so identical first
    // frames always give the same permutation.
    std::uint64_t hash = 1469598103934665603ULL;
    for (std::int64_t f = 0; f < melBands; ++f) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &firstMelFrame[f], sizeof bits);
        hash = (hash ^ bits) * 1099511628211ULL;
    }
    std::vector<int> permutation{0, 1, 2, 3};
    // Steps the identity through hash % 24 lexicographic permutations, which reaches each of the
    // 24 orders of four slots. For example, one step gives {0, 1, 3, 2}.
    for (std::uint64_t step = hash % 24; step > 0; --step) std::next_permutation(permutation.begin(), permutation.end());
    return permutation;
}

// Exported so tests can predict the streaming model's labels with the same rule. On ties the lower
// speaker wins, and silence below the floor gives no speaker.
std::optional<int> sortformerFrameSpeaker(const float* melFrame) {
    const auto& bands = carrierBands();
    int best = 0;
    for (int speaker = 1; speaker < SyntheticConversation::maxSpeakers; ++speaker) {
        if (melFrame[bands[static_cast<std::size_t>(speaker)]] > melFrame[bands[static_cast<std::size_t>(best)]]) best = speaker;
    }
    if (melFrame[bands[static_cast<std::size_t>(best)]] < speechFloor) return std::nullopt;
    return best;
}

void registerSortformerScriptedModels() {
    static std::once_flag once;
    // call_once lets any number of test helpers call this without registering twice.
    std::call_once(once, [] {
        ScriptedModelRegistry::add("SortformerScriptedStreaming", [](const ScriptedParameters& parameters) {
            // The loader announces itself before it blocks, so waitForSortformerLoad returns only
            // once a load is really parked.
            if (parameters.text("gatedLoad") == "1") {
                std::unique_lock lock(gate().mutex);
                gate().waiting = true;
                gate().changed.notify_all();
                gate().changed.wait(lock, [] { return gate().released; });
                gate().waiting = false;
                gate().released = false;
            }
            return std::make_unique<SortformerStreamingModel>(parameters);
        });
        ScriptedModelRegistry::add("SortformerScriptedOffline", [](const ScriptedParameters& parameters) {
            return std::make_unique<OfflineSortformerModel>(parameters);
        });
    });
}

ScriptedFunction sortformerStreamingFunction(const SortformerScriptedOptions& options) {
    // The name lists are wrapped in commas to match the ",a," form that CountedScriptedModel
    // reads. failingModel names the role given at construction, so failAtCall counts this model's
    // predict calls.
    std::map<std::string, std::string> values{
        {"chunkMelFrames", std::to_string(options.chunkMelFrames)},
        {"fifoLen", std::to_string(options.fifoLen)},
        {"spkcacheLen", std::to_string(options.spkcacheLen)},
        {"plainNames", options.plainNames ? "1" : "0"},
        {"unusableLengths", options.unusableLengths ? "1" : "0"},
        {"float16", options.float16Embeddings ? ",chunk_pre_encoder_embs_out," : ""},
        {"omit", options.omit.empty() ? "" : "," + options.omit + ","},
        {"gatedLoad", options.gatedLoad ? "1" : "0"},
        {"log", options.log},
        {"failingModel", "sortformer"},
        {"failAtCall", std::to_string(options.failAtCall)},
    };
    // Set only when present, so the model sees the key missing and reports real frame counts.
    if (options.chunkLengthOverride) values["chunkLengthOverride"] = std::to_string(*options.chunkLengthOverride);
    // Each geometry entry becomes a "meta." parameter. The constructor copies it into metadata
    // only for its five known keys.
    for (const auto& [key, value] : options.geometry) values["meta." + key] = value;
    return {"SortformerScriptedStreaming", ScriptedParameters(values)};
}

ScriptedFunction offlineSortformerFunction(const OfflineSortformerScriptedOptions& options) {
    return {"SortformerScriptedOffline",
            {{"predsName", options.predsName},
             {"predsType", options.predsType},
             {"predsFrames", std::to_string(options.predsFrames)},
             {"countingCalls", options.countingCalls ? "1" : "0"}}};
}

std::filesystem::path writeSortformerBundle(const std::filesystem::path& folder,
                                            const SortformerScriptedOptions& options, const std::string& name) {
    // Registers first so the function name inside the bundle resolves when the bundle is loaded.
    registerSortformerScriptedModels();
    const auto bundle = folder / (name + ".mlmodelc");
    writeScriptedBundle(bundle, sortformerStreamingFunction(options));
    return bundle;
}

// Has no timeout; it blocks until some gated load reaches the gate.
void waitForSortformerLoad() {
    std::unique_lock lock(gate().mutex);
    gate().changed.wait(lock, [] { return gate().waiting; });
}

void releaseSortformerLoad() {
    std::lock_guard lock(gate().mutex);
    // The waiting loader clears the flag again when it wakes, so the next gated load blocks anew.
    gate().released = true;
    gate().changed.notify_all();
}

}  // namespace testsupport
