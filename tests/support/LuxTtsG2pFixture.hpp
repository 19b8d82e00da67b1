/*
 * Builds a LuxTTS G2P lexicon as tab-separated text and an aux table as JSON, both held in code.
 * compressedLexicon raw-deflates the lexicon on every call; data parses the aux table and then the
 * compressed lexicon into one LuxTtsG2pData; writeBundle puts both resources on disk under the
 * names a bundle folder uses.
 */
#pragma once

#include "engine/TTS/LuxTTS/G2P/LuxTtsG2pData.hpp"
#include "platform/foundation/RawDeflate.hpp"
#include "tests/support/FileBytes.hpp"

#include <filesystem>
#include <string>

// A small LuxTTS G2P lexicon and aux table: every row variant, every phrase
// form and flag, homographs, context sets and letter names. Tags such as "_F"
// (final), "_P" (pause) or "_MC" (phrase midcap) show which form was chosen.
namespace testsupport::LuxTtsG2pFixture {

// One word per line followed by tab-separated pronunciations; empty columns keep later ones in
// place, as in the rows for yes, now and far.
inline std::string lexiconText() {
    return "hello\thəlˈoʊ\n"
           "world\twˈɜːld\twˈɜːld_F\n"
           "bye\tbˈaɪ\n"
           "well\twˈɛl\n"
           "known\tnˈoʊn\tnˈoʊn_F\n"
           "x-ray\tˈɛksɹeɪ\n"
           "example\tɪɡzˈæmpəl\n"
           "com\tkˈɑːm\n"
           "what\twˈʌt\n"
           "why\twˈaɪ\n"
           "wait\twˈeɪt\twˈeɪt_F\n"
           "a\tˈeɪ\tˈeɪ_F\tə\n"
           "b\tbˈiː\n"
           "say\tsˈeɪ\n"
           "yes\tjˈɛs\tjˈɛs_F\t\t\tjˈɛs_P\n"
           "now\tnˈaʊ\tnˈaʊ_F\t\t\tnˈaʊ_P\n"
           "the\tðə\t\t\t\tðiː_P\n"
           "real'\tɹˈiːl\n"
           "one\twˈʌn\twˈʌn_F\n"
           "there\tðɛə\t\tðə\tðɛəɹ\n"
           "get\tɡɛt\t\tɡət\tɡɛɾ\n"
           "it\tɪt\n"
           "to\ttˈuː\t\ttə\n"
           "of\tˈʌv\t\təv\n"
           "record\tɹˈɛkɔːɹd\n"
           "and\tˈænd\n"
           "but\tbˈʌt\n"
           "far\tfˈɑː\t\t\tfˈɑːɹ_V\t\tfˈɑː_S\tfˈɑː_R\n"
           "red\tɹˈɛd\n"
           "see\tsˈiː\n"
           "new\tnˈuː\n"
           "york\tjˈɔːɹk\n"
           "city\tsˈɪɾi\n"
           "thank\tθˈæŋk\n"
           "you\tjˈuː\n"
           "at\tˈæt\n"
           "last\tlˈæst\n"
           "good\tɡˈʊd\n"
           "morning\tmˈɔːɹnɪŋ\tmˈɔːɹnɪŋ_F\n"
           "USA\tjuːɛsˈeɪ_LEX\n"
           "nasa\tnˈæsə\n"
           "cat\tkˈæt\n"
           "bus\tbˈʌs\n"
           "smith\tsmˈɪθ\n"
           "dog\tdˈɑːɡ\n"
           "jame\tdʒˈeɪm\n"
           "buzz\tbˈʌz\n"
           "wish\twˈɪʃ\n"
           "cup\tkˈʌp\n"
           "phone\tfˈoʊn\n"
           "3\tθɹˈiː\n"
           "three\tθɹˈiː\n"
           "he\thˈiː\n"
           "has\thˈæz\n"
           "really\tɹˈiːli\n"
           "dont'\tdˈoʊnt\n"
           "notab\n"
           "\n"
           "onlymid\tpron\n"
           "emptymid\t\n"
           "twotabs\tmid2\t\tunstr2\n"
           "dup\tfirst\n"
           "dup\tsecond\n"
           "crlf\tone\r\nnext\ttwo\n"
           "full\tm\tf\tu\tv\tp\ts\tr\textra\n";
}

// Raw string of JSON sections for phrases, homographs, flag sets and letter names.
inline std::string auxJson() {
    return R"({
  "phrases": {
    "new york": {"mid": "nuː jˈɔːɹk", "midcap": "nuː jˈɔːɹk_MC", "final": "nuː jˈɔːɹk_F",
                 "vowel": "nuː jˈɔːɹk_V", "start": "nuː jˈɔːɹk_S", "startcap": "nuː jˈɔːɹk_SC",
                 "r": "nuː jˈɔːɹk_R"},
    "new york city": {"mid": "nuː jɔːɹk sˈɪɾi"},
    "salt and pepper": {"mid": "sˈɔːlt ən pˈɛpɚ"},
    "thank you": {"start": "θˈæŋkjuː", "flags": ["$atend"]},
    "odd one": {"start": "ˈɑːd wʌn_S", "flags": "$atend"},
    "at last": {"final": "æt lˈæst_F"},
    "good morning": {"startcap": "ɡʊd mˈɔːɹnɪŋ_SC"},
    "big  deal": {"mid": "bɪɡ dˈiːl"},
    "ice cream": {"mid": 12, "final": "ˈaɪs kɹiːm_F"},
    "hot dog": {"mid": ""}
  },
  "homographs": {
    "record": {"verb": "ɹɪkˈɔːɹd", "noun": "ɹˈɛkɚd", "past": "ɹɪkˈɔːɹdɪd"},
    "records": {"verb": "ɹɪkˈɔːɹdz"},
    "really": {"verb": "ɹˈiːli_V"}
  },
  "flag_sets": {
    "verbf": ["to"], "verbsf": ["he"], "nounf": ["the"], "pastf": ["has"], "verbextend": ["really"],
    "pause": ["and"], "brk": ["but"], "allcaps": ["nasa", "usa"], "abbrev": ["usa"], "other": ["ignored"]
  },
  "letters": {
    "a": "ˈeɪ", "b": "bˈiː", "d": "dˈiː", "e": "ˈiː", "f": "ˈɛf", "i": "ˈaɪ", "l": "ˈɛl",
    "m": "ˈɛm", "o": "ˈoʊ", "r": "ˈɑːɹ", "s": "ˈɛs", "u": "jˈuː"
  }
})";
}

// Compresses the lexicon again on every call rather than caching the result.
inline std::string compressedLexicon() { return platform::foundation::RawDeflate::compress(lexiconText()); }

// The aux table is parsed first and its entries are then replaced by the lexicon's.
inline tessaro::LuxTtsG2pData data() {
    auto result = tessaro::LuxTtsG2pData::readAux(auxJson());
    result.entries = tessaro::LuxTtsG2pData::readLexicon(compressedLexicon());
    return result;
}

// Writes the two resources into a bundle folder.
inline void writeBundle(const std::filesystem::path& bundle) {
    // The lexicon is written compressed, the aux table as plain JSON.
    writeFileBytes(bundle / "luxtts_en_us_lexicon.tsv.zz", compressedLexicon());
    writeFileBytes(bundle / "luxtts_en_us_g2p_aux.json", auxJson());
}

}  // namespace testsupport::LuxTtsG2pFixture
