/*
 * Generates a variant's v3 release as two in-memory file lists, language files and base files.
 * Each list holds scripted model packages or compiled bundles, plus program, weight, voice and
 * vocabulary files. serve publishes the language files with a generated manifest under the
 * variant's prefix at the v3 revision, the base files at the base revision, and a recursive
 * listing of the variant's base directory split into linked pages. It returns pins whose manifest
 * digest matches manifestBytes. The default lists are generated once per process and copied into
 * each release, which a test may edit, along with editManifest, before serving.
 */
#include "tests/support/KokoroV3Release.hpp"

#include "platform/crypto/Digest.hpp"
#include "platform/ml/ScriptedModel.hpp"
#include "tests/support/FileBytes.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <bit>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tessaro::DudevaRerV3Assets;
using Variant = tessaro::DudevaRerVariant;

// Default-constructed pins, read only for their repository and revision names; the manifest,
// listing and resolve paths all point at these.
const DudevaRerV3Assets::Pins published;

// Language packages served in every release, all as uncompiled .mlpackage folders.
constexpr const char* languagePackages[] = {"fast/KokoroAlbert_32", "fast/KokoroAlbert_64", "fast/KokoroSourceGenerator",
                                            "decoder/KokoroDecoderPre_120", "decoder/KokoroDecoderPre_200"};
// Base model names, written as is into the manifest; basePackages adds "_v2" to prosody and tail.
const std::vector<std::string> baseModels{"KokoroAlbert",   "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody",
                                         "KokoroNoise_v2", "KokoroVocoder",    "KokoroTail"};

// The files of a scripted package or bundle named after its model, with the
// program and weight files a real one carries.
std::vector<KokoroV3ReleaseFile> scriptedFiles(const std::string& path, bool compiled) {
    // A scratch folder holds the written files, and only their bytes are returned. The function is
    // named after the path's stem, e.g. "fast/KokoroAlbert_32.mlpackage" gives "KokoroAlbert_32".
    const TemporaryFolder scratch;
    const auto root = scratch / "model";
    const auto stem = fs::path(path).stem().string();
    const platform::ml::ScriptedFunction function{stem, {}};
    std::vector<std::pair<std::string, std::string>> extra;
    if (compiled) {
        platform::ml::writeScriptedBundle(root, function);
        extra = {{"model.mil", "program " + stem + "\n"}, {"weights/weight.bin", "weights of " + stem}};
    } else {
        platform::ml::writeScriptedPackage(root, function);
        extra = {{"Data/com.apple.CoreML/model.mlmodel", "model " + stem + "\n"},
                 {"Data/com.apple.CoreML/weights/weight.bin", "weights of " + stem}};
    }
    // Sorted so that the file order, and with it the manifest and listing, does not depend on
    // directory iteration order.
    std::vector<fs::path> written;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (item.is_regular_file()) written.push_back(item.path());
    }
    std::sort(written.begin(), written.end());
    std::vector<KokoroV3ReleaseFile> files;
    for (const auto& item : written) {
        files.push_back({path + "/" + item.lexically_relative(root).generic_string(), readFileBytes(item)});
    }
    // The program and weight files come after the written ones and take the lfs identity; the
    // written files keep the struct's default identity.
    for (auto& [name, bytes] : extra) {
        files.push_back({path + "/" + name, std::move(bytes), ContentIdentity::lfs});
    }
    return files;
}

void append(std::vector<KokoroV3ReleaseFile>& to, std::vector<KokoroV3ReleaseFile> files) {
    for (auto& file : files) to.push_back(std::move(file));
}

std::string languageVocab() { return R"({"vocab": {"a": 1, "b": 2}})"; }

std::string languageCode(Variant variant) {
    switch (variant) {
        case Variant::mandarin: return "zh";
        case Variant::japanese: return "ja";
        default: return "en";
    }
}

// The base packages of one base directory, named as the resolver expects them.
std::vector<KokoroV3ReleaseFile> basePackages(const std::string& directory) {
    std::vector<KokoroV3ReleaseFile> files;
    for (auto name : baseModels) {
        // Prosody and tail gain "_v2" (noise already has it), giving e.g.
        // "ANE/KokoroProsody_v2.mlmodelc". Prosody and tail are compiled bundles in every
        // directory, noise only in "ANE-zh", and the rest are packages.
        if (name == "KokoroProsody" || name == "KokoroTail") name += "_v2";
        const bool compiled = name == "KokoroProsody_v2" || name == "KokoroTail_v2" ||
                              (directory == "ANE-zh" && name == "KokoroNoise_v2");
        append(files, scriptedFiles(directory + "/" + name + (compiled ? ".mlmodelc" : ".mlpackage"), compiled));
    }
    return files;
}

// Throws std::out_of_range naming the path when no file matches, so languageFile and baseFile fail
// instead of returning stale bytes.
const KokoroV3ReleaseFile& find(const std::vector<KokoroV3ReleaseFile>& files, const std::string& path) {
    const auto found = std::find_if(files.begin(), files.end(), [&](const auto& file) { return file.path == path; });
    if (found == files.end()) throw std::out_of_range("no release file " + path);
    return *found;
}

// A tree entry: git and lfs identities add "oid", the SHA-1 of "blob", the size, a zero byte and
// the bytes; lfs also adds the SHA-256 and size; none keeps only type, path and size.
json treeEntry(const KokoroV3ReleaseFile& file) {
    json entry{{"type", "file"}, {"path", file.path}, {"size", file.bytes.size()}};
    using platform::crypto::Digest;
    if (file.identity != ContentIdentity::none) {
        entry["oid"] = Digest::sha1("blob " + std::to_string(file.bytes.size()) + std::string(1, '\0') + file.bytes);
    }
    if (file.identity == ContentIdentity::lfs) entry["lfs"] = {{"oid", Digest::sha256(file.bytes)}, {"size", file.bytes.size()}};
    return entry;
}


// Generated once per process: every release starts from the same contents.
const std::vector<KokoroV3ReleaseFile>& defaultLanguageFiles() {
    // A static initialised from a lambda runs once, even with concurrent callers; every release
    // copies this list.
    static const auto files = [] {
        std::vector<KokoroV3ReleaseFile> generated;
        for (const char* package : languagePackages) {
            append(generated, scriptedFiles(std::string(package) + ".mlpackage", false));
        }
        // native-source.json uses the default arguments of nativeSourceJson.
        generated.push_back({"fast/native-source.json", KokoroV3Release::nativeSourceJson()});
        return generated;
    }();
    return files;
}

const std::vector<KokoroV3ReleaseFile>& defaultBaseFiles() {
    // Holds the base packages of "ANE" and "ANE-zh" plus the English vocabulary and voice files,
    // some of which lie outside both package directories.
    static const auto files = [] {
        std::vector<KokoroV3ReleaseFile> generated;
        append(generated, basePackages("ANE"));
        append(generated, basePackages("ANE-zh"));
        generated.push_back({"ANE/vocab.json", KokoroV3Release::englishVocab()});
        generated.push_back({"ANE/af_heart.bin", KokoroV3Release::voicePack(1), ContentIdentity::lfs});
        generated.push_back({"voices/bf_emma.json", KokoroV3Release::englishVoiceJson(2), ContentIdentity::lfs});
        generated.push_back({"ANE-zh/voices/zf_001.bin", KokoroV3Release::voicePack(3), ContentIdentity::lfs});
        generated.push_back({"ANE-ja/voices/jf_alpha.bin", KokoroV3Release::voicePack(4), ContentIdentity::lfs});
        return generated;
    }();
    return files;
}

}  // namespace

// Copies the shared default lists; any variant other than English adds its own small vocab.json to
// the language files.
KokoroV3Release::KokoroV3Release(Variant variant)
    : variant(variant), languageFiles(defaultLanguageFiles()), baseFiles(defaultBaseFiles()) {
    if (variant != Variant::english) languageFiles.push_back({"vocab.json", languageVocab()});
}

// Lists each language file with its size and SHA-256, in list order; the manifest itself is not
// among them. editManifest, when set, may change the JSON before it is dumped with indent 2, and
// pins digests that same output.
std::string KokoroV3Release::manifestBytes() const {
    json files = json::array();
    for (const auto& file : languageFiles) {
        files.push_back({{"path", file.path}, {"bytes", file.bytes.size()}, {"sha256", platform::crypto::Digest::sha256(file.bytes)}});
    }
    json manifest{{"schema_version", 1},
                  {"language", languageCode(variant)},
                  {"base",
                   {{"repo_id", published.repository},
                    {"revision", published.baseRevision},
                    {"directory", baseDirectory(variant)},
                    {"models", baseModels}}},
                  {"files", files}};
    if (editManifest) editManifest(manifest);
    return manifest.dump(2);
}

// All three manifest pins get the same digest, so whichever variant resolves it, this release's
// manifest matches. The vocabulary pins follow the default English vocabulary, not any
// replacement.
KokoroV3Release::Pins KokoroV3Release::pins() const {
    Pins pins;
    const auto digest = platform::crypto::Digest::sha256(manifestBytes());
    pins.englishManifestSha256 = pins.mandarinManifestSha256 = pins.japaneseManifestSha256 = digest;
    pins.englishVocabBytes = static_cast<std::int64_t>(englishVocab().size());
    pins.englishVocabSha256 = platform::crypto::Digest::sha256(englishVocab());
    return pins;
}

// Serves both repositories, then each listing page under listingKey(page); the returned pins are
// computed from the release as it stands at this call.
KokoroV3Release::Pins KokoroV3Release::serve(LoopbackHub& hub) const {
    hub.serve(languageRepository());
    hub.serve(baseRepository());
    const auto pages = listingPages(hub.baseUrl());
    for (std::size_t page = 0; page < pages.size(); ++page) hub.serve(listingKey(page), pages[page]);
    return pins();
}

// Only base files under the variant's directory are listed, in one flat recursive list. Pages hold
// listingPageSize entries, and there is at least one page even when the list is empty: with a page
// size of 10, 25 entries give pages of 10, 10 and 5. Every page but the last links to the next by
// its full URL.
std::vector<HubAnswer> KokoroV3Release::listingPages(const std::string& baseUrl) const {
    const auto directory = baseDirectory(variant) + "/";
    json entries = json::array();
    for (const auto& file : baseFiles) {
        if (file.path.compare(0, directory.size(), directory) == 0) entries.push_back(treeEntry(file));
    }
    const std::size_t pageCount = std::max<std::size_t>(1, (entries.size() + listingPageSize - 1) / listingPageSize);
    std::vector<HubAnswer> pages;
    for (std::size_t page = 0; page < pageCount; ++page) {
        const auto first = entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), page * listingPageSize));
        const auto last =
            entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), (page + 1) * listingPageSize));
        HubAnswer answer;
        answer.body = json(json::array_t(first, last)).dump();
        answer.contentType = "application/json";
        if (page + 1 < pageCount) {
            answer.extraHeaders.emplace_back("Link", "<" + baseUrl + listingKey(page + 1) + ">; rel=\"next\"");
        }
        pages.push_back(std::move(answer));
    }
    return pages;
}

// Page 0 has no cursor and page k adds "&cursor=k", matching the Link of the page before it.
std::string KokoroV3Release::listingKey(std::size_t page) const {
    return "/api/models/" + published.repository + "/tree/" + published.baseRevision + "/" + baseDirectory(variant) +
           "?recursive=true&limit=1000" + (page == 0 ? "" : "&cursor=" + std::to_string(page));
}

// Language files live under the variant's prefix at the v3 revision; base files sit at the
// repository root at the base revision.
std::string KokoroV3Release::languageResolvePath(const std::string& path) const {
    return "/" + published.repository + "/resolve/" + published.v3Revision + "/" +
           DudevaRerV3Assets::prefix(variant) + "/" + path;
}

std::string KokoroV3Release::baseResolvePath(const std::string& path) const {
    return "/" + published.repository + "/resolve/" + published.baseRevision + "/" + path;
}

const std::string& KokoroV3Release::languageFile(const std::string& path) const {
    return find(languageFiles, path).bytes;
}

const std::string& KokoroV3Release::baseFile(const std::string& path) const { return find(baseFiles, path).bytes; }

// Only Mandarin has its own base directory; every other variant uses "ANE".
std::string KokoroV3Release::baseDirectory(Variant variant) { return variant == Variant::mandarin ? "ANE-zh" : "ANE"; }

// Steps by 7 per index and 13 per seed modulo 64, shifted by 32 and divided by 8, so values lie in
// [-4, 3.875] in steps of 0.125; seed 1 at index 0 gives (13 - 32) / 8 = -2.375.
float KokoroV3Release::voiceValue(int seed, std::size_t index) {
    return static_cast<float>(static_cast<int>((index * 7 + static_cast<std::size_t>(seed) * 13) % 64) - 32) / 8.0f;
}

// 510 * 256 float32 values, 522240 bytes, written low byte first through shifts, so the layout is
// little-endian on any host.
std::string KokoroV3Release::voicePack(int seed) {
    std::string bytes(510 * 256 * 4, '\0');
    for (std::size_t i = 0; i < 510 * 256; ++i) {
        const auto bits = std::bit_cast<std::uint32_t>(voiceValue(seed, i));
        for (std::size_t b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xFF);
    }
    return bytes;
}

// The same values as voicePack as JSON: keys "1" to "510", each a row of 256 numbers printed with
// %g, which prints these eighth-steps exactly.
std::string KokoroV3Release::englishVoiceJson(int seed) {
    std::string text = "{";
    for (std::size_t row = 0; row < 510; ++row) {
        text += (row == 0 ? "\"" : ",\"") + std::to_string(row + 1) + "\":[";
        for (std::size_t column = 0; column < 256; ++column) {
            char number[32];
            std::snprintf(number, sizeof number, "%s%g", column == 0 ? "" : ",", voiceValue(seed, row * 256 + column));
            text += number;
        }
        text += "]";
    }
    return text + "}";
}

// Padded with spaces to 1416 bytes; pins takes its size and digest from these exact bytes.
const std::string& KokoroV3Release::englishVocab() {
    static const std::string vocab = [] {
        std::string text = R"({"vocab": {"a": 1, "b": 2, "c": 3}})";
        text.resize(1416, ' ');
        return text;
    }();
    return vocab;
}

// The manifest is added after the language files under the same prefix, with HubRepository::file's
// default lfs identity.
HubRepository KokoroV3Release::languageRepository() const {
    HubRepository repository(published.repository, published.v3Revision);
    const auto prefix = DudevaRerV3Assets::prefix(variant) + "/";
    for (const auto& file : languageFiles) repository.file(prefix + file.path, file.bytes, file.identity);
    repository.file(prefix + "manifest.json", manifestBytes());
    return repository;
}

// Each base file keeps its own identity, so files that carry none are listed without content ids.
HubRepository KokoroV3Release::baseRepository() const {
    HubRepository repository(published.repository, published.baseRevision);
    for (const auto& file : baseFiles) repository.file(file.path, file.bytes, file.identity);
    return repository;
}

// A basis of 11 frequency bins by 20 samples, bin-major: real holds cos(2πkn/20) and imag
// -sin(2πkn/20), 220 values each. Bin 0 therefore gives twenty 1s in real and twenty zeros in
// imag.
std::string KokoroV3Release::nativeSourceJson(const std::vector<float>& weights, float bias) {
    std::vector<float> real;
    std::vector<float> imag;
    for (int bin = 0; bin <= 10; ++bin) {
        for (int n = 0; n < 20; ++n) {
            const double angle = 2 * std::numbers::pi * bin * n / 20;
            real.push_back(static_cast<float>(std::cos(angle)));
            imag.push_back(static_cast<float>(-std::sin(angle)));
        }
    }
    return json{{"linear_weights", weights}, {"linear_bias", bias}, {"real_basis", real}, {"imag_basis", imag}}.dump();
}

}  // namespace testsupport
