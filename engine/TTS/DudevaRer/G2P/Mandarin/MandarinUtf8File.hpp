#pragma once

#include <filesystem>
#include <string>

// The g2pW asset folder's text files are read whole and must be UTF-8.
namespace tessaro::MandarinUtf8File {

// Read failures pass unchanged; bytes that are not UTF-8 throw a FileError
// naming the file.
std::string read(const std::filesystem::path& file);

}  // namespace tessaro::MandarinUtf8File
