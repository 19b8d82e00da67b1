#pragma once

#include "platform/foundation/Date.hpp"
#include "platform/foundation/Uuid.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenly {

using platform::foundation::Date;
using platform::foundation::Uuid;

// A stored record or value that cannot be read back: missing key, wrong type, unknown raw
// value, malformed identifier or malformed JSON.
class DecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Enumerations kept by their raw string. Each one specialises RawValues with its cases in
// declaration order; the raw string is also its identity.
template <class E>
struct RawValues;

template <class E>
constexpr const auto& allCases() {
    return RawValues<E>::cases;
}

template <class E>
std::string_view rawValue(E value) {
    for (const auto& [candidate, raw] : RawValues<E>::table)
        if (candidate == value) return raw;
    return {};
}

// Exact, case-sensitive match; anything else gives nothing.
template <class E>
std::optional<E> fromRawValue(std::string_view raw) {
    for (const auto& [candidate, text] : RawValues<E>::table)
        if (text == raw) return candidate;
    return std::nullopt;
}

// ---- Dictation values ----

class DictationPhase {
public:
    enum class Kind { preparing, ready, recording, transcribing, inserted, copied, noteSaved, cancelled, error };

    static DictationPhase preparing() { return DictationPhase(Kind::preparing); }
    static DictationPhase ready() { return DictationPhase(Kind::ready); }
    static DictationPhase recording() { return DictationPhase(Kind::recording); }
    static DictationPhase transcribing() { return DictationPhase(Kind::transcribing); }
    static DictationPhase inserted() { return DictationPhase(Kind::inserted); }
    static DictationPhase copied() { return DictationPhase(Kind::copied); }
    static DictationPhase noteSaved() { return DictationPhase(Kind::noteSaved); }
    static DictationPhase cancelled() { return DictationPhase(Kind::cancelled); }
    static DictationPhase error(std::string message) { return DictationPhase(Kind::error, std::move(message)); }

    Kind kind() const { return kind_; }
    // The failure sentence of an error phase; empty for every other phase.
    const std::string& message() const { return message_; }

    bool operator==(const DictationPhase&) const = default;

private:
    explicit DictationPhase(Kind kind, std::string message = {}) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

enum class DictationDestination { insertion, dailyNote };

enum class TranscriptTokenCountSource { parakeet, estimated };

template <>
struct RawValues<TranscriptTokenCountSource> {
    static constexpr std::array<std::pair<TranscriptTokenCountSource, std::string_view>, 2> table{{
        {TranscriptTokenCountSource::parakeet, "parakeet"},
        {TranscriptTokenCountSource::estimated, "estimated"},
    }};
};

struct TranscriptEntry {
    Uuid id;
    Date createdAt;
    std::string text;
    double audioDuration = 0;          // seconds, pauses excluded
    double transcriptionDuration = 0;  // seconds
    std::int64_t wordCount = 0;
    std::int64_t tokenCount = 0;
    TranscriptTokenCountSource tokenCountSource = TranscriptTokenCountSource::parakeet;

    bool operator==(const TranscriptEntry&) const = default;

    // One JSON object with all eight keys. A duration or date that is not a finite number
    // is written as 0, so that the file stays readable.
    std::string encoded() const;
    // Reads one JSON object, recounting or estimating counts that older files lack.
    // Throws DecodingError.
    static TranscriptEntry decoded(std::string_view json);

    // The history file form: a compact JSON array in list order.
    static std::string encodeList(const std::vector<TranscriptEntry>& entries);
    static std::vector<TranscriptEntry> decodeList(std::string_view json);
};

class LegacyTranscriptTokenEstimator {
public:
    // The number of whitespace-separated words; 0 for a text of whitespace only.
    static std::int64_t estimate(std::string_view text);
};

struct RecordingDurationAccumulator {
    double accumulated = 0;
    std::optional<Date> runningSince;

    explicit RecordingDurationAccumulator(Date startedAt) : runningSince(startedAt) {}

    void pause(Date at);
    void resume(Date at);
    double elapsed(Date at) const;

    bool operator==(const RecordingDurationAccumulator&) const = default;
};

class ModelPreparationStage {
public:
    enum class Kind { downloading, contactingSource, optimizing, ready, failed };

    static ModelPreparationStage downloading(std::optional<double> fraction) {
        return ModelPreparationStage(Kind::downloading, fraction);
    }
    static ModelPreparationStage contactingSource() { return ModelPreparationStage(Kind::contactingSource); }
    static ModelPreparationStage optimizing() { return ModelPreparationStage(Kind::optimizing); }
    static ModelPreparationStage ready() { return ModelPreparationStage(Kind::ready); }
    static ModelPreparationStage failed() { return ModelPreparationStage(Kind::failed); }

    Kind kind() const { return kind_; }
    std::optional<double> fraction() const { return fraction_; }

    // The download share as a whole percentage in the user's locale, when known.
    std::optional<std::string> percentageText() const;
    std::string accessibilityValue() const;

    bool operator==(const ModelPreparationStage&) const = default;

private:
    explicit ModelPreparationStage(Kind kind, std::optional<double> fraction = std::nullopt)
        : kind_(kind), fraction_(fraction) {}

    Kind kind_;
    std::optional<double> fraction_;
};

enum class ModifierReleaseAction { cancelPendingDictation, commitHeldDictation, toggleDictation };

// ---- Settings values ----

enum class ModifierKey { function, rightCommand, rightOption, rightControl, leftCommand, leftOption, leftControl };
enum class DictationActivationMode { pressToToggle, holdToTalk };
enum class WaveformPalette { ocean, iris, mint, ember, mono };
enum class AppAppearance { system, light, dark };
enum class OverlayStyle { pill, notch };
enum class HistoryDisplayDensity { comfortable, compact };

template <>
struct RawValues<ModifierKey> {
    static constexpr ModifierKey defaultValue = ModifierKey::function;
    static constexpr std::array<std::pair<ModifierKey, std::string_view>, 7> table{{
        {ModifierKey::function, "function"},
        {ModifierKey::rightCommand, "rightCommand"},
        {ModifierKey::rightOption, "rightOption"},
        {ModifierKey::rightControl, "rightControl"},
        {ModifierKey::leftCommand, "leftCommand"},
        {ModifierKey::leftOption, "leftOption"},
        {ModifierKey::leftControl, "leftControl"},
    }};
    static constexpr std::array<ModifierKey, 7> cases{ModifierKey::function,    ModifierKey::rightCommand,
                                                      ModifierKey::rightOption, ModifierKey::rightControl,
                                                      ModifierKey::leftCommand, ModifierKey::leftOption,
                                                      ModifierKey::leftControl};
};

template <>
struct RawValues<DictationActivationMode> {
    static constexpr DictationActivationMode defaultValue = DictationActivationMode::pressToToggle;
    static constexpr std::array<std::pair<DictationActivationMode, std::string_view>, 2> table{{
        {DictationActivationMode::pressToToggle, "pressToToggle"},
        {DictationActivationMode::holdToTalk, "holdToTalk"},
    }};
    static constexpr std::array<DictationActivationMode, 2> cases{DictationActivationMode::pressToToggle,
                                                                  DictationActivationMode::holdToTalk};
};

template <>
struct RawValues<WaveformPalette> {
    static constexpr WaveformPalette defaultValue = WaveformPalette::ember;
    static constexpr std::array<std::pair<WaveformPalette, std::string_view>, 5> table{{
        {WaveformPalette::ocean, "ocean"},
        {WaveformPalette::iris, "iris"},
        {WaveformPalette::mint, "mint"},
        {WaveformPalette::ember, "ember"},
        {WaveformPalette::mono, "mono"},
    }};
    static constexpr std::array<WaveformPalette, 5> cases{WaveformPalette::ocean, WaveformPalette::iris,
                                                          WaveformPalette::mint, WaveformPalette::ember,
                                                          WaveformPalette::mono};
};

template <>
struct RawValues<AppAppearance> {
    static constexpr AppAppearance defaultValue = AppAppearance::system;
    static constexpr std::array<std::pair<AppAppearance, std::string_view>, 3> table{{
        {AppAppearance::system, "system"},
        {AppAppearance::light, "light"},
        {AppAppearance::dark, "dark"},
    }};
    static constexpr std::array<AppAppearance, 3> cases{AppAppearance::system, AppAppearance::light,
                                                        AppAppearance::dark};
};

template <>
struct RawValues<OverlayStyle> {
    static constexpr OverlayStyle defaultValue = OverlayStyle::pill;
    static constexpr std::array<std::pair<OverlayStyle, std::string_view>, 2> table{{
        {OverlayStyle::pill, "pill"},
        {OverlayStyle::notch, "notch"},
    }};
    static constexpr std::array<OverlayStyle, 2> cases{OverlayStyle::pill, OverlayStyle::notch};
};

template <>
struct RawValues<HistoryDisplayDensity> {
    static constexpr HistoryDisplayDensity defaultValue = HistoryDisplayDensity::comfortable;
    static constexpr std::array<std::pair<HistoryDisplayDensity, std::string_view>, 2> table{{
        {HistoryDisplayDensity::comfortable, "comfortable"},
        {HistoryDisplayDensity::compact, "compact"},
    }};
    static constexpr std::array<HistoryDisplayDensity, 2> cases{HistoryDisplayDensity::comfortable,
                                                                HistoryDisplayDensity::compact};
};

// Settings enumerations are coded as a single JSON string holding the raw value.
template <class E>
std::string encodedRawValue(E value) {
    return "\"" + std::string(rawValue(value)) + "\"";
}
// Throws DecodingError for anything but a JSON string holding one of the raw values.
std::string decodedJsonString(std::string_view json);
template <class E>
E decodedRawValue(std::string_view json) {
    const auto raw = decodedJsonString(json);
    if (auto value = fromRawValue<E>(raw)) return *value;
    throw DecodingError("unknown raw value \"" + raw + "\"");
}

struct OverlayPlacement {
    double x = 0;  // fraction of the free room, from the left edge
    double y = 0;  // fraction of the free room, from the bottom edge

    bool operator==(const OverlayPlacement&) const = default;

    std::string encoded() const;
    // Throws DecodingError unless both "x" and "y" are numbers.
    static OverlayPlacement decoded(std::string_view json);
};

}  // namespace quenly
