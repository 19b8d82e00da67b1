#pragma once

#include "app/Domain.hpp"
#include "app/ui/AnimatedValue.hpp"

#include <QWidget>

#include <functional>

namespace platform::pasteboard {
class Pasteboard;
}

namespace quenly {

class TranscriptText;

// One transcript of the History page: when it was made, its words and audio length, its text
// (cut to a preview unless expanded) and the actions Paste, Copy, Show More or Less and Delete.
class HistoryRow : public QWidget {
public:
    struct Actions {
        std::function<void()> paste;
        std::function<void()> requestDelete;
        // The row was expanded or collapsed.
        std::function<void(bool)> expandedChanged;
    };

    HistoryRow(const TranscriptEntry& entry, HistoryDisplayDensity density, bool expanded,
               platform::pasteboard::Pasteboard& pasteboard, Actions actions, QWidget* parent = nullptr);

    // Lines a collapsed transcript shows: 6 comfortable, 2 compact.
    static int collapsedLines(HistoryDisplayDensity density);
    // Unless the text provably fits the collapsed lines at 48 cells a line.
    static bool needsToggle(std::string_view text, HistoryDisplayDensity density);
    static QString audioDurationText(double seconds, HistoryDisplayDensity density);
    static QString spokenAudioDuration(double seconds);
    // The clipboard holds the text as plain text alone: no marker a clipboard history skips.
    static void copy(platform::pasteboard::Pasteboard& pasteboard, const std::string& text);

    bool isExpanded() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    TranscriptText* transcript_;
    bool isHovering_ = false;
    AnimatedValue hover_;
};

}  // namespace quenly
