#pragma once

#include "app/Domain.hpp"
#include "app/ui/MenuBarTextLine.hpp"
#include "app/ui/PressableButton.hpp"

#include <functional>

namespace quenly {

// One recent transcript in the status panel: its text on one line, cut at the end, and the
// paste glyph; a click anywhere on the row pastes it.
class MenuBarTranscriptRow : public PressableButton {
public:
    static constexpr int rowHeight = 28;

    MenuBarTranscriptRow(const TranscriptEntry& entry, std::function<void()> paste, QWidget* parent = nullptr);

    const TranscriptEntry& entry() const { return entry_; }
    // The text as drawn in a row of the current width.
    QString shownText();

protected:
    void paintLabel(QPainter& painter, const QRectF& shape) override;

private:
    QRectF textRect(const QRectF& shape) const;

    TranscriptEntry entry_;
    // The text on one line: line breaks shown as spaces.
    QString line_;
    MenuBarTextLine shown_;
};

}  // namespace quenly
