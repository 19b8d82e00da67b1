#pragma once

#include "platform/net/Url.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::foundation {
class UserDefaults;
}

namespace quenly {

enum class NoiseColor { white, pink, brown };

std::string_view rawValue(NoiseColor color);
std::optional<NoiseColor> noiseColorFromRawValue(std::string_view raw);
// In declaration order.
inline constexpr std::array<NoiseColor, 3> allNoiseColors{NoiseColor::white, NoiseColor::pink, NoiseColor::brown};

// What the player plays: live noise of one colour or an installed pack.
class SoundSelection {
public:
    static SoundSelection noise(NoiseColor color) { return SoundSelection(color); }
    static SoundSelection pack(std::string id) { return SoundSelection(std::move(id)); }
    // A key such as "noise:pink" or "pack:rain"; none when the text is not one.
    static std::optional<SoundSelection> fromStorageKey(std::string_view storageKey);

    std::optional<NoiseColor> noiseColor() const;
    // Empty optional for noise.
    std::optional<std::string> packID() const;
    std::string storageKey() const;

    bool operator==(const SoundSelection&) const = default;
    std::size_t hash() const { return std::hash<std::variant<NoiseColor, std::string>>{}(value_); }

private:
    explicit SoundSelection(std::variant<NoiseColor, std::string> value) : value_(std::move(value)) {}

    std::variant<NoiseColor, std::string> value_;
};

struct SoundPackTrack {
    std::string id;
    std::string title;
    std::string artist;
    std::string license;
    std::optional<platform::net::Url> licenseURL;
    std::optional<platform::net::Url> sourceURL;
    std::string file;  // relative to the base URL, "/"-separated
    std::int64_t bytes = 0;
    std::string sha256;
    std::optional<double> seconds;

    bool operator==(const SoundPackTrack&) const = default;
};

struct SoundPack {
    enum class Kind { ambient, music };

    std::string id;  // also the name of the pack's folder
    std::string title;
    std::string summary;
    Kind kind = Kind::ambient;
    std::string symbol;
    std::vector<SoundPackTrack> tracks;

    bool operator==(const SoundPack&) const = default;
};

std::string_view rawValue(SoundPack::Kind kind);
std::optional<SoundPack::Kind> soundPackKindFromRawValue(std::string_view raw);

struct SoundPackCatalog {
    std::int64_t schema = 1;
    std::vector<SoundPack> packs;

    bool operator==(const SoundPackCatalog&) const = default;
};

// A document that cannot be read as a whole; no partial value is ever returned.
class SoundDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The JSON forms of the catalog ("catalog.json"), the pack record ("pack.json")
// and the remembered selection. Decoding throws SoundDecodingError.
SoundPackCatalog decodeSoundPackCatalog(std::string_view json);
SoundPack decodeSoundPack(std::string_view json);
std::string encodeSoundPackCatalog(const SoundPackCatalog& catalog);
// Compact; absent optionals are left out.
std::string encodeSoundPack(const SoundPack& pack);
SoundSelection decodeSoundSelection(std::string_view json);
std::string encodeSoundSelection(const SoundSelection& selection);

// Where the catalog and the packs' audio files are fetched from.
struct SoundPackSource {
    // A valid "soundPackBaseURL" of the defaults, else the sounds dataset of the model hub;
    // read anew on every call.
    static platform::net::Url baseURL(const platform::foundation::UserDefaults& defaults);
    static platform::net::Url catalogURL(const platform::net::Url& base);
    // `file` appended segment by segment, each escaped.
    static platform::net::Url fileURL(const platform::net::Url& base, std::string_view file);
};

}  // namespace quenly

template <>
struct std::hash<quenly::SoundSelection> {
    std::size_t operator()(const quenly::SoundSelection& selection) const { return selection.hash(); }
};
