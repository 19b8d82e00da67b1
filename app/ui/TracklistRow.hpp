#pragma once

#include "app/ui/PressableButton.hpp"
#include "platform/runtime/Subscription.hpp"

#include <QImage>
#include <QString>

#include <functional>
#include <optional>
#include <string>

class QMenu;

namespace quenly {

class FrameClock;

// One track of the track-list panel as a clickable row: number (a waveform while playing, a
// play glyph on hover), title over artist, and the duration at the trailing end. The playing
// row has the selection look, its waveform lighting bar after bar on the frame clock unless
// the desktop reduces motion; a row that cannot play yet is drawn at half opacity and still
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
    // The waveform's bars, lit one after another from the leading end; between two sweeps
    // every bar rests dimmed for one step.
    static constexpr int waveformLayers = 6;
    static constexpr double waveformStep = 0.2;
    static constexpr double waveformDimmed = 0.35;

    // Without a frame clock the waveform stands still.
    TracklistRow(Content content, std::function<void()> play, OpenURL openURL, FrameClock* frames = nullptr,
                 QWidget* parent = nullptr);

    const Content& content() const { return content_; }
    // The leading mark: "waveform", "play.fill" or none for the number.
    std::optional<std::string> leadingSymbol() const;
    // The context menu, when the row has a source address.
    QMenu* menu() const { return menu_; }
    bool isWaveformAnimating() const { return animatesWaveform_; }
    // The opacity of bar `layer` `seconds` into the waveform's sweep.
    static double waveformOpacity(double seconds, int layer);

    QSize sizeHint() const override;

protected:
    void paintLabel(QPainter& painter, const QRectF& shape) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QRectF labelArea(const QRectF& shape) const;
    QRectF markBox(const QRectF& shape) const;
    void paintWaveform(QPainter& painter, const QColor& ink, const QRectF& box);

    Content content_;
    QMenu* menu_ = nullptr;
    FrameClock* frames_;
    bool animatesWaveform_ = false;
    double waveformStart_ = 0;
    platform::runtime::Subscription waveform_;
    // The glyph as last drawn, in its ink: a frame only changes its bars' opacities.
    QImage waveformImage_;
    QColor waveformInk_;
};

}  // namespace quenly
