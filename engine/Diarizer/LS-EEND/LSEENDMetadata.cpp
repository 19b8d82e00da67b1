/*
 * Parses, checks and serializes the model's configuration. decode reads a JSON object, maps
 * snake-case keys to field names through Fields, reads each field as an integer or a float, and
 * then calls validate. validate bounds each field, then estimates the bytes of the state tensors
 * and of the front end's buffers with overflow-checked sums and products, and refuses more than 1
 * GiB for either. stateShapes supplies the tensor shapes to that estimate.
 */
#include "engine/Diarizer/LS-EEND/LSEENDMetadata.hpp"

#include "engine/Diarizer/LS-EEND/LSEENDError.hpp"

#include <nlohmann/json.hpp>

#include <bit>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <utility>
#include <vector>

namespace tessaro {
namespace {

using Json = nlohmann::json;

// This is the upper bound for each size field, int32's maximum, and it is checked before any
// product is formed from the fields.
constexpr std::int64_t largestSize = std::numeric_limits<std::int32_t>::max();
// This is 1 GiB, the cap applied separately to the state tensors and to the front end's buffers.
constexpr std::int64_t bufferBudget = std::int64_t{1} << 30;
constexpr std::int64_t floatBytes = 4;

std::string invalid(const std::string& field, const std::string& rule) {
    return "Invalid LS-EEND metadata: " + field + " " + rule;
}

// "chunk_size" -> "chunkSize": an underscore followed by a letter becomes
// that letter in upper case; keys without underscores pass unchanged.
std::string camelCase(const std::string& key) {
    std::string converted;
    for (std::size_t i = 0; i < key.size(); ++i) {
        // An underscore joins two parts only when a letter follows it: "enc_n_layers" gives
        // "encNLayers", while a leading or trailing underscore, or one before a digit, is kept.
        const bool joins = key[i] == '_' && i > 0 && i + 1 < key.size() &&
                           std::isalpha(static_cast<unsigned char>(key[i + 1])) != 0;
        if (joins) {
            converted += static_cast<char>(std::toupper(static_cast<unsigned char>(key[++i])));
        } else {
            converted += key[i];
        }
    }
    return converted;
}

class Fields {
public:
    explicit Fields(const Json& object) {
        // nlohmann::json objects iterate in sorted key order, so when both "chunkSize" and
        // "chunk_size" appear, the later "chunk_size" overwrites the other. The pointers refer
        // into the parsed object, which decode keeps alive while the fields are read.
        for (const auto& [key, value] : object.items()) values_[camelCase(key)] = &value;
    }

    std::int64_t integer(const std::string& name) const {
        const Json& value = find(name);
        // Only JSON integers pass, so 3.0 is refused. Unsigned values above int64's maximum are
        // refused before get<int64_t> could turn them negative.
        if (!value.is_number_integer()) throw LSEENDError::initializationFailed(invalid(name, "is not an integer"));
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
            throw LSEENDError::initializationFailed(invalid(name, "is beyond 64 bits"));
        }
        return value.get<std::int64_t>();
    }

    float number(const std::string& name) const {
        const Json& value = find(name);
        if (!value.is_number()) throw LSEENDError::initializationFailed(invalid(name, "is not a number"));
        const auto number = value.get<double>();
        // Beyond float's range the value becomes infinite, which validation refuses.
        if (std::abs(number) > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
        return static_cast<float>(number);
    }

private:
    const Json& find(const std::string& name) const {
        const auto found = values_.find(name);
        // A missing key is reported under the camelCase name that decode asked for.
        if (found == values_.end()) throw LSEENDError::initializationFailed(invalid(name, "is missing"));
        return *found->second;
    }

    std::map<std::string, const Json*> values_;
};

// Sums and products that name the field they were computed for when they
// leave 64 bits.
std::int64_t product(const std::string& field, std::initializer_list<std::int64_t> factors) {
    std::int64_t result = 1;
    for (const std::int64_t factor : factors) {
        // The builtin reports overflow instead of wrapping, so an impossible size becomes an
        // initialization error rather than a negative or small byte count.
        if (__builtin_mul_overflow(result, factor, &result)) {
            throw LSEENDError::initializationFailed(invalid(field, "gives a size beyond 64 bits"));
        }
    }
    return result;
}

std::int64_t sum(const std::string& field, std::initializer_list<std::int64_t> terms) {
    std::int64_t result = 0;
    for (const std::int64_t term : terms) {
        if (__builtin_add_overflow(result, term, &result)) {
            throw LSEENDError::initializationFailed(invalid(field, "gives a size beyond 64 bits"));
        }
    }
    return result;
}

// Bytes of an aligned float array: the innermost dimension padded to 16.
std::int64_t alignedBytes(const std::string& field, const std::vector<std::int64_t>& shape) {
    std::int64_t bytes = floatBytes;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // Only the last dimension is rounded up to a multiple of 16 elements: shape {1, 4, 3}
        // counts 4 * 1 * 4 * 16 = 256 bytes, and an empty shape counts 4.
        const std::int64_t extent = i + 1 == shape.size() ? (shape[i] + 15) / 16 * 16 : shape[i];
        bytes = product(field, {bytes, extent});
    }
    return bytes;
}

void requireWithinBudget(const std::string& what, std::int64_t bytes) {
    // Exactly 1 GiB passes; only larger totals fail.
    if (bytes > bufferBudget) {
        throw LSEENDError::initializationFailed("Invalid LS-EEND metadata: " + what + " need " +
                                                std::to_string(bytes) + " bytes, more than 1 GiB");
    }
}

}  // namespace

LSEENDMetadata LSEENDMetadata::decode(std::string_view json) {
    // Parsing without exceptions gives a discarded value on malformed text, which is not an object
    // and so gets the same error as a JSON array or number.
    const Json object = Json::parse(json, nullptr, false);
    if (!object.is_object()) throw LSEENDError::initializationFailed("LS-EEND metadata is not a JSON object");
    const Fields fields(object);
    LSEENDMetadata metadata;
    // Fields are read in declaration order, so when several keys are missing or mistyped, the
    // first of these is the one reported.
    metadata.chunkSize = fields.integer("chunkSize");
    metadata.frameDurationSeconds = fields.number("frameDurationSeconds");
    metadata.maxSpeakers = fields.integer("maxSpeakers");
    metadata.sampleRate = fields.integer("sampleRate");
    metadata.maxNspks = fields.integer("maxNspks");
    metadata.hopLength = fields.integer("hopLength");
    metadata.winLength = fields.integer("winLength");
    metadata.nMels = fields.integer("nMels");
    metadata.contextSize = fields.integer("contextSize");
    metadata.subsampling = fields.integer("subsampling");
    metadata.convDelay = fields.integer("convDelay");
    metadata.nUnits = fields.integer("nUnits");
    metadata.nHeads = fields.integer("nHeads");
    metadata.encNLayers = fields.integer("encNLayers");
    metadata.decNLayers = fields.integer("decNLayers");
    metadata.convKernelSize = fields.integer("convKernelSize");
    // Validation runs only after every field is read, so a missing or mistyped key is reported
    // before any range error.
    metadata.validate();
    return metadata;
}

std::string LSEENDMetadata::encode() const {
    // ordered_json keeps insertion order. decode accepts these keys back unchanged, since
    // camelCase leaves keys without underscores as they are.
    nlohmann::ordered_json object;
    object["chunkSize"] = chunkSize;
    object["frameDurationSeconds"] = frameDurationSeconds;
    object["maxSpeakers"] = maxSpeakers;
    object["sampleRate"] = sampleRate;
    object["maxNspks"] = maxNspks;
    object["hopLength"] = hopLength;
    object["winLength"] = winLength;
    object["nMels"] = nMels;
    object["contextSize"] = contextSize;
    object["subsampling"] = subsampling;
    object["convDelay"] = convDelay;
    object["nUnits"] = nUnits;
    object["nHeads"] = nHeads;
    object["encNLayers"] = encNLayers;
    object["decNLayers"] = decNLayers;
    object["convKernelSize"] = convKernelSize;
    return object.dump();
}

void LSEENDMetadata::validate() const {
    const std::pair<const char*, std::int64_t> positive[] = {
        {"chunkSize", chunkSize},   {"subsampling", subsampling},       {"hopLength", hopLength},
        {"winLength", winLength},   {"nMels", nMels},                   {"sampleRate", sampleRate},
        {"encNLayers", encNLayers}, {"decNLayers", decNLayers},         {"maxNspks", maxNspks},
        {"convDelay", convDelay},   {"convKernelSize", convKernelSize}, {"nUnits", nUnits},
        {"nHeads", nHeads}};
    for (const auto& [field, value] : positive) {
        // All lower bounds are checked before any upper bound, so a field below its minimum is
        // reported ahead of another field that is too large.
        if (value < 1) throw LSEENDError::initializationFailed(invalid(field, "must be at least 1"));
    }
    for (const auto& [field, value] : {std::pair{"maxSpeakers", maxSpeakers}, std::pair{"contextSize", contextSize}}) {
        if (value < 0) throw LSEENDError::initializationFailed(invalid(field, "must be at least 0"));
    }
    for (const auto& [field, value] : positive) {
        if (value > largestSize) throw LSEENDError::initializationFailed(invalid(field, "must be at most 2147483647"));
    }
    for (const auto& [field, value] : {std::pair{"maxSpeakers", maxSpeakers}, std::pair{"contextSize", contextSize}}) {
        if (value > largestSize) throw LSEENDError::initializationFailed(invalid(field, "must be at most 2147483647"));
    }
    // nHeads is at least 1 by this point, so the modulo cannot divide by zero; headDim relies on
    // this exact division.
    if (nUnits % nHeads != 0) throw LSEENDError::initializationFailed(invalid("nHeads", "must divide nUnits"));
    // NaN fails isfinite, and number() has already turned out-of-range values into infinity, so
    // both end up here.
    if (!std::isfinite(frameDurationSeconds) || frameDurationSeconds <= 0) {
        throw LSEENDError::initializationFailed(invalid("frameDurationSeconds", "must be finite and positive"));
    }
    // winLength is at most 2^31 - 1 here, but its power-of-two ceiling can reach 2^31. For
    // example, winLength 2^30 + 1 gives nFFT 2^31, which exceeds largestSize, so only winLength up
    // to 2^30 passes.
    if (nFFT() > largestSize) throw LSEENDError::initializationFailed(invalid("winLength", "must be at most 2^30"));

    std::int64_t stateBytes = 0;
    // Each state tensor counts with its innermost dimension padded, and the running total is
    // overflow-checked.
    for (const auto& [field, shape] : stateShapes()) {
        stateBytes = sum(field, {stateBytes, alignedBytes(field, shape)});
    }
    requireWithinBudget("the state tensors", stateBytes);

    // The front end: mel filterbank, the model's mel block and probabilities,
    // and both queues (each holds two blocks).
    const std::int64_t chunkSamples = product("hopLength", {chunkSize, subsampling, hopLength});
    const std::int64_t audioBlock = sum("hopLength", {chunkSamples, nFFT()});
    // melBlock counts chunkSize * subsampling + 2 * contextSize + 1 frames of nMels values, which
    // is never fewer than melFrames().
    const std::int64_t melBlock = product("nMels", {sum("contextSize", {product("subsampling", {chunkSize, subsampling}),
                                                                        product("contextSize", {2, contextSize}), 1}),
                                                    nMels});
    // The terms are the filterbank of nMels by nFFT/2 + 1 floats, three mel blocks, two audio
    // blocks, the aligned chunkSize by maxSpeakers probabilities, and contextSize + convDelay *
    // subsampling hops. That last term is the flush silence without its half window.
    const std::int64_t frontEndBytes =
        sum("nMels", {product("nMels", {nMels, nFFT() / 2 + 1, floatBytes}), product("nMels", {melBlock, 3 * floatBytes}),
                      product("hopLength", {audioBlock, 2 * floatBytes}),
                      alignedBytes("maxSpeakers", {1, chunkSize, maxSpeakers}),
                      product("hopLength", {sum("contextSize", {contextSize, product("convDelay", {convDelay, subsampling})}),
                                            hopLength, floatBytes})});
    requireWithinBudget("the front end's buffers", frontEndBytes);
}

std::array<std::pair<std::string, std::vector<std::int64_t>>, 6> LSEENDMetadata::stateShapes() const {
    // The division is exact because validate checks that nHeads divides nUnits before it calls
    // this.
    const std::int64_t head = headDim();
    return {{{"encRetKv", {encNLayers, 1, nHeads, head, head}},
             {"encRetScale", {encNLayers, 1}},
             {"encConvCache", {encNLayers, 1, convKernelSize, nUnits}},
             {"cnnWindow", {1, nUnits, 2 * convDelay}},
             {"decRetKv", {decNLayers, maxNspks, nHeads, head, head}},
             {"decRetScale", {decNLayers, 1}}}};
}

std::int64_t LSEENDMetadata::nFFT() const {
    // Sizes below 1 return 0 before the cast, because a negative winLength would turn into a huge
    // unsigned value. For example, 400 gives 512, and 512 stays 512.
    if (winLength < 1) return 0;
    return static_cast<std::int64_t>(std::bit_ceil(static_cast<std::uint64_t>(winLength)));
}

}  // namespace tessaro
