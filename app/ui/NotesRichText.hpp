#pragma once

#include "platform/text/InlineMarkdown.hpp"

#include <QColor>
#include <QString>

#include <vector>

namespace quenly {

// Qt rich text of styled runs in which every character of the text is escaped, so nothing the
// user dictated can become markup; white space and line breaks stay as typed, links take
// `linkInk`.
QString notesRichText(const std::vector<platform::text::InlineRun>& runs, const QColor& linkInk);

}  // namespace quenly
