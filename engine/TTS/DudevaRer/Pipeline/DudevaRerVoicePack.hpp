#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// The 510 x 256 style table of one voice; row r styles a phoneme string of r + 1 symbols.
class DudevaRerVoicePack {
public:
    struct Style {
        std::vector<float> styleS;       // columns 128...255: prosody
        std::vector<float> styleTimbre;  // columns 0...127: timbre
    };

    // Exactly 130560 values, else invalidVoicePack.
    explicit DudevaRerVoicePack(std::vector<float> storage);

    // The binary form: raw little-endian floats. Judged by its size before it is read.
    static DudevaRerVoicePack load(const std::filesystem::path& url);
    // The JSON form: members "1" ... "510", each 256 numbers.
    static DudevaRerVoicePack loadJson(std::string_view json);

    const std::vector<float>& storage() const { return storage_; }
    std::string binaryData() const;
    // The row for `count` phonemes, clamped to the table; copies.
    Style slice(long long count) const;

private:
    std::vector<float> storage_;
};

}  // namespace tessaro
