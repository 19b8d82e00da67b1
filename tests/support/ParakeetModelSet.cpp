/*
 * Builds the files of a scripted Parakeet model folder. parakeetVocabularyPieces makes placeholder
 * pieces and vocabularyJson turns them into JSON text. scriptedParakeetSet picks the version's
 * bundle file names for a precision, adds the front end, the prediction network and the given
 * joint, and attaches the vocabulary. The resulting ParakeetModelSet is either written into a
 * folder or turned into a HubRepository that holds the same names and bytes.
 */
#include "tests/support/ParakeetModelSet.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"

#include <nlohmann/json.hpp>

#include <fstream>

namespace testsupport {

namespace fs = std::filesystem;
using tessaro::AsrModels;
using tessaro::AsrModelVersion;

std::vector<std::string> parakeetVocabularyPieces(std::int64_t count, const std::map<std::int64_t, std::string>& words) {
    std::vector<std::string> pieces;
    pieces.reserve(static_cast<std::size_t>(count));
    // Every id first gets a distinct placeholder, so an id's piece can be told apart in decoded
    // text.
    for (std::int64_t id = 0; id < count; ++id) pieces.push_back("\u2581w" + std::to_string(id));
    // The guard keeps the fixed indices 7883 to 8020 inside the vector; smaller vocabularies get
    // no punctuation marks.
    if (count >= 8192) {
        pieces[7883] = ".";
        pieces[7956] = "?";
        pieces[8020] = "!";
    }
    // `words` is applied after the marks, so it can replace them, e.g. {7883: "hi"} puts "hi"
    // where "." was. Ids outside [0, count) are skipped.
    for (const auto& [id, piece] : words) {
        if (id >= 0 && id < count) pieces[static_cast<std::size_t>(id)] = piece;
    }
    return pieces;
}

std::string vocabularyJson(const std::vector<std::string>& pieces, bool asObject) {
    // In object form the keys are decimal strings; nlohmann's default object keeps keys sorted as
    // text, so the dump lists "0", "1", "10", "100", ...
    nlohmann::json json = asObject ? nlohmann::json::object() : nlohmann::json::array();
    for (std::size_t id = 0; id < pieces.size(); ++id) {
        if (asObject) {
            json[std::to_string(id)] = pieces[id];
        } else {
            json.push_back(pieces[id]);
        }
    }
    return json.dump();
}

void writeVocabulary(const fs::path& file, const std::vector<std::string>& pieces, bool asObject) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << vocabularyJson(pieces, asObject);
}

// Ids 0 to blank − 1 are the vocabulary, so the blank id is also the piece count.
std::int64_t vocabularySize(AsrModelVersion version) { return tessaro::blankId(version); }

void ParakeetModelSet::writeTo(const fs::path& folder) const {
    fs::create_directories(folder);
    for (const auto& [name, function] : bundles) platform::ml::writeScriptedBundle(folder / name, function);
    std::ofstream(folder / vocabularyFile, std::ios::binary) << vocabularyBytes;
}

HubRepository ParakeetModelSet::hubRepository() const {
    HubRepository repository(tessaro::remotePath(tessaro::repository(version)));
    for (const auto& [name, function] : bundles) repository.bundle(name, function);
    repository.file(vocabularyFile, vocabularyBytes);
    return repository;
}

ParakeetModelSet scriptedParakeetSet(AsrModelVersion version, const platform::ml::ScriptedFunction& joint,
                                     const std::map<std::int64_t, std::string>& words,
                                     tessaro::ParakeetEncoderPrecision precision,
                                     const ParakeetFrontEndOptions& frontEnd) {
    const AsrModels::FileNames names = AsrModels::getModelFileNames(version, precision);
    ParakeetModelSet set;
    set.version = version;
    // Fused versions get one front-end bundle stored under the preprocessor file name and no
    // separate encoder; the others get a preprocessor and an encoder.
    if (tessaro::hasFusedEncoder(version)) {
        set.bundles.emplace(AsrModels::preprocessorFile, parakeetFusedPreprocessor(frontEnd));
    } else {
        set.bundles.emplace(AsrModels::preprocessorFile, parakeetPreprocessor(frontEnd));
        set.bundles.emplace(names.encoder, parakeetEncoder(frontEnd));
    }
    set.bundles.emplace(names.decoder, parakeetPredictionNetwork(tessaro::decoderLayers(version)));
    set.bundles.emplace(names.joint, joint);
    set.vocabularyFile = names.vocabulary;
    // Only tdtJa's vocabulary is written as an object keyed by id; every other version gets an
    // array.
    set.vocabularyBytes = vocabularyJson(parakeetVocabularyPieces(vocabularySize(version), words),
                                         version == AsrModelVersion::tdtJa);
    return set;
}

}  // namespace testsupport
