#pragma once

#include "app/SoundPlaylist.hpp"

#include <QAbstractButton>

#include <optional>
#include <string>

namespace quenly {

class FrameClock;
class SoundArtwork;

// The now-playing bar's cover and texts as one plain button: the playlist's 46-point cover
// beside its title over a second line, the detail or, in orange, the player's problem. The
// whole rectangle takes clicks; the texts are cut to one line each.
class NowPlayingButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int coverSide = 46;
    static constexpr int spacing = 12;
    static constexpr int lineSpacing = 2;

    explicit NowPlayingButton(FrameClock* frames = nullptr, QWidget* parent = nullptr);

    void setPlaylist(const SoundPlaylist& playlist, bool isPlaying);
    // A problem takes the detail's place.
    void setSecondLine(std::string detail, std::optional<std::string> problem);

    const SoundPlaylist& playlist() const { return playlist_; }
    QString secondLine() const;
    bool showsProblem() const { return problem_.has_value(); }
    QRect secondLineRect() const;
    // The problem in full over its line, else "Show tracklist".
    QString toolTipAt(const QPoint& position) const;

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect titleRect() const;
    void updateAccessibleName();

    SoundPlaylist playlist_;
    std::string detail_;
    std::optional<std::string> problem_;
    SoundArtwork* cover_;
};

}  // namespace quenly
