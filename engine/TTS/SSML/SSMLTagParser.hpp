#pragma once

#include "engine/TTS/SSML/SSMLTypes.hpp"

#include <string_view>
#include <vector>

namespace tessaro::SSMLTagParser {

// The phoneme, sub and say-as elements of a UTF-8 text, from the one that starts
// last to the one that starts first. Markup it does not recognise (other
// elements, elements missing a required attribute, nested or self-closing forms,
// an element that does not start and end on character boundaries) is left out.
// Tag and attribute names match in any case; an attribute value runs from its
// opening quote to the matching closing quote, taken as written.
std::vector<SSMLParsedTag> parse(std::string_view text);

}  // namespace tessaro::SSMLTagParser
