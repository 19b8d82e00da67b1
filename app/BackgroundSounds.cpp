/*
 * Reads and writes the JSON forms of the sound-pack catalog, a single pack record and the
 * remembered sound selection, and builds the URLs that the catalog and track files are fetched
 * from. Decoding runs through small required and optional helpers, each of which throws
 * SoundDecodingError with a message naming the key, so a document either decodes whole or not at
 * all. Track and pack names are checked while decoding, because pack ids and track file names
 * later become folder and file names. Encoding uses ordered JSON, so keys come out in field order,
 * and absent optionals are left out.
 */
#include "app/BackgroundSounds.hpp"

#include "engine/ModelRegistry.hpp"
#include "platform/foundation/UserDefaults.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <set>

namespace quenly {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// These tags serve as the head of a storage key such as "noise:pink" and as the single top-level
// key of the selection JSON, so changing one changes both formats.
constexpr std::string_view noisePrefix = "noise";
constexpr std::string_view packPrefix = "pack";

// The decoding helpers below report every failure through this throw, so their callers catch a
// single exception type.
[[noreturn]] void fail(const std::string& message) { throw SoundDecodingError(message); }

// A key that is present with a null value still counts as present here, unlike in optionalValue.
const Json& required(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) fail(std::string("Missing key \"") + key + "\".");
    return *found;
}

const Json& requiredObject(const Json& value, const char* what) {
    if (!value.is_object()) fail(std::string("Expected an object for ") + what + ".");
    return value;
}

std::string requiredString(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (!value.is_string()) fail(std::string("Expected a string for \"") + key + "\".");
    return value.get<std::string>();
}

const Json& requiredArray(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (!value.is_array()) fail(std::string("Expected an array for \"") + key + "\".");
    return value;
}

// Signed integers are accepted, and unsigned ones up to INT64_MAX; 9223372036854775808 or a
// fractional number such as 3.0 fails. The unsigned test comes first because the library also
// reports unsigned numbers as integers.
std::int64_t requiredInteger(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    fail(std::string("Expected a 64-bit integer for \"") + key + "\".");
}

// Absent and null both give no value.
const Json* optionalValue(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

// Only a missing or null value gives nullopt; a present value that is not a string or does not
// parse as a URL is an error.
std::optional<platform::net::Url> optionalUrl(const Json& object, const char* key) {
    const Json* value = optionalValue(object, key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) fail(std::string("Expected a string for \"") + key + "\".");
    auto url = platform::net::Url::parse(value->get<std::string>());
    if (!url) fail(std::string("Invalid URL for \"") + key + "\".");
    return url;
}

// A name that can be a single folder or file name and nothing else.
bool isPlainName(std::string_view name) {
    // Refuses "." and "..", any slash, any control byte below 0x20 and DEL, so the name cannot
    // step out of or split into folders; every other byte, including non-ASCII UTF-8, passes.
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || byte < 0x20 || byte == 0x7f) return false;
    }
    return true;
}

// Gives the text after the last slash, or the whole text if there is no slash; a trailing slash
// gives an empty view, which isPlainName then refuses.
std::string_view lastComponent(std::string_view file) {
    const auto slash = file.rfind('/');
    return slash == std::string_view::npos ? file : file.substr(slash + 1);
}

// Checks every slash-separated segment, including the last one: "a/../b" has the segment ".." and
// gives true, while "a/..b" gives false.
bool hasDotSegment(std::string_view file) {
    std::size_t start = 0;
    while (true) {
        const auto end = file.find('/', start);
        const auto segment = file.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (segment == "." || segment == "..") return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

// Fields are read in a fixed order, so the first missing or malformed field decides the error
// message.
SoundPackTrack decodeTrack(const Json& value) {
    const Json& object = requiredObject(value, "a track");
    SoundPackTrack track;
    track.id = requiredString(object, "id");
    track.title = requiredString(object, "title");
    track.artist = requiredString(object, "artist");
    track.license = requiredString(object, "license");
    track.licenseURL = optionalUrl(object, "license_url");
    track.sourceURL = optionalUrl(object, "source_url");
    track.file = requiredString(object, "file");
    track.bytes = requiredInteger(object, "bytes");
    track.sha256 = requiredString(object, "sha256");
    // Any JSON number is read as a double, and the finiteness check then refuses NaN or infinity.
    if (const Json* seconds = optionalValue(object, "seconds")) {
        if (!seconds->is_number()) fail("Expected a number for \"seconds\".");
        track.seconds = seconds->get<double>();
        if (!std::isfinite(*track.seconds)) fail("\"seconds\" is not finite.");
    }
    // The file may contain folders, as in "rain/drops.m4a", but its last part must be a plain name
    // and no segment may be "." or "..", because the file is later turned into a stored name and a
    // URL.
    if (!isPlainName(lastComponent(track.file)) || hasDotSegment(track.file)) {
        fail("Track file \"" + track.file + "\" is not a plain relative path.");
    }
    // Refusing negative sizes here lets checkPackNames add the sizes as unsigned values.
    if (track.bytes < 0) fail("\"bytes\" is negative.");
    return track;
}

// Pack ids and stored file names become names inside the packs folder.
void checkPackNames(const SoundPack& pack) {
    // Ids ending in this suffix are refused, so no pack id can end in the staging suffix.
    constexpr std::string_view staging = ".partial";
    if (!isPlainName(pack.id) ||
        (pack.id.size() >= staging.size() && pack.id.compare(pack.id.size() - staging.size(), staging.size(), staging) == 0)) {
        fail("Pack id \"" + pack.id + "\" is not a plain name.");
    }
    // The views point into the tracks' file strings, which stay alive because pack outlives this
    // function.
    std::set<std::string_view> names;
    std::uint64_t total = 0;
    for (const auto& track : pack.tracks) {
        // Tracks are compared by last component only, so "a/x.m4a" and "b/x.m4a" collide, because
        // both would be stored as "x.m4a".
        if (!names.insert(lastComponent(track.file)).second) fail("Two tracks of \"" + pack.id + "\" share a file name.");
        // Each size is at most INT64_MAX and the total is checked after every addition, so the
        // unsigned sum stays below 2^64 and cannot wrap before the check sees it.
        total += static_cast<std::uint64_t>(track.bytes);
        if (total > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            fail("The sizes of \"" + pack.id + "\" overflow.");
        }
    }
}

SoundPack decodePack(const Json& value) {
    const Json& object = requiredObject(value, "a pack");
    SoundPack pack;
    pack.id = requiredString(object, "id");
    pack.title = requiredString(object, "title");
    pack.summary = requiredString(object, "summary");
    // Kinds match exactly and are case-sensitive: only "ambient" and "music" decode.
    const auto kind = soundPackKindFromRawValue(requiredString(object, "kind"));
    if (!kind) fail("Unknown pack kind.");
    pack.kind = *kind;
    pack.symbol = requiredString(object, "symbol");
    // Each track is fully validated before the pack-wide name and size checks run; an empty tracks
    // array is allowed.
    for (const auto& track : requiredArray(object, "tracks")) pack.tracks.push_back(decodeTrack(track));
    checkPackNames(pack);
    return pack;
}

// Turns the library's parse exceptions into SoundDecodingError and keeps the library's message.
Json parse(std::string_view json) {
    try {
        return Json::parse(json);
    } catch (const Json::exception& error) {
        fail(std::string("The data isn't valid JSON: ") + error.what());
    }
}

// Keys are written in the order decodeTrack reads them. Absent URLs and seconds are left out
// rather than written as null, and decoding treats absent and null alike.
OrderedJson encodeTrack(const SoundPackTrack& track) {
    OrderedJson object;
    object["id"] = track.id;
    object["title"] = track.title;
    object["artist"] = track.artist;
    object["license"] = track.license;
    if (track.licenseURL) object["license_url"] = track.licenseURL->string();
    if (track.sourceURL) object["source_url"] = track.sourceURL->string();
    object["file"] = track.file;
    object["bytes"] = track.bytes;
    object["sha256"] = track.sha256;
    if (track.seconds) object["seconds"] = *track.seconds;
    return object;
}

OrderedJson encodePack(const SoundPack& pack) {
    OrderedJson tracks = OrderedJson::array();
    for (const auto& track : pack.tracks) tracks.push_back(encodeTrack(track));
    OrderedJson object;
    object["id"] = pack.id;
    object["title"] = pack.title;
    object["summary"] = pack.summary;
    // Writes "music" or "ambient", the two strings that soundPackKindFromRawValue accepts, so an
    // encoded pack decodes back to the same kind.
    object["kind"] = rawValue(pack.kind);
    object["symbol"] = pack.symbol;
    object["tracks"] = std::move(tracks);
    return object;
}

std::string appendComponent(std::string base, std::string_view component) {
    if (base.empty() || base.back() != '/') base += '/';
    return base + platform::net::percentEncode(component);
}

// Throws std::invalid_argument rather than SoundDecodingError, so callers that catch only decoding
// errors do not catch failures to build a URL.
platform::net::Url parsedUrl(const std::string& text) {
    auto url = platform::net::Url::parse(text);
    if (!url) throw std::invalid_argument("not a URL: " + text);
    return *url;
}

}  // namespace

std::string_view rawValue(NoiseColor color) {
    switch (color) {
        case NoiseColor::white: return "white";
        case NoiseColor::pink: return "pink";
        case NoiseColor::brown: return "brown";
    }
    // Reached only for a value outside the three enumerators, such as one cast from an integer.
    return "white";
}

std::optional<NoiseColor> noiseColorFromRawValue(std::string_view raw) {
    // Searches the three colours in order with an exact, case-sensitive comparison, so "Pink"
    // gives nullopt.
    for (const auto color : allNoiseColors) {
        if (rawValue(color) == raw) return color;
    }
    return std::nullopt;
}

// Every kind other than music maps to "ambient".
std::string_view rawValue(SoundPack::Kind kind) { return kind == SoundPack::Kind::music ? "music" : "ambient"; }

std::optional<SoundPack::Kind> soundPackKindFromRawValue(std::string_view raw) {
    if (raw == "ambient") return SoundPack::Kind::ambient;
    if (raw == "music") return SoundPack::Kind::music;
    return std::nullopt;
}

std::optional<SoundSelection> SoundSelection::fromStorageKey(std::string_view storageKey) {
    // Leading colons are skipped, so "::noise:pink" reads like "noise:pink". Only the first colon
    // after them splits the head from the rest, so "pack:a:b" gives the pack id "a:b". A key made
    // only of colons, or one with no colon after the head, or with nothing after the colon, gives
    // nullopt.
    const auto start = storageKey.find_first_not_of(':');
    if (start == std::string_view::npos) return std::nullopt;
    const auto colon = storageKey.find(':', start);
    if (colon == std::string_view::npos || colon + 1 == storageKey.size()) return std::nullopt;
    const auto head = storageKey.substr(start, colon - start);
    const auto rest = storageKey.substr(colon + 1);
    if (head == noisePrefix) {
        const auto color = noiseColorFromRawValue(rest);
        return color ? std::optional(noise(*color)) : std::nullopt;
    }
    // Any non-empty rest becomes a pack id without a check, while a noise key must name a known
    // colour.
    if (head == packPrefix) return pack(std::string(rest));
    return std::nullopt;
}

std::optional<NoiseColor> SoundSelection::noiseColor() const {
    if (const auto* color = std::get_if<NoiseColor>(&value_)) return *color;
    return std::nullopt;
}

std::optional<std::string> SoundSelection::packID() const {
    if (const auto* id = std::get_if<std::string>(&value_)) return *id;
    return std::nullopt;
}

std::string SoundSelection::storageKey() const {
    if (const auto color = noiseColor()) return std::string(noisePrefix) + ":" + std::string(rawValue(*color));
    // The variant holds either a colour or a string, so when noiseColor is empty, packID holds a
    // value.
    return std::string(packPrefix) + ":" + *packID();
}

SoundPackCatalog decodeSoundPackCatalog(std::string_view json) {
    const Json document = parse(json);
    const Json& object = requiredObject(document, "the catalog");
    SoundPackCatalog catalog;
    // The schema is only checked to be a 64-bit integer; any such value is accepted and stored.
    catalog.schema = requiredInteger(object, "schema");
    for (const auto& pack : requiredArray(object, "packs")) catalog.packs.push_back(decodePack(pack));
    return catalog;
}

SoundPack decodeSoundPack(std::string_view json) { return decodePack(parse(json)); }

std::string encodeSoundPackCatalog(const SoundPackCatalog& catalog) {
    OrderedJson packs = OrderedJson::array();
    for (const auto& pack : catalog.packs) packs.push_back(encodePack(pack));
    OrderedJson object;
    object["schema"] = catalog.schema;
    object["packs"] = std::move(packs);
    return object.dump();
}

std::string encodeSoundPack(const SoundPack& pack) { return encodePack(pack).dump(); }

SoundSelection decodeSoundSelection(std::string_view json) {
    const Json document = parse(json);
    const Json& object = requiredObject(document, "a selection");
    // Exactly one of "noise" and "pack" must be present, so having both or neither fails. The
    // forms are {"noise":{"_0":"pink"}} and {"pack":{"id":"rain"}}, and other top-level keys are
    // ignored.
    const bool hasNoise = object.contains(noisePrefix);
    if (hasNoise == object.contains(packPrefix)) fail("Invalid number of keys found, expected one.");
    if (hasNoise) {
        const auto color = noiseColorFromRawValue(requiredString(requiredObject(object.at(noisePrefix), "noise"), "_0"));
        if (!color) fail("Unknown noise colour.");
        return SoundSelection::noise(*color);
    }
    // hasNoise is false here, so the earlier check guarantees the pack key exists and at() finds
    // it.
    return SoundSelection::pack(requiredString(requiredObject(object.at(packPrefix), "pack"), "id"));
}

std::string encodeSoundSelection(const SoundSelection& selection) {
    Json object;
    if (const auto color = selection.noiseColor()) {
        // Writes the same nested shape that decodeSoundSelection reads.
        object[std::string(noisePrefix)] = {{"_0", rawValue(*color)}};
    } else {
        object[std::string(packPrefix)] = {{"id", *selection.packID()}};
    }
    return object.dump();
}

platform::net::Url SoundPackSource::baseURL(const platform::foundation::UserDefaults& defaults) {
    // A stored value that does not parse as a URL is skipped without an error, and the default is
    // used instead.
    if (const auto custom = defaults.string("soundPackBaseURL")) {
        if (auto url = platform::net::Url::parse(*custom)) return *url;
    }
    // Unlike the custom value, this one goes through parsedUrl, so a default base that does not
    // parse throws std::invalid_argument.
    return parsedUrl(tessaro::ModelRegistry::resolveDatasetBase("quillmere/vellora-sounds", "main") + "/");
}

platform::net::Url SoundPackSource::catalogURL(const platform::net::Url& base) {
    return parsedUrl(appendComponent(base.string(), "catalog.json"));
}

// Each slash-separated segment of file is encoded and appended on its own, so "rain/drops 1.m4a"
// becomes the base, then "rain", then the encoded "drops 1.m4a", and the slash stays a separator.
// The whole text is parsed once, after the last segment.
platform::net::Url SoundPackSource::fileURL(const platform::net::Url& base, std::string_view file) {
    std::string text = base.string();
    std::size_t start = 0;
    while (true) {
        const auto end = file.find('/', start);
        text = appendComponent(std::move(text),
                               file.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parsedUrl(text);
        start = end + 1;
    }
}

}  // namespace quenly
