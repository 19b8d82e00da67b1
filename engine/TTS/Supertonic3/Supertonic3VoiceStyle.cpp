/*
 * Loads a voice-style file into the flattened form the synthesizer takes: it reads the bytes,
 * decodes them through Supertonic3VoiceStyleData, checks both components' dims against the
 * constants, then flattens them. Read and decode failures become voiceStyleLoadFailed with the
 * file path, and decode text is prefixed with "decode: ".
 */
#include "engine/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"

#include "engine/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "engine/TTS/Supertonic3/Supertonic3Error.hpp"
#include "engine/TTS/Supertonic3/Supertonic3VoiceStyleData.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <stdexcept>

namespace tessaro {
namespace {

namespace C = Supertonic3Constants;
using Component = Supertonic3VoiceStyleData::Component;

void requireDims(const Component& component, const char* name, std::vector<std::int64_t> expected) {
    // Compares the whole dims list, so a wrong rank fails as well as a wrong size.
    if (component.dims != expected) {
        throw Supertonic3Error::voiceStyleShapeMismatch(name, std::move(expected), component.dims);
    }
}

std::vector<float> flattened(const Component& component) {
    std::vector<float> values;
    // Reserves from the three dims that requireDims has already checked. The nested data is not
    // checked against that count, so ragged rows give more or fewer values.
    values.reserve(static_cast<std::size_t>(component.dims[0] * component.dims[1] * component.dims[2]));
    for (const auto& rows : component.data) {
        for (const auto& row : rows) values.insert(values.end(), row.begin(), row.end());
    }
    return values;
}

}  // namespace

Supertonic3VoiceStyle Supertonic3VoiceStyle::load(const std::filesystem::path& file) {
    std::string bytes;
    try {
        bytes = platform::foundation::FileSystem::readFile(file);
    } catch (const std::exception& error) {
        throw Supertonic3Error::voiceStyleLoadFailed(file.string(), error.what());
    }
    Supertonic3VoiceStyleData data;
    try {
        data = Supertonic3VoiceStyleData::decode(bytes);
    } catch (const std::exception& error) {
        throw Supertonic3Error::voiceStyleLoadFailed(file.string(), std::string("decode: ") + error.what());
    }
    requireDims(data.styleTtl, "style_ttl", {1, C::ttlStyleTokens, C::ttlStyleDim});
    requireDims(data.styleDp, "style_dp", {1, C::dpStyleTokens, C::dpStyleDim});
    // The name is the file stem, so "M1.json" gives "M1"; the dims are copied after they matched.
    return {file.stem().string(), flattened(data.styleTtl), data.styleTtl.dims, flattened(data.styleDp),
            data.styleDp.dims};
}

}  // namespace tessaro
