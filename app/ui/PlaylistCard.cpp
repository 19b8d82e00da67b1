/*
 * Draws a playlist as a clickable square cover over two lines of text, layered from three
 * children: the artwork, a mouse-transparent overlay that paints the open ring and the focus ring,
 * and a corner control that runs the primary action. refresh() pushes the playlist, state and
 * hover into the tooltip, cover and control whenever any of them changes. Hover springs a
 * deepening shadow, and the open ring springs only when a frame clock was given. A custom
 * accessible interface presents the card as one button carrying its primary action.
 */
#include "app/ui/PlaylistCard.hpp"

#include "app/SoundsPageModel.hpp"

#include "app/ui/MainSurface.hpp"
#include "app/ui/PaletteFocusRing.hpp"
#include "app/ui/PlaylistCoverControl.hpp"
#include "app/ui/QtText.hpp"
#include "app/ui/SharedImageCache.hpp"
#include "app/ui/SoundArtwork.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "platform/ui/ImageBlur.hpp"
#include "platform/ui/ReduceMotion.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

#include <cmath>

namespace quenly {
namespace {

// Gap under the cover; textMargin insets the text lines on both sides and lineSpacing separates
// title and subtitle.
constexpr int coverSpacing = 8;
constexpr int textMargin = 2;
constexpr int lineSpacing = 1;
// The shadow is drawn 3 points below the cover.
constexpr double shadowOffset = 3;

QFont titleFont() { return textFont(TextStyle::subheadline, QFont::DemiBold); }
QFont subtitleFont() { return textFont(TextStyle::caption2); }

// One button with the title and kind as its name, the subtitle as its value, and the primary
// action as a named action; of its children only the corner's action button is reached.
class CardAccessible : public QAccessibleWidget {
public:
    explicit CardAccessible(PlaylistCard* card) : QAccessibleWidget(card, QAccessible::Button) {}

    QString text(QAccessible::Text kind) const override {
        switch (kind) {
        // A title "Rain" of kind "Mix" reads as "Rain, Mix".
        case QAccessible::Name: return qtText(card()->playlist().title + ", " + card()->playlist().kind);
        case QAccessible::Value: return card()->subtitle();
        default: return QAccessibleWidget::text(kind);
        }
    }
    // Two actions: the standard press opens the card and the second, named after the primary
    // label, runs the primary action.
    QStringList actionNames() const override { return {pressAction(), card()->primaryLabel()}; }
    void doAction(const QString& name) override {
        if (name == pressAction()) card()->click();
        else if (name == card()->primaryLabel()) card()->runPrimary();
    }
    // The corner control is exposed only while it is an action button; otherwise the card has no
    // accessible children.
    int childCount() const override { return control() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 && control() ? QAccessible::queryAccessibleInterface(control()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return control() && child && child->object() == control() ? 0 : -1;
    }

private:
    PlaylistCard* card() const { return static_cast<PlaylistCard*>(widget()); }
    PlaylistCoverControl* control() const {
        auto* control = card()->findChild<PlaylistCoverControl*>();
        return control && control->isActionButton() ? control : nullptr;
    }
};

QAccessibleInterface* cardAccessibility(const QString&, QObject* object) {
    // Null for any other object, leaving it to Qt's other factories.
    if (auto* card = qobject_cast<PlaylistCard*>(object)) return new CardAccessible(card);
    return nullptr;
}

}  // namespace

// Draws over the cover: the open ring and the keyboard focus ring.
class PlaylistCardOverlay : public QWidget {
public:
    explicit PlaylistCardOverlay(PlaylistCard* card) : QWidget(card), card_(card) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        card_->paintOverlay(painter);
    }

private:
    PlaylistCard* card_;
};

PlaylistCard::PlaylistCard(SoundPlaylist playlist, State state, bool isOpen, std::function<void()> open,
                           std::function<void()> primary, FrameClock* frames, QWidget* parent)
    : QAbstractButton(parent),
      playlist_(std::move(playlist)),
      state_(state),
      isOpen_(isOpen),
      primary_(std::move(primary)),
      hover_(AppTheme::Motion::hover, 0, [this] { update(); }) {
    // Qt forgets its factories with its application object; installing again is harmless.
    QAccessible::installFactory(cardAccessibility);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Clicks fall through the cover onto the card itself.
    cover_ = new SoundArtwork(playlist_.artwork, playlist_.symbol, frames, this);
    cover_->setAttribute(Qt::WA_TransparentForMouseEvents);
    cover_->setObjectName("cardCover");
    // Created after the cover, so as a later sibling it paints above it; the control, created
    // next, stays above both.
    overlay_ = new PlaylistCardOverlay(this);
    if (frames != nullptr) {
        // The fourth argument is the reduce-motion query PillGuideView also passes; here it
        // answers true, making the ring jump, unless setOpen asked to animate and system reduce
        // motion is off.
        openRing_.emplace(
            *frames, SoundsPageModel::spring, isOpen_ ? 1 : 0,
            [this] { return !ringAnimates_ || platform::ui::ReduceMotion::isOn(); }, [this] { overlay_->update(); });
    }
    control_ = new PlaylistCoverControl(this);
    control_->setObjectName("cardControl");
    // The corner control runs the primary action; a click anywhere else on the card opens the
    // playlist.
    connect(control_, &QAbstractButton::clicked, this, [this] { runPrimary(); });
    connect(this, &QAbstractButton::clicked, this, [open = std::move(open)] {
        if (open) open();
    });
    // Sized to the hint before refresh so the children get their geometry from resizeEvent.
    resize(sizeHint());
    refresh();
}

void PlaylistCard::setPlaylist(SoundPlaylist playlist) {
    // Equal playlists return early, leaving the cover's artwork untouched.
    if (playlist == playlist_) return;
    playlist_ = std::move(playlist);
    cover_->setCover(playlist_.artwork, playlist_.symbol);
    refresh();
}

void PlaylistCard::setState(State state) {
    if (state == state_) return;
    state_ = state;
    refresh();
}

void PlaylistCard::setOpen(bool isOpen, bool animated) {
    if (isOpen == isOpen_) return;
    isOpen_ = isOpen;
    if (openRing_) {
        // ringAnimates_ is true only while setTarget runs, so only a retarget asked to animate
        // sees the query answer false.
        ringAnimates_ = animated;
        openRing_->setTarget(isOpen ? 1 : 0);
        ringAnimates_ = false;
    }
    overlay_->update();
}

// Without a frame clock the ring is simply on or off.
double PlaylistCard::openRingOpacity() const {
    if (openRing_) return openRing_->value();
    return isOpen_ ? 1 : 0;
}

QString PlaylistCard::subtitle() const { return qtText(PlaylistCardModel::subtitle(playlist_, state_)); }

QString PlaylistCard::primaryLabel() const { return qtText(PlaylistCardModel::primaryLabel(playlist_, state_)); }

void PlaylistCard::runPrimary() {
    if (primary_) primary_();
}

void PlaylistCard::finishAnimations() {
    hover_.finish();
    control_->finishAnimations();
}

void PlaylistCard::refresh() {
    setToolTip(QStringLiteral("Show ") + qtText(playlist_.title));
    // A playlist that still needs downloading shows a muted cover.
    cover_->setSaturation(state_.phase == State::Phase::needsDownload ? SoundArtwork::mutedSaturation : 1);
    cover_->setPlaying(state_.phase == State::Phase::playing);
    // The control's content depends on hover too, which is why enter and leave refresh.
    control_->setContent(PlaylistCardModel::coverButton(state_, isHovering_), primaryLabel());
    update();
}

int PlaylistCard::heightForWidth(int width) const {
    // The cover is as tall as it is wide: width w gives w + 8 + the title line + 1 + the subtitle
    // line.
    return width + coverSpacing + QFontMetrics(titleFont()).height() + lineSpacing +
           QFontMetrics(subtitleFont()).height();
}

QSize PlaylistCard::sizeHint() const { return QSize(itemWidth, heightForWidth(itemWidth)); }

void PlaylistCard::resizeEvent(QResizeEvent* event) {
    const int side = width();
    cover_->setGeometry(0, 0, side, side);
    overlay_->setGeometry(rect());
    control_->setGeometry(PlaylistCoverControl::frame(side));
    QAbstractButton::resizeEvent(event);
}

void PlaylistCard::enterEvent(QEnterEvent* event) {
    isHovering_ = true;
    hover_.setTarget(1);
    refresh();
    QAbstractButton::enterEvent(event);
}

void PlaylistCard::leaveEvent(QEvent* event) {
    isHovering_ = false;
    hover_.setTarget(0);
    refresh();
    QAbstractButton::leaveEvent(event);
}

void PlaylistCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = width();
    paintShadow(painter, side);
    paintTexts(painter, side);
}

// Black at 0.12 with a blur of 5 under the cover, 0.24 and 10 while hovered, 3 points down.
void PlaylistCard::paintShadow(QPainter& painter, double side) {
    const double hover = hover_.value();
    const double blur = 5 + 5 * hover;
    // The image's margin leaves room for the blur: blur 5 gives ceil(7.5) + 1 = 9, blur 10 gives
    // 16.
    const int margin = static_cast<int>(std::ceil(1.5 * blur)) + 1;
    // Regenerated only when the blur or the side changes; while the hover springs, the blur
    // changes on each frame, so each blur value gets its own cache key, written at 17 significant
    // digits so that no two values share one.
    if (blur != shadowBlur_ || shadow_.width() != static_cast<int>(side) + 2 * margin) {
        // Every card of a side casts the same shadow.
        shadow_ = SharedImageCache::image(QStringLiteral("cardShadow/%1/%2").arg(side).arg(blur, 0, 'g', 17), [&] {
            QImage shape(static_cast<int>(side) + 2 * margin, static_cast<int>(side) + 2 * margin,
                         QImage::Format_ARGB32_Premultiplied);
            shape.fill(Qt::transparent);
            QPainter shapePainter(&shape);
            shapePainter.setRenderHint(QPainter::Antialiasing);
            shapePainter.fillPath(roundedShape(QRectF(margin, margin, side, side), cornerRadius), Qt::black);
            shapePainter.end();
            return platform::ui::ImageBlur::blurred(shape, blur);
        });
        shadowBlur_ = blur;
    }
    painter.save();
    // Opacity goes from 0.12 to 0.24 with hover; the image is offset by its margin so the blurred
    // square lines up with the cover, 3 points lower.
    painter.setOpacity(0.12 + 0.12 * hover);
    painter.drawImage(QPointF(-margin, shadowOffset - margin), shadow_);
    painter.restore();
}

void PlaylistCard::paintTexts(QPainter& painter, double side) const {
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    const double textWidth = side - 2 * textMargin;
    const QFont title = titleFont();
    const QFontMetrics titleMetrics(title);
    painter.setFont(title);
    // The title turns to the accent colour while the playlist plays.
    painter.setPen(state_.phase == State::Phase::playing ? theme.accentForeground() : theme.labelColor());
    const QRectF titleLine(textMargin, side + coverSpacing, textWidth, titleMetrics.height());
    painter.drawText(titleLine, Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(qtText(playlist_.title), Qt::ElideRight, static_cast<int>(textWidth)));
    const QFont subtitle = subtitleFont();
    const QFontMetrics subtitleMetrics(subtitle);
    painter.setFont(subtitle);
    painter.setPen(theme.secondaryLabelColor());
    const QRectF subtitleLine(textMargin, titleLine.bottom() + lineSpacing, textWidth, subtitleMetrics.height());
    painter.drawText(subtitleLine, Qt::AlignLeft | Qt::AlignVCenter,
                     subtitleMetrics.elidedText(this->subtitle(), Qt::ElideRight, static_cast<int>(textWidth)));
}

void PlaylistCard::paintOverlay(QPainter& painter) const {
    painter.setRenderHint(QPainter::Antialiasing);
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    const QRectF cover(0, 0, width(), width());
    if (const double ring = openRingOpacity(); ring > 0) {
        painter.setOpacity(ring);
        // The open ring is drawn inside the cover's edge in the base colour, faded by the spring.
        paintInnerBorder(painter, cover, cornerRadius, theme.baseColor(), openRingWidth);
        painter.setOpacity(1);
    }
    // The ring stands outside the view it marks; the card keeps it inside its own bounds.
    constexpr double ringRoom = 2;
    // Shrinking by 2 lets the ring, which paints 2 points outside its view, end exactly at the
    // card's edge: a 120-wide card gives a view from 2 to 118.
    paintPaletteFocusRing(painter, QRectF(rect()).adjusted(ringRoom, ringRoom, -ringRoom, -ringRoom), theme,
                          cornerRadius, showsFocusRing(*this) ? 1 : 0);
}

}  // namespace quenly
