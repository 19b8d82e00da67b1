#pragma once

#include "tests/support/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

// The sources of a small MeCab dictionary, compiled into genuine version-102
// files by mecab-dict-index. Categories follow ipadic's order (SYMBOL = 3,
// HIRAGANA = 6, KATAKANA = 7); features are part of speech, pronunciation, reading.
struct TinyMecabDictionary {
    std::string words;  // CSV: surface,left id,right id,cost,features...
    std::string charDef =
        "DEFAULT 0 1 0\nSPACE 0 1 0\nKANJI 0 0 2\nSYMBOL 1 1 0\nNUMERIC 1 1 0\nALPHA 1 1 0\n"
        "HIRAGANA 0 1 2\nKATAKANA 1 1 2\n\n"
        "0x0020 SPACE\n0x0021..0x002F SYMBOL\n0x0030..0x0039 NUMERIC\n0x0041..0x005A ALPHA\n0x0061..0x007A ALPHA\n"
        "0x3000..0x303F SYMBOL\n0x3041..0x309F HIRAGANA\n0x30A1..0x30FF KATAKANA\n0x4E00..0x9FFF KANJI\n"
        "0xFF01..0xFF0F SYMBOL\n";
    std::string unknown =
        "DEFAULT,1,1,1000,unk,*,*\nSPACE,1,1,1000,unk,*,*\nKANJI,1,1,3000,unk,*,*\nSYMBOL,1,1,1000,記号,*,*\n"
        "NUMERIC,1,1,1000,unk,*,*\nALPHA,1,1,1000,unk,*,*\nHIRAGANA,1,1,2000,unk,*,*\nKATAKANA,1,1,2000,unk,*,*\n";
    std::string matrix = "2 2\n0 0 0\n0 1 10\n1 0 20\n1 1 30\n";

    // Writes the sources into `folder` and compiles them there.
    void compile(const std::filesystem::path& folder) const {
        std::filesystem::create_directories(folder);
        // The compiler needs at least one word.
        write(folder / "words.csv", words.empty() ? "\u3013,1,1,0,filler,*,*\n" : words);
        write(folder / "char.def", charDef);
        write(folder / "unk.def", unknown);
        write(folder / "matrix.def", matrix);
        write(folder / "dicrc", "cost-factor = 800\nbos-feature = BOS/EOS,*,*\nconfig-charset = UTF-8\n");
        ChildProcess indexer({"/usr/lib/mecab/mecab-dict-index", "-d", folder.string(), "-o", folder.string(), "-f",
                              "UTF-8", "-t", "UTF-8"},
                             std::nullopt, true);
        const auto status = indexer.waitForExit(std::chrono::seconds(60));
        ASSERT_EQ(status, 0) << indexer.output();
    }

    static void write(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
};

}  // namespace testsupport
