#pragma once

#include "app/ui/PressableButton.hpp"

#include <QString>

#include <functional>
#include <optional>
#include <string>

class QMenu;

namespace quenly {

// One track of the track-list panel as a clickable row: number (a waveform while playing, a
// play glyph on hover), title over artist, and the duration at the trailing end. The playing
// row has the selection look; a row that cannot play yet is drawn at half opacity and still
// clicks. With a source address its context menu opens the original recording.
class TracklistRow : public PressableButton {
    Q_OBJECT

public:
    struct Content {
        int number = 0;
        std::string title;
        std::string artist;
        std::optional<std::string> duration;
        bool isPlaying = false;
        bool isAvailable = true;
        // Only http and https addresses are offered.
        std::optional<std::string> sourceURL;
    };
    using OpenURL = std::function<void(const std::string&)>;

    static constexpr double dimmedOpacity = 0.5;

    TracklistRow(Content content, std::function<void()> play, OpenURL openURL, QWidget* parent = nullptr);

    const Content& content() const { return content_; }
    // The leading mark: "waveform", "play.fill" or none for the number.
    std::optional<std::string> leadingSymbol() const;
    // The context menu, when the row has a source address.
    QMenu* menu() const { return menu_; }

    QSize sizeHint() const override;

protected:
    void paintLabel(QPainter& painter, const QRectF& shape) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Content content_;
    QMenu* menu_ = nullptr;
};

}  // namespace quenly
