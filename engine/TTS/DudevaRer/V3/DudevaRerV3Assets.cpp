/*
 * Makes one language folder of the ANE-v3 release complete on disk, checking every needed file
 * against a pinned size and digest and downloading only what is missing or differs. ensure accepts
 * a manifest whose SHA-256 equals the pin, decodes it strictly and checks its base dependencies.
 * It then fetches the manifest's selected files at the v3 revision, the base model packages at the
 * base revision (from a cached index or a paged hub tree listing), the English vocab when needed,
 * and the default voice. The strict JSON helpers turn every wrong shape into a json type_error.
 * The folder on disk is the only state kept between calls.
 */
#include "engine/TTS/DudevaRer/V3/DudevaRerV3Assets.hpp"

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/Shared/Download/HFTreeLister.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "engine/Shared/JsonText.hpp"
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/crypto/Digest.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/MappedFile.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <limits>
#include <memory>
#include <set>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using platform::crypto::Digest;
using platform::foundation::FileSystem;
using platform::foundation::MappedFile;
using Assets = DudevaRerV3Assets;

constexpr std::string_view manifestFile = "manifest.json";
constexpr std::string_view baseIndexFile = "base-index-v3.json";
constexpr std::string_view englishVocabFile = "vocab.json";
// The vocab lives in the base tree, so it is fetched at the base revision and not under the v3
// prefix.
constexpr std::string_view englishVocabRemotePath = "ANE/vocab.json";
// selectedFiles refuses any manifest that does not list this file.
constexpr std::string_view nativeSourceFile = "fast/native-source.json";

// checkDependencies compares this as a set against the manifest's model list, so the order of the
// list and repeated names in it do not matter.
const std::set<std::string>& originalBaseModels() {
    static const std::set<std::string> names{"KokoroAlbert",   "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody",
                                             "KokoroNoise_v2", "KokoroVocoder",    "KokoroTail"};
    return names;
}

// Each of these must contribute its "<name>.mlpackage/Manifest.json" to the selected files, or the
// manifest is refused as incomplete.
constexpr std::array<std::string_view, 5> requiredPackages{"fast/KokoroAlbert_32", "fast/KokoroAlbert_64",
                                                           "fast/KokoroSourceGenerator", "decoder/KokoroDecoderPre_120",
                                                           "decoder/KokoroDecoderPre_200"};
// Files that each base package ending in ".mlpackage/" must list in the tree.
constexpr std::array<std::string_view, 3> requiredInModelPackage{
    "Manifest.json", "Data/com.apple.CoreML/model.mlmodel", "Data/com.apple.CoreML/weights/weight.bin"};
// Files that each compiled ".mlmodelc/" base bundle must list in the tree.
constexpr std::array<std::string_view, 3> requiredInCompiledBundle{"coremldata.bin", "model.mil",
                                                                   "weights/weight.bin"};

[[noreturn]] void downloadFailed(std::string message) {
    throw DudevaRerError(DudevaRerError::Case::downloadFailed, std::move(message));
}

[[noreturn]] void invalidVoice(std::string message) {
    throw DudevaRerError(DudevaRerError::Case::invalidVoicePack, std::move(message));
}

// Any variant not named falls back to "en", including spanish and french, which validateVariant
// refuses before ensure gets this far.
std::string_view languageCode(DudevaRerVariant variant) {
    switch (variant) {
        case DudevaRerVariant::mandarin: return "zh";
        case DudevaRerVariant::japanese: return "ja";
        default: return "en";
    }
}

// Only Mandarin has its own base directory; Japanese shares "ANE" with English.
std::string_view baseDirectory(DudevaRerVariant variant) {
    return variant == DudevaRerVariant::mandarin ? "ANE-zh" : "ANE";
}

// An empty list makes validateVoice refuse every voice for that variant.
std::vector<std::string_view> voicePrefixes(DudevaRerVariant variant) {
    switch (variant) {
        case DudevaRerVariant::english: return {"af_", "am_", "bf_", "bm_"};
        case DudevaRerVariant::mandarin: return {"zf_", "zm_"};
        case DudevaRerVariant::japanese: return {"jf_", "jm_"};
        default: return {};
    }
}

// substr clamps to the text's length, so a prefix longer than the text just compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Whole-file reads; an absent or unreadable file is simply not there.
std::optional<std::string> readPlainly(const fs::path& file) {
    try {
        return FileSystem::readFile(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Mapping lets large weight files be hashed without first copying them into a string; any failure
// returns null so the caller downloads again.
std::shared_ptr<const MappedFile> readMapped(const fs::path& file) {
    try {
        return MappedFile::map(file);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Parent folders are made first because base and voice paths can sit several levels below the
// folder.
void writeAtomically(const fs::path& file, std::string_view bytes) {
    FileSystem::createPrivateDirectories(file.parent_path());
    FileSystem::writeFileAtomically(file, bytes);
}

// A stop that lands while a request is under way ends the call as a stop,
// whatever the transfer reported.
template <typename Request>
auto cancellable(std::stop_token stop, Request request) {
    try {
        return request();
    } catch (...) {
        // Reached only when the request threw; if no stop was requested, the bare throw rethrows
        // the original error.
        throwIfCancelled(stop);
        throw;
    }
}

// --- strict JSON reading -----------------------------------------------------

[[noreturn]] void typeMismatch(const json& value, std::string_view key, std::string_view expected) {
    // Uses the library's type_error with id 302, so every shape error comes out as one json
    // exception type carrying the offending value.
    throw json::type_error::create(302, "\"" + std::string(key) + "\" must be " + std::string(expected), &value);
}

const json& member(const json& object, std::string_view key) {
    if (!object.is_object()) typeMismatch(object, key, "a member of an object");
    // A missing key throws the library's out_of_range from at.
    return object.at(std::string(key));
}

std::string stringValue(const json& value, std::string_view key) {
    if (!value.is_string()) typeMismatch(value, key, "a string");
    return value.get<std::string>();
}

// Floats such as 3.0 are not integers here, and unsigned values above the int64 maximum are
// refused instead of wrapping; 18446744073709551615 throws.
std::int64_t integerValue(const json& value, std::string_view key) {
    const bool fits = value.is_number_integer() &&
                      (!value.is_number_unsigned() ||
                       value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()));
    if (!fits) typeMismatch(value, key, "an integer");
    return value.get<std::int64_t>();
}

const json& arrayValue(const json& value, std::string_view key) {
    if (!value.is_array()) typeMismatch(value, key, "an array");
    return value;
}

// An optional member: absent or null means none.
const json* optionalMember(const json& object, std::string_view key) {
    const auto found = object.find(std::string(key));
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

Assets::File decodeFile(const json& object) {
    return {stringValue(member(object, "path"), "path"), integerValue(member(object, "bytes"), "bytes"),
            stringValue(member(object, "sha256"), "sha256")};
}

// Only the oid inside "lfs" is kept; an "lfs" object without a string oid throws.
Assets::TreeFile decodeTreeFile(const json& object) {
    Assets::TreeFile entry{stringValue(member(object, "type"), "type"), stringValue(member(object, "path"), "path"),
                           std::nullopt, std::nullopt, std::nullopt};
    if (const auto* size = optionalMember(object, "size")) entry.size = integerValue(*size, "size");
    if (const auto* oid = optionalMember(object, "oid")) entry.oid = stringValue(*oid, "oid");
    if (const auto* lfs = optionalMember(object, "lfs")) {
        entry.lfs = Assets::TreeFile::LFS{stringValue(member(*lfs, "oid"), "oid")};
    }
    return entry;
}

std::vector<Assets::TreeFile> decodeTreeArray(const json& array) {
    std::vector<Assets::TreeFile> entries;
    for (const auto& item : arrayValue(array, "entries")) entries.push_back(decodeTreeFile(item));
    return entries;
}

// --- the pinned release --------------------------------------------------------

void checkDependencies(const Assets::Manifest& manifest, DudevaRerVariant variant, const Assets::Pins& pins) {
    const auto& base = manifest.base;
    const std::set<std::string> models(base.models.begin(), base.models.end());
    if (manifest.language != languageCode(variant) || base.repoId != pins.repository ||
        base.revision != pins.baseRevision || base.directory != baseDirectory(variant) ||
        models != originalBaseModels()) {
        downloadFailed("Unexpected v3 checkpoint dependencies");
    }
}

// The local copy is kept only if its raw bytes hash to the pin; otherwise the manifest is fetched
// under the variant's v3 prefix and must hash to the same pin.
std::string acceptedManifest(DudevaRerVariant variant, const fs::path& folder, std::stop_token stop,
                             const Assets::Pins& pins) {
    const auto& pinned = pins.manifestSha256(variant);
    auto bytes = readPlainly(folder / manifestFile).value_or(std::string());
    if (Digest::sha256(bytes) == pinned) return bytes;
    bytes = Assets::fetch(Assets::prefix(variant) + "/" + std::string(manifestFile), pins.v3Revision, stop, pins);
    if (Digest::sha256(bytes) != pinned) downloadFailed("Invalid pinned v3 manifest checksum");
    return bytes;
}

// The path was already checked by selectedFiles. A local file passing size and digest is kept; a
// download is written only after it matches, so a bad download never replaces the local copy.
void ensureSelectedFile(const Assets::File& file, DudevaRerVariant variant, const fs::path& folder,
                        std::stop_token stop, const Assets::Pins& pins) {
    throwIfCancelled(stop);
    const auto local = folder / file.path;
    if (const auto mapped = readMapped(local); mapped && Assets::matches(mapped->bytes(), file)) return;
    const auto bytes = Assets::fetch(Assets::prefix(variant) + "/" + file.path, pins.v3Revision, stop, pins);
    if (!Assets::matches(bytes, file)) downloadFailed("Checksum mismatch: " + file.path);
    writeAtomically(local, bytes);
}

void ensureBaseFile(const Assets::TreeFile& entry, std::string_view directory, const fs::path& folder,
                    std::stop_token stop, const Assets::Pins& pins) {
    throwIfCancelled(stop);
    // Drops the base directory and its slash: with directory "ANE",
    // "ANE/KokoroAlbert.mlpackage/Manifest.json" lands at
    // folder/base/KokoroAlbert.mlpackage/Manifest.json. Entries arrive only through
    // basePackageFiles, whose prefixes all begin with directory + "/", so the offset is in range.
    const auto local = folder / "base" / entry.path.substr(directory.size() + 1);
    if (const auto mapped = readMapped(local); mapped && Assets::matches(mapped->bytes(), entry)) return;
    const auto bytes = Assets::fetch(entry.path, pins.baseRevision, stop, pins);
    if (!Assets::matches(bytes, entry)) downloadFailed("Checksum mismatch: " + entry.path);
    writeAtomically(local, bytes);
}

bool isPinnedEnglishVocab(std::string_view bytes, const Assets::Pins& pins) {
    // The size is compared first, so a wrong-length file is refused without hashing.
    return std::int64_t(bytes.size()) == pins.englishVocabBytes && Digest::sha256(bytes) == pins.englishVocabSha256;
}

void ensureEnglishVocab(const fs::path& folder, std::stop_token stop, const Assets::Pins& pins) {
    const auto local = folder / englishVocabFile;
    if (const auto bytes = readPlainly(local); bytes && isPinnedEnglishVocab(*bytes, pins)) return;
    const auto bytes = Assets::fetch(englishVocabRemotePath, pins.baseRevision, stop, pins);
    if (!isPinnedEnglishVocab(bytes, pins)) downloadFailed("Invalid English vocab checksum");
    writeAtomically(local, bytes);
}

// One listing page, refused unless it is a plain 200 within the hub client's page bound.
std::vector<Assets::TreeFile> listedPage(const platform::net::DataTransfer::Result& page) {
    // A transfer with no response also counts as a failed listing.
    if (!page.response || page.response->status != 200 || page.body.size() > HFTreeLister::maxPageBytes) {
        downloadFailed("Unable to list pinned base packages");
    }
    return Assets::decodeTreeFiles(page.body);
}

// Follows the hub's next-page links and collects every page's entries in order until no next link
// is given.
std::vector<Assets::TreeFile> listBaseTree(const Assets::Manifest& manifest, std::stop_token stop,
                                           const Assets::Pins& pins) {
    const auto tree = ModelRegistry::apiModels(pins.repository,
                                               "tree/" + pins.baseRevision + "/" + manifest.base.directory);
    // recursive=true lists the files nested inside packages; limit=1000 sets the page size asked
    // for.
    const auto firstText = tree.string() + "?recursive=true&limit=1000";
    auto next = platform::net::Url::parse(firstText);
    // A first URL that does not parse throws ModelRegistryError carrying the text.
    if (!next) throw ModelRegistryError(firstText);
    const auto allowedStart = ModelRegistry::baseURL() + "/api/models/" + pins.repository + "/";
    std::set<std::string> requested;
    std::vector<Assets::TreeFile> entries;
    while (true) {
        // insert reports false for a URL already requested, which stops a listing that loops back
        // on itself.
        if (!requested.insert(next->string()).second) downloadFailed("Repeated asset listing page");
        // The hub client's own listing bound: a hub answering with ever-new pages ends here.
        if (requested.size() > std::size_t(HFTreeLister::maxPagesPerFolder)) {
            downloadFailed("Unable to list pinned base packages");
        }
        const auto page = cancellable(stop, [&] { return ModelHub::fetchWithAuth(*next, stop); });
        const auto listed = listedPage(page);
        entries.insert(entries.end(), listed.begin(), listed.end());
        next = HFClient::nextPageURL(*page.response);
        if (!next) return entries;
        // A next link must stay under this repository's API path, so pagination cannot lead the
        // listing away from the pinned repository.
        if (!startsWith(next->string(), allowedStart)) downloadFailed("Invalid pagination URL");
    }
}

// A missing or unparseable cached index yields none and the tree is listed again; a parsed one
// still passes through basePackageFiles.
std::optional<std::vector<Assets::TreeFile>> cachedIndex(const fs::path& root) {
    const auto bytes = readPlainly(root / baseIndexFile);
    if (!bytes) return std::nullopt;
    try {
        return Assets::decodeTreeFiles(*bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Maps each base model name to its package prefix. Example: "KokoroProsody" in "ANE" becomes
// "ANE/KokoroProsody_v2.mlmodelc/"; "KokoroNoise_v2" is compiled only in "ANE-zh", so in "ANE" it
// is "ANE/KokoroNoise_v2.mlpackage/". The trailing slash keeps a prefix from matching a longer
// model name.
std::vector<std::string> packagePrefixes(const Assets::Manifest& manifest) {
    std::vector<std::string> prefixes;
    for (auto name : manifest.base.models) {
        if (name == "KokoroProsody" || name == "KokoroTail") name += "_v2";
        const bool compiled = name == "KokoroProsody_v2" || name == "KokoroTail_v2" ||
                              (manifest.base.directory == "ANE-zh" && name == "KokoroNoise_v2");
        prefixes.push_back(manifest.base.directory + "/" + name + (compiled ? ".mlmodelc/" : ".mlpackage/"));
    }
    return prefixes;
}

// Needs one of the variant's prefixes and only lowercase letters, digits and underscores, so a
// name can add no dots or separators when joined into file paths and URLs. "af_heart" passes for
// English and fails for Mandarin.
bool validVoiceName(std::string_view voice, DudevaRerVariant variant) {
    const auto prefixes = voicePrefixes(variant);
    const bool prefixed = std::any_of(prefixes.begin(), prefixes.end(), [&](auto p) { return startsWith(voice, p); });
    return prefixed && std::all_of(voice.begin(), voice.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
           });
}

std::string voiceRemotePath(const std::string& voice, DudevaRerVariant variant) {
    switch (variant) {
        case DudevaRerVariant::mandarin: return "ANE-zh/voices/" + voice + ".bin";
        case DudevaRerVariant::japanese: return "ANE-ja/voices/" + voice + ".bin";
        // English "af_heart" comes as a raw .bin; every other English voice comes as JSON under
        // "voices/" and is turned into bytes by decodeEnglishVoice.
        default: return voice == "af_heart" ? "ANE/" + voice + ".bin" : "voices/" + voice + ".json";
    }
}

void appendLittleEndian(std::string& out, float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    // Bytes go lowest first whatever the host's order: 1.0f, bits 0x3F800000, is written 00 00 80
    // 3F.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((bits >> shift) & 0xFF));
}

// Every member an array of numbers that a Float holds.
std::vector<float> floatRow(const json& value, const std::string& key) {
    std::vector<float> row;
    for (const auto& number : arrayValue(value, key)) {
        if (!number.is_number()) typeMismatch(number, key, "an array of numbers");
        const double wide = number.get<double>();
        // Non-finite values and values beyond the float range are refused instead of becoming
        // infinity; 1e39 throws.
        if (!std::isfinite(wide) || std::fabs(wide) > double(std::numeric_limits<float>::max())) {
            typeMismatch(number, key, "an array of numbers that fit a Float");
        }
        row.push_back(static_cast<float>(wide));
    }
    return row;
}

}  // namespace

const std::string& DudevaRerV3Pins::manifestSha256(DudevaRerVariant variant) const {
    switch (variant) {
        case DudevaRerVariant::mandarin: return mandarinManifestSha256;
        case DudevaRerVariant::japanese: return japaneseManifestSha256;
        // English's pin also serves any variant not named.
        default: return englishManifestSha256;
    }
}

// Order matters: the manifest is accepted and its dependencies checked before any file is fetched,
// and the manifest is written only after every selected file, base file, vocab and the default
// voice have been checked.
fs::path DudevaRerV3Assets::ensure(DudevaRerVariant variant, const std::optional<fs::path>& directory,
                                   std::stop_token stop, const Pins& pins) {
    validateVariant(variant);
    const auto folder = cacheDirectory(variant, directory, pins);
    FileSystem::createPrivateDirectories(folder);
    const auto manifestBytes = acceptedManifest(variant, folder, stop, pins);
    const auto manifest = decodeManifest(manifestBytes);
    checkDependencies(manifest, variant, pins);
    for (const auto& file : selectedFiles(manifest)) ensureSelectedFile(file, variant, folder, stop, pins);
    for (const auto& entry : baseIndex(manifest, folder, stop, pins)) {
        ensureBaseFile(entry, manifest.base.directory, folder, stop, pins);
    }
    if (variant == DudevaRerVariant::english) ensureEnglishVocab(folder, stop, pins);
    ensureVoice(std::string(defaultVoice(variant)), variant, folder, stop, pins);
    // Written even when it was read from disk, since the local copy may have been absent or differ
    // from the pin.
    writeAtomically(folder / manifestFile, manifestBytes);
    return folder;
}

// Looks at root/<voice>.bin, then root/voices/<voice>.bin, and returns the first that passes
// validVoiceData; local voices are checked for size and finite floats only, not against a digest.
// Downloads are always stored under "voices/".
fs::path DudevaRerV3Assets::ensureVoice(const std::string& voice, DudevaRerVariant variant, const fs::path& root,
                                        std::stop_token stop, const Pins& pins) {
    validateVoice(voice, variant);
    for (const auto& local : {root / (voice + ".bin"), root / "voices" / (voice + ".bin")}) {
        if (const auto bytes = readPlainly(local); bytes && validVoiceData(*bytes)) return local;
    }
    const auto remotePath = voiceRemotePath(voice, variant);
    auto bytes = fetch(remotePath, pins.baseRevision, stop, pins);
    if (endsWith(remotePath, ".json")) bytes = decodeEnglishVoice(bytes);
    if (!validVoiceData(bytes)) invalidVoice("Invalid downloaded voice size");
    const auto destination = root / "voices" / (voice + ".bin");
    writeAtomically(destination, bytes);
    return destination;
}

void DudevaRerV3Assets::validateVariant(DudevaRerVariant variant) {
    // Only these two are refused here; other variants pass.
    if (variant == DudevaRerVariant::spanish || variant == DudevaRerVariant::french) {
        throw DudevaRerError(DudevaRerError::Case::inputProcessingFailed,
                             "ANE-v3 currently supports English, Japanese and Mandarin");
    }
}

fs::path DudevaRerV3Assets::cacheDirectory(DudevaRerVariant variant, const std::optional<fs::path>& directory,
                                           const Pins& pins) {
    // Without a directory, the app's TTS cache "Models" folder is the root.
    const auto root = directory ? *directory : TtsCacheDirectory::ensure() / "Models";
    // The v3 revision and language code are path segments, so each pinned release and language has
    // its own folder.
    return root / "kokoro-82m-coreml" / "ANE-v3" / pins.v3Revision / languageCode(variant);
}

std::string DudevaRerV3Assets::prefix(DudevaRerVariant variant) {
    // English files sit directly under "ANE-v3"; Mandarin and Japanese under "ANE-v3/zh" and
    // "ANE-v3/ja".
    return variant == DudevaRerVariant::english ? "ANE-v3" : "ANE-v3/" + std::string(languageCode(variant));
}

void DudevaRerV3Assets::validatePath(std::string_view path) {
    // Empty or absolute paths, backslashes, and '?', '#' or '%' are refused before any segment is
    // looked at.
    bool unsafe = path.empty() || path.front() == '/' || path.find_first_of("\\?#%") != std::string_view::npos;
    // The loop runs only while nothing unsafe has been found and walks the '/'-separated segments.
    // "fast/a//b", "fast/../x" and a trailing "fast/" each hold an empty, "." or ".." segment and
    // are refused.
    for (std::size_t start = 0; !unsafe;) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto segment = path.substr(start, end - start);
        unsafe = segment.empty() || segment == "." || segment == "..";
        if (end == path.size()) break;
        start = end + 1;
    }
    if (unsafe) downloadFailed("Unsafe asset path: " + std::string(path));
}

platform::net::Url DudevaRerV3Assets::remoteURL(std::string_view path, std::string_view revision, const Pins& pins) {
    // The path is checked before it is joined, so it can only name a file below the revision and
    // cannot change the URL's meaning.
    validatePath(path);
    auto url = platform::net::Url::parse(ModelRegistry::baseURL() + "/" + pins.repository + "/resolve/" +
                                         std::string(revision) + "/" + std::string(path));
    if (!url) downloadFailed("Invalid asset URL");
    return *std::move(url);
}

std::string DudevaRerV3Assets::fetch(std::string_view path, std::string_view revision, std::stop_token stop,
                                     const Pins& pins) {
    const auto url = remoteURL(path, revision, pins);
    // The same stop token is handed to the hub task and to cancellable, so a stop during the
    // download is reported as a stop.
    return cancellable(stop, [&] {
        return ModelHub::fetchFile(url, "Kokoro ANE-v3 " + std::string(path), 4, 1.0, HubTask{stop});
    });
}

// A missing key throws out_of_range and a wrong type throws type_error; schema_version is only
// read here and is checked later by selectedFiles.
DudevaRerV3Assets::Manifest DudevaRerV3Assets::decodeManifest(std::string_view text) {
    const auto object = JsonText::parse(text);
    const auto& base = member(object, "base");
    Manifest manifest;
    manifest.schemaVersion = integerValue(member(object, "schema_version"), "schema_version");
    manifest.language = stringValue(member(object, "language"), "language");
    manifest.base.repoId = stringValue(member(base, "repo_id"), "repo_id");
    manifest.base.revision = stringValue(member(base, "revision"), "revision");
    manifest.base.directory = stringValue(member(base, "directory"), "directory");
    for (const auto& model : arrayValue(member(base, "models"), "models")) {
        manifest.base.models.push_back(stringValue(model, "models"));
    }
    for (const auto& file : arrayValue(member(object, "files"), "files")) manifest.files.push_back(decodeFile(file));
    return manifest;
}

std::vector<DudevaRerV3Assets::File> DudevaRerV3Assets::selectedFiles(const Manifest& manifest) {
    // Every listed path is checked, including those skipped below.
    if (manifest.schemaVersion != 1) downloadFailed("Unsupported v3 manifest");
    for (const auto& file : manifest.files) validatePath(file.path);
    std::vector<File> selected;
    std::set<std::string> paths;
    bool duplicate = false;
    // Keeps files inside "fast/" or "decoder/" packages, the native source, the vocab, and
    // top-level .bin files. "fast/KokoroAlbert_32.mlpackage/Manifest.json" is kept; "README.md"
    // and "voices/x.bin" are skipped.
    for (const auto& file : manifest.files) {
        const std::string_view path = file.path;
        const bool inPackage = (startsWith(path, "fast/") || startsWith(path, "decoder/")) &&
                               path.find(".mlpackage/") != std::string_view::npos;
        const bool topLevelBin = path.find('/') == std::string_view::npos && endsWith(path, ".bin");
        if (!inPackage && path != nativeSourceFile && path != englishVocabFile && !topLevelBin) continue;
        // A repeated path is remembered but does not stop the loop; it fails below together with
        // the completeness check.
        duplicate = !paths.insert(file.path).second || duplicate;
        selected.push_back(file);
    }
    const bool complete = paths.contains(std::string(nativeSourceFile)) &&
                          std::all_of(requiredPackages.begin(), requiredPackages.end(), [&](auto name) {
                              return paths.contains(std::string(name) + ".mlpackage/Manifest.json");
                          });
    if (duplicate || !complete) downloadFailed("Incomplete v3 manifest");
    return selected;
}

bool DudevaRerV3Assets::matches(std::string_view bytes, const File& file) {
    // Both the byte count and the SHA-256 must agree with the manifest entry.
    return std::int64_t(bytes.size()) == file.bytes && Digest::sha256(bytes) == file.sha256;
}

// A size is always required. LFS entries compare the SHA-256 with the LFS oid; other entries
// compare the git blob SHA-1, which hashes the header "blob <size>" plus a NUL before the content,
// so a 5-byte file is hashed as "blob 5", NUL, then its 5 bytes.
bool DudevaRerV3Assets::matches(std::string_view bytes, const TreeFile& treeFile) {
    if (!treeFile.size || *treeFile.size != std::int64_t(bytes.size())) return false;
    if (treeFile.lfs) return Digest::sha256(bytes) == treeFile.lfs->oid;
    if (!treeFile.oid) return false;
    Digest::Hasher blob(Digest::Hasher::Algorithm::sha1);
    // The NUL is added as a one-character string because a string literal would end at it.
    blob.update("blob " + std::to_string(bytes.size()) + std::string(1, '\0'));
    blob.update(bytes);
    return blob.finish() == *treeFile.oid;
}

std::vector<DudevaRerV3Assets::TreeFile> DudevaRerV3Assets::decodeTreeFiles(std::string_view text) {
    return decodeTreeArray(JsonText::parse(text));
}

// Absent optionals are left out, so decodeTreeFiles reads the same entries back from the cached
// index.
std::string DudevaRerV3Assets::encodeTreeFiles(const std::vector<TreeFile>& entries) {
    json array = json::array();
    for (const auto& entry : entries) {
        json object{{"type", entry.type}, {"path", entry.path}};
        if (entry.size) object["size"] = *entry.size;
        if (entry.oid) object["oid"] = *entry.oid;
        if (entry.lfs) object["lfs"] = {{"oid", entry.lfs->oid}};
        array.push_back(std::move(object));
    }
    return array.dump();
}

// Keeps only entries of type "file" lying under one of the manifest's package prefixes, in listing
// order, so directories and other files are dropped. Paths are checked only after this filter, so
// odd paths outside the packages do not fail the call.
std::vector<DudevaRerV3Assets::TreeFile> DudevaRerV3Assets::basePackageFiles(const std::vector<TreeFile>& candidates,
                                                                            const Manifest& manifest) {
    const auto prefixes = packagePrefixes(manifest);
    std::vector<TreeFile> kept;
    std::set<std::string> paths;
    for (const auto& entry : candidates) {
        const bool inPackage =
            std::any_of(prefixes.begin(), prefixes.end(), [&](const auto& p) { return startsWith(entry.path, p); });
        if (entry.type != "file" || !inPackage) continue;
        kept.push_back(entry);
        paths.insert(entry.path);
    }
    for (const auto& entry : kept) validatePath(entry.path);
    // Each package must list its required files: ".mlpackage/" prefixes use the model-package
    // list, the others the compiled-bundle list.
    for (const auto& packagePrefix : prefixes) {
        const auto& required = endsWith(packagePrefix, ".mlpackage/") ? requiredInModelPackage : requiredInCompiledBundle;
        for (const auto name : required) {
            if (!paths.contains(packagePrefix + std::string(name))) downloadFailed("Pinned base packages are incomplete");
        }
    }
    return kept;
}

// The tree is listed only when no readable cached index exists; a cached index that fails
// basePackageFiles throws rather than being listed again. The filtered entries are rewritten to
// the index on each call.
std::vector<DudevaRerV3Assets::TreeFile> DudevaRerV3Assets::baseIndex(const Manifest& manifest, const fs::path& root,
                                                                     std::stop_token stop, const Pins& pins) {
    auto candidates = cachedIndex(root);
    if (!candidates) candidates = listBaseTree(manifest, stop, pins);
    auto kept = basePackageFiles(*candidates, manifest);
    writeAtomically(root / baseIndexFile, encodeTreeFiles(kept));
    return kept;
}

void DudevaRerV3Assets::validateVoice(std::string_view voice, DudevaRerVariant variant) {
    // An unsupported language is reported before the voice name is looked at.
    if (voicePrefixes(variant).empty()) invalidVoice("Unsupported ANE-v3 language");
    if (!validVoiceName(voice, variant)) {
        invalidVoice("Voice '" + std::string(voice) + "' does not belong to " + std::string(rawValue(variant)));
    }
}

bool DudevaRerV3Assets::validVoiceData(std::string_view bytes) {
    // voiceBytes is 510 rows of 256 floats of 4 bytes: 510 × 256 × 4 = 522240.
    if (std::int64_t(bytes.size()) != voiceBytes) return false;
    for (std::size_t offset = 0; offset < bytes.size(); offset += 4) {
        std::uint32_t bits = 0;
        // Each 4-byte group is assembled little-endian; an exponent with all bits set is an
        // infinity or NaN, so the bytes 00 00 80 7F (+infinity) are refused.
        for (int i = 3; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(bytes[offset + i]);
        if ((bits & 0x7F800000u) == 0x7F800000u) return false;
    }
    return true;
}

std::string DudevaRerV3Assets::decodeEnglishVoice(std::string_view text) {
    const auto object = JsonText::parse(text);
    if (!object.is_object()) typeMismatch(object, "voice", "an object");
    std::map<std::string, std::vector<float>> rows;
    // Every member must be a row of numbers that fit a float, even a member whose key is not a row
    // number.
    for (const auto& [key, value] : object.items()) rows.emplace(key, floatRow(value, key));
    std::string bytes;
    bytes.reserve(std::size_t(voiceBytes));
    // Rows "1" to "510" are required, each exactly 256 values, and are written in numeric order; a
    // key such as "01" does not count as row 1.
    for (int row = 1; row <= 510; ++row) {
        const auto found = rows.find(std::to_string(row));
        if (found == rows.end() || found->second.size() != 256) {
            invalidVoice("Invalid English voice row " + std::to_string(row));
        }
        for (const float value : found->second) appendLittleEndian(bytes, value);
    }
    return bytes;
}

}  // namespace tessaro
