#pragma once

#include <cstddef>
#include <string>

// What the test X client's owner mode offers on the CLIPBOARD.
namespace testsupport::x11content {

inline const std::string text = "owner text \xe2\x9c\x93";
inline const std::string html = "<p>owner <b>text</b></p>";
inline constexpr std::size_t imageSize = 4u << 20;
// The owner's targets that it lists but never answers, numbered from 1.
inline std::string silentTarget(int number) { return "application/x-silent-" + std::to_string(number); }

inline std::string image() {
    std::string bytes(imageSize, '\0');
    for (std::size_t i = 0; i < imageSize; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 4093) & 0xFF);
    }
    return bytes;
}

}  // namespace testsupport::x11content
