/*
 * Builds scripted encoder and decode models for a streaming transcriber, writes them with metadata
 * and a tokenizer into a model folder, and records what the encoder receives so tests can check
 * it. Each encoder call turns its mel window into per-frame channels: a global frame index, the
 * prompt id and a loud flag. It also returns each cache input plus one and logs the call under the
 * folder's log name. Decode models read those channels back and key a FramePlayer, shared per
 * folder, by (loud flag, frame index), then emit the scripted token for the current emission count
 * as logits or a token id. A process-wide Shared record, guarded by one mutex and condition
 * variable, holds the call logs, latches that make one encoder call wait for a decode step, and
 * load holds that block an encoder load until the test releases it; every wait gives up after ten
 * seconds.
 */
#include "tests/support/NemotronMultilingualScriptedModels.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

using namespace platform::ml;

namespace testsupport {

namespace {

// Sizes used by both the declared features and the metadata: 128 mel bands, and decoder state of
// layers × 1 × hidden = 2 × 1 × 640 values.
constexpr std::int64_t bands = 128;
constexpr std::int64_t hidden = 640;
constexpr std::int64_t layers = 2;
// Mean log-mel of a column above this is speech; silence sits near -16.6.
constexpr double loudMean = -8.0;

// Per-log handshake between the encoder call numbered latchCall and a decode step: the encoder
// sets waiting, either side may set released, and releasedByDecode is set only when a decode step
// let the encoder go.
struct Latch {
    bool waiting = false;
    bool released = false;
    bool releasedByDecode = false;
};

// held is set once an encoder load blocks; released is set by the test through
// releaseHeldMultilingualLoad.
struct LoadHold {
    bool held = false;
    bool released = false;
};

// All cross-model test state, keyed by the folder's log name; every field is touched only under
// mutex, and changed is notified after each flag change so that each waiter rechecks its
// predicate.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, std::vector<MultilingualEncoderCall>> calls;
    std::map<std::string, Latch> latches;
    std::map<std::string, LoadHold> loadHolds;
};

// Function-local static, so one instance lives for the whole process and entries under a log name
// accumulate across folders that reuse that name.
Shared& shared() {
    static Shared instance;
    return instance;
}

// A decode step lets the waiting encoder go: it waits for the encoder to
// reach its latch first, so a decode that never overlaps the encoder's call
// ends both waits by their time-out.
void releaseLatch(const std::string& log) {
    std::unique_lock lock(shared().mutex);
    auto& latch = shared().latches[log];
    // Only the first decode step that finds the encoder waiting does the handshake; once the latch
    // is released, later steps return at once.
    if (latch.released) return;
    shared().changed.wait_for(lock, std::chrono::seconds(10), [&] { return latch.waiting; });
    // On time-out released stays false, so the next decode step waits for the encoder again.
    if (!latch.waiting) return;
    latch.released = true;
    latch.releasedByDecode = true;
    shared().changed.notify_all();
}

// An encoder load of a folder written with `holdLoad` waits here for the test.
void holdLoad(const std::string& log) {
    std::unique_lock lock(shared().mutex);
    auto& hold = shared().loadHolds[log];
    hold.held = true;
    shared().changed.notify_all();
    // A load that is never released goes on after ten seconds; held stays true either way.
    shared().changed.wait_for(lock, std::chrono::seconds(10), [&] { return hold.released; });
}

// Runs inside the encoder call numbered latchCall: it marks the latch as waiting, wakes any decode
// step blocked in releaseLatch, then waits up to ten seconds.
void waitForDecode(const std::string& log) {
    std::unique_lock lock(shared().mutex);
    auto& latch = shared().latches[log];
    latch.waiting = true;
    shared().changed.notify_all();
    shared().changed.wait_for(lock, std::chrono::seconds(10), [&] { return latch.released; });
    // Set even after a time-out, so later decode steps skip the handshake; releasedByDecode then
    // stays false, which multilingualLatchReleasedByDecode reports.
    latch.released = true;
}

// The script of one folder, shared by its models. A frame's k-th token is
// played to the k-th step at it, steps counted by emissions (h_in) from the
// count the frame was entered with. The batched joint only peeks; a drain
// step that follows a peek one emission earlier entered its frame there.
class FramePlayer {
public:
    // The script is parsed once here; per-frame play state starts empty and fills on first use.
    FramePlayer(const std::string& text, std::int64_t blank) : blank_(blank) {
        for (auto& [key, tokens] : parse(text)) script_[key] = std::move(tokens);
    }

    // Used by the batched joint: it answers without fixing the frame's entry, noting only the
    // emission count it looked at, so that a later play can tell the frame was entered there.
    std::int64_t peek(std::pair<std::int64_t, std::int64_t> key, std::int64_t committed) {
        const auto found = script_.find(key);
        // Frames absent from the script answer blank and leave no state behind.
        if (found == script_.end()) return blank_;
        std::lock_guard lock(mutex_);
        auto& state = states_[key];
        state.peeked.insert(committed);
        // Before any entry, or below it, a peek answers the frame's first token.
        const std::int64_t step = state.entry && committed >= *state.entry ? committed - *state.entry : 0;
        return at(found->second, step);
    }

    // Fixes the entry count on first use and returns the token at committed minus entry. Example:
    // script "1:5=3,4" played for key (1, 5) at counts 7, 8, 9 gives entry 7 and then tokens 3, 4,
    // blank.
    std::int64_t play(std::pair<std::int64_t, std::int64_t> key, std::int64_t committed) {
        const auto found = script_.find(key);
        if (found == script_.end()) return blank_;
        std::lock_guard lock(mutex_);
        auto& state = states_[key];
        // A retry, or a stream started afresh, enters the frame again.
        if (!state.entry || committed < *state.entry) {
            // A peek one emission earlier counts as the entry. Example: a peek at count 4 answers
            // token[0]; after that emission, play at count 5 sets entry 4 and returns token[1]
            // instead of repeating token[0].
            state.entry = state.peeked.contains(committed - 1) ? committed - 1 : committed;
        }
        return at(found->second, committed - *state.entry);
    }

private:
    struct State {
        std::optional<std::int64_t> entry;
        std::set<std::int64_t> peeked;
    };

    // Entries are separated by ';' and each has the form "loud:frame=t1,t2,..." with decimal
    // integers; empty text gives an empty script, a repeated key appends to its token list, and a
    // malformed number makes std::stoll throw.
    static FrameScript parse(const std::string& text) {
        FrameScript script;
        std::stringstream entries(text);
        for (std::string entry; std::getline(entries, entry, ';');) {
            const auto colon = entry.find(':');
            const auto equals = entry.find('=');
            // The key's first part is the loud flag and its second the global frame index, in the
            // same order DecodeModel builds its keys from channels 2 and 0.
            auto& tokens = script[{std::stoll(entry.substr(0, colon)), std::stoll(entry.substr(colon + 1, equals))}];
            std::stringstream list(entry.substr(equals + 1));
            for (std::string token; std::getline(list, token, ',');) tokens.push_back(std::stoll(token));
        }
        return script;
    }
    // Steps past the end of the list, or negative ones, yield blank, so a frame emits its scripted
    // tokens once and blank after that.
    std::int64_t at(const std::vector<std::int64_t>& tokens, std::int64_t step) const {
        return step >= 0 && step < static_cast<std::int64_t>(tokens.size()) ? tokens[static_cast<std::size_t>(step)]
                                                                            : blank_;
    }

    std::int64_t blank_;
    FrameScript script_;
    // Keyed like script_; entry is the emission count at which the frame was entered, and peeked
    // holds the counts the batched joint looked at.
    std::map<std::pair<std::int64_t, std::int64_t>, State> states_;
    // Guards states_; script_ is not written after construction.
    std::mutex mutex_;
};

// Gives every decode model of one folder (same log and same script) one player, so a frame's
// progress carries across its decode models.
std::shared_ptr<FramePlayer> sharedPlayer(const std::string& log, const std::string& script, std::int64_t blank) {
    // Without a log name, each model gets a private player.
    if (log.empty()) return std::make_shared<FramePlayer>(script, blank);
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, std::shared_ptr<FramePlayer>> players;
    std::lock_guard lock(mutex);
    // The blank of the first model to ask is kept, and the map holds every player for the life of
    // the process.
    auto& player = players[{log, script}];
    if (!player) player = std::make_shared<FramePlayer>(script, blank);
    return player;
}

// Parses a comma-separated extent list such as "1,2,3"; empty text gives an empty shape.
MLShape parseShape(const std::string& text) {
    MLShape shape;
    std::stringstream list(text);
    for (std::string extent; std::getline(list, extent, ',');) shape.push_back(std::stoll(extent));
    return shape;
}

// Inverse of parseShape: {1, 2, 3} becomes "1,2,3".
std::string shapeList(const MLShape& shape) {
    std::string text;
    for (const auto extent : shape) text += (text.empty() ? "" : ",") + std::to_string(extent);
    return text;
}

// Stands for a model's computing time: the core stays busy, as it would.
void spin(std::int64_t microseconds) {
    // Zero or negative durations return at once.
    if (microseconds <= 0) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    while (std::chrono::steady_clock::now() < until) {
    }
}

// Shape of h_in, c_in, h_out and c_out: {2, 1, 640}.
MLFeatureDescription stateFeature(const std::string& name) {
    return multiArrayFeature(name, MLMultiArrayDataType::float32, {layers, 1, hidden});
}

// Scripted streaming encoder: each call consumes one mel window and writes, for each encoder
// frame, three channels that the decode models read back.
class Encoder : public CountedScriptedModel {
public:
    // The defaults form one consistent window: 121 mel columns = 9 carried from the previous chunk
    // + 112 new ones, giving 112 / 8 = 14 encoder frames. projectionFrames falls back to the frame
    // count when it is not positive.
    explicit Encoder(const ScriptedParameters& p)
        : CountedScriptedModel(p, "encoder"),
          total_(p.integer("totalMelFrames", 121)),
          carried_(p.integer("preEncodeCache", 9)),
          frames_(p.integer("chunkMelFrames", 112) / 8),
          width_(p.integer("encodedWidth", 8)),
          projection_(p.integer("projection", 0) == 1),
          projectionFrames_(p.integer("projectionFrames", 0) > 0 ? p.integer("projectionFrames", 0) : frames_),
          projectionWidth_(p.integer("projectionWidth", hidden)),
          stateful_(p.integer("stateful", 0) == 1),
          cacheChannelShape_(parseShape(p.text("cacheChannelShape"))),
          cacheTimeShape_(parseShape(p.text("cacheTimeShape"))),
          busy_(p.integer("encoderBusy", 0)),
          recording_(p.integer("record", 1) == 1),
          latchCall_(p.integer("latchCall", 0)),
          log_(p.text("log")) {
        // Blocks construction, and with it the model load, until the test releases it or ten
        // seconds pass.
        if (p.integer("holdLoad", 0) == 1) holdLoad(log_);
        inputs({multiArrayFeature("mel", MLMultiArrayDataType::float32, {1, bands, total_}),
                multiArrayFeature("mel_length", MLMultiArrayDataType::int32, {1}),
                multiArrayFeature("cache_len", MLMultiArrayDataType::int32, {1}),
                multiArrayFeature("prompt_id", MLMultiArrayDataType::int32, {1})});
        // Stateful models keep a chunk counter in the "chunks" state instead of taking and
        // returning cache tensors.
        if (stateful_) {
            description_.stateDescriptionsByName.emplace(
                "chunks", multiArrayFeature("chunks", MLMultiArrayDataType::float32, {1}));
        } else {
            inputs({multiArrayFeature("cache_channel", MLMultiArrayDataType::float32, cacheChannelShape_),
                    multiArrayFeature("cache_time", MLMultiArrayDataType::float32, cacheTimeShape_)});
            output("cache_channel_out", MLMultiArrayDataType::float32, cacheChannelShape_);
            output("cache_time_out", MLMultiArrayDataType::float32, cacheTimeShape_);
        }
        output("encoded", MLMultiArrayDataType::float32, {1, width_, frames_});
        if (projection_) {
            output("encoder_proj", MLMultiArrayDataType::float32, {1, projectionFrames_, projectionWidth_});
        }
        output("cache_len_out", MLMultiArrayDataType::int32, {1});
    }

    void predict(const MLFeatureProvider& inputs, MLState* state, MLPredictionOutputs& outputs) const override {
        // encoderCalls_ counts from 1, so latchCall 0 never waits; only the call with exactly that
        // number waits for a decode step.
        if (++encoderCalls_ == latchCall_) waitForDecode(log_);
        called();
        spin(busy_);
        const MLMultiArray& mel = input(inputs, "mel");
        MultilingualEncoderCall record;
        // Inputs are read as doubles and cast; only element 0 of each cache tensor is recorded.
        record.cacheLen = static_cast<std::int64_t>(input(inputs, "cache_len").value(0));
        record.promptId = static_cast<std::int64_t>(input(inputs, "prompt_id").value(0));
        record.thread = std::this_thread::get_id();
        if (!stateful_) {
            record.cacheChannel = input(inputs, "cache_channel").value(0);
            record.cacheTime = input(inputs, "cache_time").value(0);
        }
        // Sums each column over all bands through the array's own strides, so the sums do not
        // depend on its memory layout.
        const auto values = mel.storage<float>();
        for (std::int64_t column = 0; column < total_; ++column) {
            double sum = 0;
            for (std::int64_t band = 0; band < bands; ++band) {
                sum += values[static_cast<std::size_t>(band * mel.strides()[1] + column * mel.strides()[2])];
            }
            record.columnSums.push_back(sum);
        }
        // Chunks already encoded: cache_len minus one for stateless models. Example: cache_len 3
        // with 14 frames puts frame t at global index 2 × 14 + t = 28 + t.
        std::int64_t chunksBefore = record.cacheLen - 1;
        // Stateful models count calls in the state instead and store the incremented value for the
        // next call.
        if (stateful_) {
            MLMultiArray& chunks = state->buffer("chunks");
            chunksBefore = static_cast<std::int64_t>(chunks.value(0));
            chunks.setValue(0, static_cast<double>(chunksBefore + 1));
        }
        MLMultiArray* encoded = array(outputs, "encoded", {1, width_, frames_});
        MLMultiArray* projected =
            projection_ ? array(outputs, "encoder_proj", {1, projectionFrames_, projectionWidth_}) : nullptr;
        // Encoder frame t covers the 8 new mel columns after the carried ones, clipped at the
        // window end; with the defaults, frame 0 reads columns 9 to 16 and frame 13 reads columns
        // 113 to 120.
        for (std::int64_t t = 0; t < frames_; ++t) {
            double loudest = -1e9;
            for (std::int64_t c = carried_ + 8 * t; c < carried_ + 8 * t + 8 && c < total_; ++c) {
                loudest = std::max(loudest, record.columnSums[static_cast<std::size_t>(c)] / bands);
            }
            // Channel 0 is the frame's global index, 1 the prompt id, and 2 is 1.0 when the
            // loudest column's band mean exceeds loudMean; a frame with no columns keeps loudest
            // at -1e9 and reads as silence.
            const double channels[3] = {static_cast<double>(chunksBefore * frames_ + t),
                                        static_cast<double>(record.promptId), loudest > loudMean ? 1.0 : 0.0};
            for (std::int64_t k = 0; k < 3; ++k) {
                // encoded takes channels only below width_, so an encodedWidth below 3 drops the
                // later channels there.
                if (encoded && k < width_) encoded->setValueAt({0, k, t}, channels[k]);
                if (projected && t < projectionFrames_) projected->setValueAt({0, t, k}, channels[k]);
            }
        }
        if (!stateful_) {
            // Element 0 of each cache input is returned plus one, so a test can see that each call
            // was fed the previous call's cache output.
            if (MLMultiArray* channel = array(outputs, "cache_channel_out", cacheChannelShape_)) {
                channel->setValue(0, record.cacheChannel + 1);
            }
            if (MLMultiArray* time = array(outputs, "cache_time_out", cacheTimeShape_)) {
                time->setValue(0, record.cacheTime + 1);
            }
        }
        if (MLMultiArray* length = array(outputs, "cache_len_out", {1})) {
            length->setValue(0, static_cast<double>(record.cacheLen + 1));
        }
        // A call is logged only when it has a log name and recording is on, and the record is
        // added after the outputs are written.
        if (recording_ && !log_.empty()) {
            std::lock_guard lock(shared().mutex);
            shared().calls[log_].push_back(std::move(record));
        }
    }

private:
    std::int64_t total_;
    std::int64_t carried_;
    std::int64_t frames_;
    std::int64_t width_;
    bool projection_;
    std::int64_t projectionFrames_;
    std::int64_t projectionWidth_;
    bool stateful_;
    MLShape cacheChannelShape_;
    MLShape cacheTimeShape_;
    std::int64_t busy_;
    bool recording_;
    std::int64_t latchCall_;
    std::string log_;
    // Mutable atomic, so the const predict can count calls from any thread.
    mutable std::atomic<std::int64_t> encoderCalls_{0};
};

// h_out = h_in + 1 and c_out = c_in + token at element 0; the rest copied.
void advanceState(const MLFeatureProvider& inputs, MLMultiArray* h, MLMultiArray* c) {
    // Either output may be null and is then skipped; h element 0 thus counts steps, which the
    // decode models read as the emission count, and c element 0 sums the tokens fed in.
    const MLMultiArray& hIn = input(inputs, "h_in");
    const MLMultiArray& cIn = input(inputs, "c_in");
    const double token = input(inputs, "token").value(0);
    for (std::int64_t i = 0; i < layers * hidden; ++i) {
        if (h) h->setValue(i, hIn.value(i) + (i == 0 ? 1.0 : 0.0));
        if (c) c->setValue(i, cIn.value(i) + (i == 0 ? token : 0.0));
    }
}

// Rank 3 gives {1, rows, classes}; any other rank gives {1, rows, 1, classes}.
MLShape logitShape(std::int64_t rows, std::int64_t rank, std::int64_t classes) {
    return rank == 3 ? MLShape{1, rows, classes} : MLShape{1, rows, 1, classes};
}

// One decode model of the kind named in "kind": b3, b2, b1, decoder or joint.
class DecodeModel : public CountedScriptedModel {
public:
    // Kind "batched" takes k rows of encoder_proj at once, and every other kind works on one
    // frame. classes_ is blank + 1, so the blank is the last class.
    explicit DecodeModel(const ScriptedParameters& p)
        : CountedScriptedModel(p, p.text("kind")),
          kind_(p.text("kind")),
          log_(p.text("log")),
          latched_(p.integer("latchCall", 0) > 0),
          rows_(kind_ == "batched" ? p.integer("k", 8) : 1),
          classes_(p.integer("blank", multilingualBlank) + 1),
          busy_(p.integer("decodeBusy", 0)),
          logitShape_(kind_ == "batched" ? logitShape(p.integer("rows", 0) > 0 ? p.integer("rows", 0) : rows_,
                                                      p.integer("rank", 4), classes_)
                                         : logitShape(1, 4, classes_)),
          player_(sharedPlayer(log_, p.text("script"), classes_ - 1)) {
        // Width of the "encoder" input read by b1, b2 and joint.
        const std::int64_t width = p.integer("encodedWidth", 8);
        if (kind_ == "batched") {
            inputs({multiArrayFeature("encoder_proj", MLMultiArrayDataType::float32, {1, rows_, hidden}),
                    multiArrayFeature("decoder", MLMultiArrayDataType::float32, {1, hidden, 1})});
            output("logits", MLMultiArrayDataType::float32, logitShape_);
            return;
        }
        // Every kind except joint, and batched handled above, carries the token and the h/c state.
        if (kind_ != "joint") {
            inputs({multiArrayFeature("token", MLMultiArrayDataType::int32, {1, 1}),
                    multiArrayFeature("token_length", MLMultiArrayDataType::int32, {1}), stateFeature("h_in"),
                    stateFeature("c_in")});
            output("h_out", MLMultiArrayDataType::float32, {layers, 1, hidden});
            output("c_out", MLMultiArrayDataType::float32, {layers, 1, hidden});
        }
        // Frame input: b3 reads one encoder_proj row, b1, b2 and joint read one "encoder" column,
        // and decoder reads none.
        if (kind_ == "b3") {
            inputs({multiArrayFeature("encoder_proj", MLMultiArrayDataType::float32, {1, 1, hidden})});
        } else if (kind_ != "decoder") {
            inputs({multiArrayFeature("encoder", MLMultiArrayDataType::float32, {1, width, 1})});
        }
        if (kind_ == "joint") inputs({multiArrayFeature("decoder", MLMultiArrayDataType::float32, {1, hidden, 1})});
        // Outputs: b2 gives an argmax token id, decoder a decoder vector, and b3, b1 and joint
        // give logits.
        if (kind_ == "b2") output("token_id", MLMultiArrayDataType::int32, {1});
        if (kind_ == "decoder") output("decoder_out", MLMultiArrayDataType::float32, {1, hidden, 1});
        if (kind_ == "b3" || kind_ == "b1" || kind_ == "joint") {
            output("logits", MLMultiArrayDataType::float32, logitShape_);
        }
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        // In a latched folder, every step tries to release the encoder's latch before doing its
        // own work.
        if (latched_) releaseLatch(log_);
        called();
        // The decoder emits no token; it passes the token and the emission count to the joint
        // through decoder_out.
        if (kind_ == "decoder") {
            if (MLMultiArray* out = array(outputs, "decoder_out", {1, hidden, 1})) {
                // Element 0 carries the input token and element 1 the emission count h_in[0],
                // which joint and batched read back as committed.
                out->setValue(0, input(inputs, "token").value(0));
                out->setValue(1, input(inputs, "h_in").value(0));
            }
            advanceState(inputs, array(outputs, "h_out", {layers, 1, hidden}), array(outputs, "c_out", {layers, 1, hidden}));
            return;
        }
        spin(busy_);
        const MLMultiArray& frame = input(inputs, kind_ == "b3" || kind_ == "batched" ? "encoder_proj" : "encoder");
        // The emission count comes from decoder_out element 1 for the kinds fed by a separate
        // decoder, and from h_in element 0 otherwise.
        const double committed =
            kind_ == "joint" || kind_ == "batched" ? input(inputs, "decoder").value(1) : input(inputs, "h_in").value(0);
        MLMultiArray* logits = kind_ == "b2" ? nullptr : array(outputs, "logits", logitShape_);
        // One logits row per frame row: one row for the single-frame kinds, and the declared rows
        // for batched.
        for (std::int64_t row = 0; row < logitShape_[1]; ++row) {
            const auto at = [&](std::int64_t k) {
                return kind_ == "b3" || kind_ == "batched" ? frame.valueAt({0, row, k}) : frame.valueAt({0, k, 0});
            };
            // Key = (loud flag, global frame index) from channels 2 and 0, the same order the
            // script is written in.
            const std::pair key{static_cast<std::int64_t>(at(2)), static_cast<std::int64_t>(at(0))};
            const auto count = static_cast<std::int64_t>(committed);
            // Only batched peeks; every other kind plays and so fixes the frame's entry.
            const std::int64_t token = kind_ == "batched" ? player_->peek(key, count) : player_->play(key, count);
            // A script token at or above weakToken asks for the token weakToken lower, with a
            // low-confidence score.
            const bool weak = token >= weakToken;
            const std::int64_t chosen = weak ? token - weakToken : token;
            if (kind_ == "b2") {
                if (MLMultiArray* id = array(outputs, "token_id", {1})) id->setValue(0, static_cast<double>(chosen));
            } else if (logits) {
                for (std::int64_t i = 0; i < classes_; ++i) {
                    // Strong rows give 10 to the chosen class and 0 elsewhere; weak rows give 2.5
                    // against -1.75, a gap of 4.25 instead of 10. Rows are written one after
                    // another at row × classes + i.
                    logits->setValue(row * classes_ + i, i == chosen ? (weak ? 2.5 : 10.0) : (weak ? -1.75 : 0.0));
                }
            }
        }
        // Single-step kinds return the advanced state; joint and batched have no state outputs.
        if (kind_ != "joint" && kind_ != "batched") {
            advanceState(inputs, array(outputs, "h_out", {layers, 1, hidden}), array(outputs, "c_out", {layers, 1, hidden}));
        }
    }

private:
    std::string kind_;
    std::string log_;
    bool latched_;
    std::int64_t rows_;
    std::int64_t classes_;
    std::int64_t busy_;
    MLShape logitShape_;
    std::shared_ptr<FramePlayer> player_;
};

}  // namespace

// std::call_once keeps repeated folder writes, even from several threads, from registering the two
// names twice.
void registerMultilingualScriptedModels() {
    static std::once_flag once;
    std::call_once(once, [] {
        ScriptedModelRegistry::add("MultilingualScriptedEncoder",
                                   [](const ScriptedParameters& p) { return std::make_unique<Encoder>(p); });
        ScriptedModelRegistry::add("MultilingualScriptedDecode",
                                   [](const ScriptedParameters& p) { return std::make_unique<DecodeModel>(p); });
    });
}

// vocab_size and blank_idx both equal the blank, and chunk_ms allows 10 ms per mel frame, so 112
// frames give 1120; the prompt and language-tag values are the same for every folder.
std::string multilingualScriptedMetadata(const MultilingualModelOptions& options) {
    return nlohmann::json{{"sample_rate", 16000},
                          {"mel_features", bands},
                          {"chunk_mel_frames", options.chunkMelFrames},
                          {"chunk_ms", options.chunkMelFrames * 10},
                          {"pre_encode_cache", options.preEncodeCache},
                          {"total_mel_frames", options.totalMelFrames},
                          {"vocab_size", options.blank},
                          {"blank_idx", options.blank},
                          {"encoder_dim", options.encoderDim},
                          {"decoder_hidden", hidden},
                          {"decoder_layers", layers},
                          {"cache_channel_shape", options.cacheChannelShape},
                          {"cache_time_shape", options.cacheTimeShape},
                          {"num_prompts", 5},
                          {"default_prompt_id", 0},
                          {"prompt_dictionary", {{"auto", 0}, {"en", 1}, {"fr", 3}, {"de", 4}}},
                          {"lang_tag_token_ids", {40, 41, 42}}}
        .dump();
}

// Writes encoder.mlmodelc, one bundle for each listed asset, metadata.json and tokenizer.json,
// registering the two model types first so that the bundles can name them.
void writeMultilingualScriptedFolder(const std::filesystem::path& folder, const MultilingualModelOptions& options,
                                     const std::map<std::int64_t, std::string>& vocabulary) {
    registerMultilingualScriptedModels();
    std::filesystem::create_directories(folder);
    // Parameters given to every bundle; log and script tie the bundles of one folder to the same
    // Shared entries and FramePlayer.
    const std::map<std::string, std::string> common{{"omit", nameList(options.omit)},
                                                    {"float16", nameList(options.float16Outputs)},
                                                    {"log", options.log},
                                                    {"failingModel", options.failingModel},
                                                    {"failAtCall", std::to_string(options.failAtCall)},
                                                    {"encodedWidth", std::to_string(options.encodedWidth)},
                                                    {"latchCall", std::to_string(options.latchCall)},
                                                    {"script", scriptText(options.script)}};
    auto with = [&](std::map<std::string, std::string> more) {
        // std::map::insert keeps existing keys, so a bundle's own value wins over a common one
        // with the same name.
        more.insert(common.begin(), common.end());
        return ScriptedParameters(std::move(more));
    };
    writeScriptedBundle(folder / "encoder.mlmodelc",
                        {"MultilingualScriptedEncoder",
                         with({{"totalMelFrames", std::to_string(options.totalMelFrames)},
                               {"preEncodeCache", std::to_string(options.preEncodeCache)},
                               {"chunkMelFrames", std::to_string(options.chunkMelFrames)},
                               {"projection", options.projection ? "1" : "0"},
                               {"projectionFrames", std::to_string(options.projectionFrames)},
                               {"projectionWidth", std::to_string(options.projectionWidth)},
                               {"cacheChannelShape", shapeList(options.cacheChannelShape)},
                               {"cacheTimeShape", shapeList(options.cacheTimeShape)},
                               {"encoderBusy", std::to_string(options.encoderBusyMicroseconds)},
                               {"record", options.recordEncoderCalls ? "1" : "0"},
                               {"stateful", options.stateful ? "1" : "0"},
                               {"holdLoad", options.holdLoad ? "1" : "0"}})});
    // Maps asset file names to DecodeModel kinds; kinds.at throws std::out_of_range for an asset
    // not listed here.
    const std::map<std::string, std::string> kinds{{"decoder", "decoder"},
                                                   {"joint", "joint"},
                                                   {"decoder_joint", "b1"},
                                                   {"decoder_joint_argmax", "b2"},
                                                   {"decoder_joint_noencproj", "b3"},
                                                   {"joint_noencproj_batched", "batched"}};
    // Only the assets listed in options are written, so each test chooses which decode variants
    // the folder offers.
    for (const auto& asset : options.assets) {
        writeScriptedBundle(folder / (asset + ".mlmodelc"),
                            {"MultilingualScriptedDecode",
                             with({{"kind", kinds.at(asset)},
                                   {"k", std::to_string(options.batchedK)},
                                   {"rows", std::to_string(options.batchedRows)},
                                   {"rank", std::to_string(options.batchedRank)},
                                   {"blank", std::to_string(options.blank)},
                                   {"decodeBusy", std::to_string(options.decodeBusyMicroseconds)}})});
    }
    std::ofstream(folder / "metadata.json", std::ios::binary) << multilingualScriptedMetadata(options);
    nlohmann::json pieces = nlohmann::json::object();
    // The tokenizer is a flat JSON object from decimal id strings to pieces.
    for (const auto& [id, piece] : vocabulary) pieces[std::to_string(id)] = piece;
    std::ofstream(folder / "tokenizer.json", std::ios::binary) << pieces.dump();
}

// Returns a copy, so a test can inspect it while encoder calls keep appending.
std::vector<MultilingualEncoderCall> multilingualEncoderCalls(const std::string& log) {
    std::lock_guard lock(shared().mutex);
    return shared().calls[log];
}

// True once an encoder load under this log is blocked in holdLoad, and false after ten seconds
// without one.
bool waitForHeldMultilingualLoad(const std::string& log) {
    std::unique_lock lock(shared().mutex);
    return shared().changed.wait_for(lock, std::chrono::seconds(10), [&] { return shared().loadHolds[log].held; });
}

// A release that comes before the load arrives is kept, so that load does not block at all.
void releaseHeldMultilingualLoad(const std::string& log) {
    std::lock_guard lock(shared().mutex);
    shared().loadHolds[log].released = true;
    shared().changed.notify_all();
}

// True only when a decode step released the encoder's latch, not when the wait timed out.
bool multilingualLatchReleasedByDecode(const std::string& log) {
    std::lock_guard lock(shared().mutex);
    return shared().latches[log].releasedByDecode;
}

}  // namespace testsupport
