#pragma once

#include "platform/text/UnicodeText.hpp"

#include <iconv.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {
namespace ipadic {

namespace fs = std::filesystem;
const fs::path ipadicSources = "/usr/share/mecab/dic/ipadic";

inline std::string fromEucJp(const std::string& bytes) {
    iconv_t converter = ::iconv_open("UTF-8", "EUC-JP");
    std::string out(bytes.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* next = out.data();
    std::size_t outLeft = out.size();
    ::iconv(converter, &in, &inLeft, &next, &outLeft);
    ::iconv_close(converter);
    out.resize(out.size() - outLeft);
    return out;
}

// Kanji numerals are left out: their unknown-word runs follow their main
// category only, where mecab runs on while any category of the first
// character matches, so mecab is no oracle for them.
inline bool kanjiOrHiragana(const std::string& surface) {
    static const std::u32string numerals = U"一二三四五六七八九十百千万億兆";
    const auto scalars = platform::text::UnicodeText::scalars(surface);
    if (scalars.empty()) return false;
    for (const char32_t c : scalars) {
        if (!((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3041 && c <= 0x309F))) return false;
        if (numerals.find(c) != std::u32string::npos) return false;
    }
    return true;
}

inline std::vector<std::string> sourceSurfaces() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(ipadicSources)) {
        if (entry.path().extension() == ".csv") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> surfaces;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::istringstream text(fromEucJp({std::istreambuf_iterator<char>(in), {}}));
        for (std::string line; std::getline(text, line);) {
            auto surface = line.substr(0, line.find(','));
            if (kanjiOrHiragana(surface)) surfaces.push_back(std::move(surface));
        }
    }
    return surfaces;
}

}  // namespace ipadic

// Sentences from a fixed seed out of the kanji and hiragana surfaces of
// mecab-ipadic's source CSVs, with 、 and 。.
inline std::vector<std::string> ipadicSentences(std::size_t count) {
    const auto surfaces = ipadic::sourceSurfaces();
    std::mt19937 random(20261213);
    std::uniform_int_distribution<std::size_t> pick(0, surfaces.size() - 1);
    std::uniform_int_distribution<int> words(2, 7);
    std::uniform_int_distribution<int> comma(0, 5);
    std::vector<std::string> sentences;
    for (std::size_t n = 0; n < count; ++n) {
        std::string sentence;
        for (int w = words(random); w > 0; --w) {
            sentence += surfaces[pick(random)];
            if (w > 1 && comma(random) == 0) sentence += "、";
        }
        sentences.push_back(sentence + "。");
    }
    return sentences;
}

}  // namespace testsupport
