#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace quenly {

// The help text as the view's hover tooltip, only when there is one.
inline void applyOptionalHelp(QWidget& view, const std::optional<QString>& help) {
    if (help) view.setToolTip(*help);
}

}  // namespace quenly
