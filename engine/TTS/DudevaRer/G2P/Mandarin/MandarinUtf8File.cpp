#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinUtf8File.hpp"

#include "platform/foundation/FileError.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/text/UnicodeText.hpp"

namespace tessaro::MandarinUtf8File {

namespace {
// The Cocoa code for a file whose text is not in the encoding asked for.
constexpr int inapplicableStringEncoding = 261;
}  // namespace

std::string read(const std::filesystem::path& file) {
    std::string bytes = platform::foundation::FileSystem::readFile(file);
    if (!platform::text::UnicodeText::isValidUtf8(bytes)) {
        throw platform::foundation::FileError(platform::foundation::FileError::cocoaDomain, inapplicableStringEncoding,
                                              file, "The file " + file.string() + " is not valid UTF-8.");
    }
    return bytes;
}

}  // namespace tessaro::MandarinUtf8File
