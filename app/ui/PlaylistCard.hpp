#pragma once

#include "app/PlaylistCardModel.hpp"
#include "app/SoundPlaylist.hpp"
#include "app/SpringAnimation.hpp"
#include "app/ui/AnimatedValue.hpp"

#include <QAbstractButton>
#include <QImage>

#include <functional>
#include <optional>

namespace quenly {

class FrameClock;
class PlaylistCoverControl;
class SoundArtwork;

// One tile of the Sounds grid: the playlist's cover over its title and subtitle. A click
// opens the playlist; the corner control (and the accessibility action named after it) runs
// the primary action. The open playlist's card carries a ring in the palette colour, and the
// hovered card a deeper shadow. Square covers as wide as the card; height follows width.
class PlaylistCard : public QAbstractButton {
    Q_OBJECT

public:
    using State = PlaylistCardModel::State;

    static constexpr int itemWidth = 92;
    static constexpr double cornerRadius = 10;
    static constexpr double openRingWidth = 2.5;

    PlaylistCard(SoundPlaylist playlist, State state, bool isOpen, std::function<void()> open,
                 std::function<void()> primary, FrameClock* frames = nullptr, QWidget* parent = nullptr);

    const SoundPlaylist& playlist() const { return playlist_; }
    const State& state() const { return state_; }
    bool isOpen() const { return isOpen_; }
    bool isHovering() const { return isHovering_; }
    void setPlaylist(SoundPlaylist playlist);
    void setState(State state);
    // An animated change fades the open ring on the Sounds page's spring (with a frame clock,
    // unless the desktop reduces motion); any other change shows at once.
    void setOpen(bool isOpen, bool animated = false);
    // The open ring's opacity at the frame clock's present time.
    double openRingOpacity() const;

    QString subtitle() const;
    QString primaryLabel() const;
    void runPrimary();

    // Ends running hover animations (tests).
    void finishAnimations();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    friend class PlaylistCardOverlay;

    void refresh();
    void paintShadow(QPainter& painter, double side);
    void paintTexts(QPainter& painter, double side) const;
    void paintOverlay(QPainter& painter) const;

    SoundPlaylist playlist_;
    State state_;
    bool isOpen_;
    bool isHovering_ = false;
    std::function<void()> primary_;
    SoundArtwork* cover_;
    PlaylistCoverControl* control_;
    QWidget* overlay_;
    AnimatedValue hover_;
    std::optional<SpringAnimation> openRing_;
    bool ringAnimates_ = false;
    // The cover's blurred shadow at the blur it was made for.
    QImage shadow_;
    double shadowBlur_ = -1;
};

}  // namespace quenly
