/*
 * A square button showing a playlist cover: a SoundArtwork child fills it, and a CoverRing child
 * on top draws an inner border in the theme's base colour while it is shown. With a frame clock
 * the artwork widget paints itself. Without one, the artwork stays hidden and paintEvent renders
 * it once into `still_`, then draws that image. setCover empties `still_` so the next paint
 * renders the new cover. Both children let mouse events through, so every click reaches the
 * button.
 */
#include "app/ui/MenuBarCoverButton.hpp"

#include "app/ui/AccessibleElement.hpp"
#include "app/ui/MainSurface.hpp"
#include "app/ui/SoundArtwork.hpp"
#include "app/ui/ThemeEnvironment.hpp"

#include <QPainter>

namespace quenly {
namespace {

// Drawn over the cover, so it is a widget of its own above the artwork.
class CoverRing : public QWidget {
public:
    explicit CoverRing(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        AccessibleElement::hide(*this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The border follows the artwork's corner radius, so the ring hugs the rounded cover
        // instead of the widget's square corners.
        paintInnerBorder(painter, QRectF(rect()), SoundArtwork::cornerRadius, ThemeEnvironment::of(this).baseColor(),
                         MenuBarCoverButton::ringWidth);
    }
};

}  // namespace

MenuBarCoverButton::MenuBarCoverButton(int side, FrameClock* frames, QWidget* parent)
    : QAbstractButton(parent),
      artwork_(new SoundArtwork(SoundArtworkPalette::forID("noise-brown"), "moon.haze", frames, this)),
      ring_(new CoverRing(this)) {
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // Clicks must land on the button, not the artwork above it.
    artwork_->setAttribute(Qt::WA_TransparentForMouseEvents);
    artwork_->setGeometry(rect());
    // A cover that never pulses is copied from a picture of it: a widget of its own would cost
    // every opening of the panel.
    if (!frames) artwork_->hide();
    ring_->setGeometry(rect());
    // Starts hidden; only setRingVisible shows it.
    ring_->hide();
}

void MenuBarCoverButton::setCover(SoundArtworkPalette palette, const std::string& symbol, bool isPlaying) {
    artwork_->setCover(palette, symbol);
    artwork_->setPlaying(isPlaying);
    // Dropping the picture makes the next paint render the new cover from the artwork, even while
    // the artwork is hidden.
    still_ = QImage();
    update();
}

void MenuBarCoverButton::setRingVisible(bool visible) { ring_->setVisible(visible); }

bool MenuBarCoverButton::isRingVisible() const { return !ring_->isHidden(); }

void MenuBarCoverButton::paintEvent(QPaintEvent*) {
    // A shown artwork paints itself as a child, so the button adds nothing.
    if (!artwork_->isHidden()) return;
    const qreal ratio = devicePixelRatioF();
    // The picture is made in device pixels and remade when the ratio changes. For example, a
    // 34-pixel cover at ratio 2 gets a 68×68 image.
    if (still_.isNull() || still_.devicePixelRatio() != ratio) {
        still_ = QImage((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        still_.setDevicePixelRatio(ratio);
        still_.fill(Qt::transparent);
        artwork_->render(&still_);
    }
    QPainter(this).drawImage(QPointF(0, 0), still_);
}

}  // namespace quenly
