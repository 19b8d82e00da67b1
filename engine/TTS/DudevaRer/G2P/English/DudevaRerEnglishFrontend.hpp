#pragma once

#include "engine/TTS/DudevaRer/G2P/English/DudevaRerEnglishPhonemizer.hpp"

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessaro {

class AppLogger;
class LexiconAssetCache;
struct DudevaRerVocab;

// The English front end the Kokoro-vocabulary engines share: its assets, and
// the phonemizer over a vocabulary.
namespace DudevaRerEnglishFrontend {

using CustomLexicon = std::unordered_map<std::string, std::string>;

// The assets in the default synthesis cache: the G2P bundles with their models
// loaded, and the English lexicon.
void prepare(std::stop_token stop);

struct Phonemizer {
    std::shared_ptr<const DudevaRerEnglishPhonemizer> phonemizer;
    bool hasLexicon = false;  // without it the phonemizer is built again next time
};

// The vocabulary's punctuation and the lexicon cut to its symbols, loaded into
// `cache`. Without the lexicon the tables are empty; a lexicon that fails to
// load is logged.
Phonemizer make(const DudevaRerVocab& vocab, CustomLexicon customLexicon, LexiconAssetCache& cache,
                const AppLogger& logger);
// No punctuation and no lexicon, after a warning naming why the vocabulary is missing.
std::shared_ptr<const DudevaRerEnglishPhonemizer> withoutVocabulary(const char* why, CustomLexicon customLexicon,
                                                                    const AppLogger& logger);

// Every `from` in the phonemes replaced with `to`.
std::string replaceAll(std::string text, std::string_view from, std::string_view to);

}  // namespace DudevaRerEnglishFrontend
}  // namespace tessaro
