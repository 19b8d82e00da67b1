/*
 * Builds the hub content the engine tests download. legacyRepository lays out three folders, each
 * with scripted stage bundles, their programs and a vocabulary, plus voice packs and a g2pW bundle
 * that is written to a scratch folder and copied in. serveV3Release takes a v3 release, swaps each
 * scripted manifest for one that describes a runnable model and the vocabulary for the caller's,
 * serves it, and returns pins that match that vocabulary.
 */
#include "tests/support/KokoroHub.hpp"

#include "platform/crypto/Digest.hpp"
#include "tests/support/DudevaRerV3ScriptedModels.hpp"
#include "tests/support/FileBytes.hpp"
#include "tests/support/G2pwScriptedModels.hpp"
#include "tests/support/KokoroStageProgram.hpp"
#include "tests/support/KokoroV3Release.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <algorithm>
#include <map>

namespace testsupport::kokoro {
namespace {

namespace fs = std::filesystem;
using tessaro::DudevaRerVariant;

// Raw stage names in order; each becomes one bundle per folder unless skipped.
const char* const stages[] = {"albert", "postAlbert", "alignment", "prosody", "noise", "vocoder", "tail"};
constexpr const char* scriptedManifest = "scripted-model.json";

// A stage listed in skipStages is left out. Any other stage gets a bundle built from its script,
// or a default StageScript, plus a model.mil with the flexible-shape attribute. The vocabulary is
// added once per folder in every case.
void addStages(HubRepository& repository, const std::string& folder, const LegacyOptions& options) {
    for (const std::string stage : stages) {
        if (std::find(options.skipStages.begin(), options.skipStages.end(), stage) != options.skipStages.end()) continue;
        const auto found = options.script.find(stage);
        const auto path = folder + "/" + dudevarer::bundleName(stage);
        repository.bundle(path, dudevarer::stageFunction(stage, found == options.script.end() ? dudevarer::StageScript{}
                                                                                             : found->second));
        repository.file(path + "/model.mil", stageProgram(true));
    }
    repository.file(folder + "/vocab.json", options.vocab);
}

// The scripted ANE-v3 model key of a model file's stem ("KokoroAlbert_32" → "Albert_32").
std::string keyOf(std::string stem) {
    // Strips the six-letter prefix and a trailing "_v2", and renames "DecoderPre_" to "Decoder_":
    // "KokoroNoise_v2" gives "Noise", "KokoroDecoderPre_120" gives "Decoder_120". The first substr
    // is unconditional, so the stem must start with the prefix.
    stem = stem.substr(std::string("Kokoro").size());
    if (stem.ends_with("_v2")) stem.resize(stem.size() - 3);
    if (stem.starts_with("DecoderPre_")) stem = "Decoder_" + stem.substr(std::string("DecoderPre_").size());
    return stem;
}

// The manifest of a runnable scripted ANE-v3 model for the model the file belongs to.
std::string runnableManifest(const std::string& path) {
    // Drops "/scripted-model.json" to reach the model folder, whose stem names the model, e.g.
    // ".../KokoroAlbert_32.mlpackage" gives "KokoroAlbert_32". The runnable model is written to a
    // scratch folder, and only its manifest bytes are kept.
    const auto modelFolder = path.substr(0, path.size() - std::string(scriptedManifest).size() - 1);
    const auto stem = fs::path(modelFolder).stem().string();
    const TemporaryFolder scratch;
    dudevarerv3::writeModel(scratch.path(), stem, keyOf(stem), {}, true);
    return readFileBytes(scratch / (stem + ".mlpackage") / scriptedManifest);
}

// Only files named scripted-model.json get new bytes; every other file keeps its own.
void makeRunnable(std::vector<KokoroV3ReleaseFile>& files) {
    for (auto& file : files) {
        if (file.path.ends_with(std::string("/") + scriptedManifest)) file.bytes = runnableManifest(file.path);
    }
}

// Replaces the bytes of every file with exactly this path; a path that is not present changes
// nothing.
void replace(std::vector<KokoroV3ReleaseFile>& files, const std::string& path, const std::string& bytes) {
    for (auto& file : files) {
        if (file.path == path) file.bytes = bytes;
    }
}

}  // namespace

// Each path is made relative to folder with forward slashes and appended to prefix as is, so
// prefix needs its trailing "/".
void addFolder(HubRepository& repository, const fs::path& folder, const std::string& prefix) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            repository.file(prefix + fs::relative(entry.path(), folder).generic_string(), readFileBytes(entry.path()));
        }
    }
}

// Built once, on first call. Token ids start at 1 in list order: space is 1, "," is 2, and the
// letters follow the ten punctuation entries, so "a" is 11. A symbol equal to a double quote would
// be escaped before it is written.
const std::string& vocabJson() {
    static const std::string json = [] {
        std::vector<std::string> symbols{" ", ",", ".", "!", "?", ";", ":", "\u2014", "\u2026", "T"};
        for (char letter = 'a'; letter <= 'z'; ++letter) symbols.emplace_back(1, letter);
        for (const char* ipa : {"\u0259", "\u025b", "\u027e", "\u0294", "\u00f0", "\u03b8", "\u0283", "\u0292",
                                "\u014b", "\u0251", "\u0254", "\u026a", "\u028a", "\u02c8", "\u02cc", "\u02d0",
                                "\u00e6", "\u0279", "\u0261", "\u028c", "\u0250", "\u0268", "\u0272", "\u0255"}) {
            symbols.emplace_back(ipa);
        }
        std::string text = "{";
        for (std::size_t index = 0; index < symbols.size(); ++index) {
            const std::string escaped = symbols[index] == "\"" ? "\\\"" : symbols[index];
            text += (index ? ", \"" : "\"") + escaped + "\": " + std::to_string(index + 1);
        }
        return text + "}";
    }();
    return json;
}

// All three folders get the same stage options. With validDefaultVoices false, each folder's
// default voice becomes too short to be a pack, while the other three voices of the "ANE" folder
// stay valid. The g2pW bundle is copied under "ANE-zh/g2pw/g2pw.mlmodelc/" and then given the
// non-flexible program.
HubRepository legacyRepository(const LegacyOptions& options) {
    HubRepository repository(repositoryName);
    addStages(repository, "ANE", options);
    addStages(repository, "ANE-zh", options);
    addStages(repository, "ANE-ja", options);
    const auto pack = [&](int seed) { return options.validDefaultVoices ? KokoroV3Release::voicePack(seed) : "short"; };
    repository.file("ANE/af_heart.bin", pack(1));
    repository.file("ANE-zh/voices/zf_001.bin", pack(2));
    repository.file("ANE-ja/voices/jf_alpha.bin", pack(3));
    repository.file("ANE/am_adam.bin", KokoroV3Release::voicePack(4));
    repository.file("ANE/ef_dora.bin", KokoroV3Release::voicePack(5));
    repository.file("ANE/ff_siwis.bin", KokoroV3Release::voicePack(6));
    const TemporaryFolder g2pw;
    writeG2pwScriptedBundle(g2pw / "g2pw.mlmodelc");
    addFolder(repository, g2pw / "g2pw.mlmodelc", "ANE-zh/g2pw/g2pw.mlmodelc/");
    repository.file("ANE-zh/g2pw/g2pw.mlmodelc/model.mil", stageProgram(false));  // a whole bundle has its program
    return repository;
}

// The English variant keeps its vocabulary in the base files and every other variant in the
// language files, so the replacement goes where the variant reads it. release.serve pins the
// default English vocabulary, so the vocabulary pins are then rewritten to the served vocabulary's
// size and SHA-256.
tessaro::DudevaRerV3Assets::Pins serveV3Release(LoopbackHub& hub, DudevaRerVariant variant, const std::string& vocab) {
    KokoroV3Release release(variant);
    makeRunnable(release.languageFiles);
    makeRunnable(release.baseFiles);
    if (variant == DudevaRerVariant::english) {
        replace(release.baseFiles, "ANE/vocab.json", vocab);
    } else {
        replace(release.languageFiles, "vocab.json", vocab);
    }
    auto pins = release.serve(hub);
    pins.englishVocabBytes = static_cast<std::int64_t>(vocab.size());
    pins.englishVocabSha256 = platform::crypto::Digest::sha256(vocab);
    return pins;
}

}  // namespace testsupport::kokoro
