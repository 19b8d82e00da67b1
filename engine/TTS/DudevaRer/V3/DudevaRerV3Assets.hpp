#pragma once

#include "engine/TTS/DudevaRer/DudevaRerVariant.hpp"
#include "platform/net/Url.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// The release the resolver trusts. The default is the published one; tests
// pin releases they generate.
struct DudevaRerV3Pins {
    std::string repository = "Norvale/kokoro-82m-coreml";
    std::string v3Revision = "6c0750dd02ef9d981fb82f147d784a3f171755ee";
    std::string baseRevision = "006395f65025af251858b1ab0a7178a6a1e73f9f";
    std::string englishManifestSha256 = "445815d58ff6b3df588e154bc2ff72dd3cd1126d48d71d8050f683f1720259b6";
    std::string mandarinManifestSha256 = "b27d67089f99d4de1d965d349a619c04d08acf1a16e917223864ae479c0f9702";
    std::string japaneseManifestSha256 = "588ef27b57d604b66f4b45a13f1ec2d03f42dbf2df64bae09574c586bf3a58db";
    std::int64_t englishVocabBytes = 1416;
    std::string englishVocabSha256 = "8d65b0188b77eafc60751dac42bbac7ab5f5685074af44db91d1877b42dc1d7c";

    const std::string& manifestSha256(DudevaRerVariant variant) const;
};

// Resolves the language folder of the ANE-v3 Kokoro release: every file is
// addressed at a fixed hub revision and checked against a size and a digest,
// local or downloaded, before it is accepted. The folder on disk is the only
// state. Failures are DudevaRerError; hub, file-system and JSON errors pass
// through unchanged.
class DudevaRerV3Assets {
public:
    using Pins = DudevaRerV3Pins;

    struct File {
        std::string path;
        std::int64_t bytes = 0;
        std::string sha256;
    };

    struct Manifest {
        struct Base {
            std::string repoId;
            std::string revision;
            std::string directory;
            std::vector<std::string> models;
        };
        std::int64_t schemaVersion = 0;
        std::string language;
        Base base;
        std::vector<File> files;
    };

    // One entry of the hub's tree listing and of "base-index-v3.json".
    struct TreeFile {
        struct LFS {
            std::string oid;
        };
        std::string type;
        std::string path;
        std::optional<std::int64_t> size;
        std::optional<std::string> oid;
        std::optional<LFS> lfs;
    };

    static constexpr std::int64_t voiceBytes = 522240;

    // Blocking; `stop` is checked before each selected file and each base file.
    static std::filesystem::path ensure(DudevaRerVariant variant, const std::optional<std::filesystem::path>& directory,
                                        std::stop_token stop = {}, const Pins& pins = {});
    static std::filesystem::path ensureVoice(const std::string& voice, DudevaRerVariant variant,
                                             const std::filesystem::path& root, std::stop_token stop = {},
                                             const Pins& pins = {});
    static void validateVariant(DudevaRerVariant variant);

    static std::filesystem::path cacheDirectory(DudevaRerVariant variant,
                                                const std::optional<std::filesystem::path>& directory,
                                                const Pins& pins = {});
    static std::string prefix(DudevaRerVariant variant);
    static void validatePath(std::string_view path);
    static platform::net::Url remoteURL(std::string_view path, std::string_view revision, const Pins& pins = {});
    static std::string fetch(std::string_view path, std::string_view revision, std::stop_token stop = {},
                             const Pins& pins = {});

    // Every key required with its JSON type; unknown keys ignored.
    static Manifest decodeManifest(std::string_view json);
    static std::vector<File> selectedFiles(const Manifest& manifest);
    static bool matches(std::string_view bytes, const File& file);
    static bool matches(std::string_view bytes, const TreeFile& treeFile);

    static std::vector<TreeFile> decodeTreeFiles(std::string_view json);
    static std::string encodeTreeFiles(const std::vector<TreeFile>& entries);
    // The entries of the manifest's base packages, in order; throws when one
    // breaks the path rules or a package misses a required file.
    static std::vector<TreeFile> basePackageFiles(const std::vector<TreeFile>& candidates, const Manifest& manifest);
    static std::vector<TreeFile> baseIndex(const Manifest& manifest, const std::filesystem::path& root,
                                           std::stop_token stop = {}, const Pins& pins = {});

    static void validateVoice(std::string_view voice, DudevaRerVariant variant);
    static bool validVoiceData(std::string_view bytes);
    static std::string decodeEnglishVoice(std::string_view json);
};

}  // namespace tessaro
