#pragma once

#include "platform/text/InlineMarkdown.hpp"

#include <string_view>
#include <vector>

namespace quenly {

// How an entry's text reads: inline Markdown, or the text itself when it cannot be parsed.
// Only web and mail links stay links; any other destination shows as text.
struct NotesMarkdown {
    static std::vector<platform::text::InlineRun> attributed(std::string_view text);
    // http, https and mailto, in any case.
    static bool isOpenableLink(std::string_view destination);
};

}  // namespace quenly
