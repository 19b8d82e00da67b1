/*
 * The panel's player builds a card layout and a strip of covers under it. The card holds the
 * cover, the titles, the skip and play buttons, the spectrum and the volume slider. The strip
 * scrolls sideways and holds one cover per playable playlist. Each change the player or library
 * reports only requests a redraw through `redraws_`, whose callback is refresh. refresh reads
 * everything again and pushes it into the child widgets, and rebuilds the strip only when the
 * playable list differs. The card is a layout, so paintEvent draws its surface under the layout's
 * geometry, along with the speaker glyphs.
 */
#include "app/ui/MenuBarPlayer.hpp"

#include "app/BackgroundSoundPlayer.hpp"
#include "app/MenuBarPlayerPresentation.hpp"
#include "app/NowPlayingContent.hpp"
#include "app/SoundPackLibrary.hpp"
#include "app/ui/MainSurface.hpp"
#include "app/ui/MenuBarCoverButton.hpp"
#include "app/ui/MenuBarTextLine.hpp"
#include "app/ui/QtText.hpp"
#include "app/ui/SpectrumBars.hpp"
#include "app/ui/SoundVolumeSlider.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "app/ui/TransportButton.hpp"
#include "platform/ui/SymbolImage.hpp"

#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace quenly {

// The playlist's title over the detail line, each cut to one line; the detail turns orange
// while it tells of a problem.
class MenuBarPlayer::Titles : public QWidget {
public:
    Titles() { setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed); }

    void setTexts(const QString& title, const QString& detail, bool isProblem) {
        title_ = title;
        detail_ = detail;
        isProblem_ = isProblem;
        setToolTip(detail);
        setAccessibleName(title);
        setAccessibleDescription(detail);
        update();
    }
    bool isProblem() const { return isProblem_; }

    QSize sizeHint() const override {
        // The width is only a preferred one. The height is the title line, one pixel, then the
        // detail line.
        return QSize(120, QFontMetrics(titleFont()).height() + lineSpacing + QFontMetrics(detailFont()).height());
    }
    // The least width is zero, so the titles give up width to the buttons beside them.
    QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const MainWindowTheme theme = ThemeEnvironment::of(this);
        const QFont title = titleFont();
        const QFont detail = detailFont();
        const int titleHeight = QFontMetrics(title).height();
        painter.setPen(theme.labelColor());
        titleLine_.draw(painter, QRectF(0, 0, width(), titleHeight), title_, title);
        // The detail line alone changes colour for a problem; the title keeps the label colour.
        painter.setPen(isProblem_ ? theme.color(SystemColor::orange) : theme.secondaryLabelColor());
        detailLine_.draw(painter, QRectF(0, titleHeight + lineSpacing, width(), QFontMetrics(detail).height()), detail_,
                         detail);
    }

private:
    static constexpr int lineSpacing = 1;
    static QFont titleFont() { return textFont(TextStyle::subheadline, QFont::DemiBold); }
    static QFont detailFont() { return textFont(TextStyle::caption); }

    QString title_;
    QString detail_;
    bool isProblem_ = false;
    MenuBarTextLine titleLine_;
    MenuBarTextLine detailLine_;
};

namespace {

constexpr int moreSymbolPixels = 12;
// Between each speaker and the volume slider.
constexpr int speakerGap = 6;
constexpr double moreRadius = 10;

// The strip's last button: an ellipsis on the shared surface.
class MoreButton : public QAbstractButton {
public:
    MoreButton() {
        setFixedSize(MenuBarPlayer::stripCoverSide, MenuBarPlayer::stripCoverSide);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setToolTip(QStringLiteral("More sounds"));
        setAccessibleName(QStringLiteral("More sounds"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const MainWindowTheme theme = ThemeEnvironment::of(this);
        // The callback paints the rounded surface and its border. The ellipsis is drawn
        // afterwards, straight onto the button.
        surface_.paint(painter, QPoint(0, 0), {size(), devicePixelRatioF(), theme, {}}, rect(), [&](QPainter& surface) {
            paintMainSurface(surface, QRectF(rect()), theme, moreRadius);
            paintMainSurfaceBorder(surface, QRectF(rect()), theme, moreRadius);
        });
        const QRect glyph(QPoint(0, 0), QSize(moreSymbolPixels, moreSymbolPixels));
        // Centres the glyph. For example, on a 34-pixel button the rect's centre is (16,16) and
        // the glyph's is (5,5), so the glyph moves by 11 and spans 11..22.
        painter.drawImage(glyph.translated(rect().center() - glyph.center()),
                          platform::ui::SymbolImage::render("ellipsis", theme.secondaryLabelColor(), moreSymbolPixels));
    }

private:
    MenuBarSurfaceImage surface_;
};

QHBoxLayout* row(int spacing) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The caption2 size rounded to whole pixels. It sets both the speaker glyphs' side and the room
// kept for them in the volume row.
int caption2Pixels() { return static_cast<int>(std::lround(textSize(TextStyle::caption2))); }

}  // namespace

MenuBarPlayer::MenuBarPlayer(BackgroundSoundPlayer& player, SoundPackLibrary& library, FrameClock& frames,
                             std::function<void()> openSounds, QWidget* parent)
    : QWidget(parent),
      player_(player),
      library_(library),
      openSounds_(std::move(openSounds)),
      playlist_(SoundPlaylist::forNoise(NoiseColor::brown)),
      redraws_(this, [this] { refresh(); }) {
    // Only the card surface is painted, so everything around it stays see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addLayout(makeCard(frames));
    column->addWidget(makeStrip());

    // Takes any argument, so one callback serves every subscription whatever value it passes.
    const auto request = [this](const auto&) { redraws_.request(); };
    observations_.push_back(player_.subscribeSelection(request));
    observations_.push_back(player_.subscribeIsPlaying(request));
    observations_.push_back(player_.subscribeCurrentTrack(request));
    observations_.push_back(player_.subscribeProblem(request));
    observations_.push_back(player_.subscribeVolume(request));
    observations_.push_back(library_.subscribePacks(request));
    observations_.push_back(library_.subscribeInstallStates(request));
    // Fills the widgets before any change has been reported.
    refresh();
}

QLayout* MenuBarPlayer::makeCard(FrameClock& frames) {
    // A layout, not a widget: the player draws the card, and every widget costs the opening.
    card_ = new QVBoxLayout;
    card_->setContentsMargins(10, 10, 10, 10);
    card_->setSpacing(9);

    auto* top = row(10);
    cover_ = new MenuBarCoverButton(cardCoverSide, &frames);
    cover_->setObjectName(QStringLiteral("menuBarPlayer.cover"));
    cover_->setToolTip(QStringLiteral("Open Sounds"));
    cover_->setAccessibleName(QStringLiteral("Open Sounds"));
    // `openSounds_` may be empty, and then a click does nothing.
    connect(cover_, &QAbstractButton::clicked, this, [this] {
        if (openSounds_) openSounds_();
    });
    titles_ = new Titles;
    skipButton_ = new TransportButton(TransportButton::Look::plain, "forward.fill");
    skipButton_->setObjectName(QStringLiteral("menuBarPlayer.skip"));
    skipButton_->setToolTip(QStringLiteral("Next track"));
    skipButton_->setAccessibleName(QStringLiteral("Next track"));
    connect(skipButton_, &QAbstractButton::clicked, this, [this] { player_.skipToNextTrack(); });
    playButton_ = new TransportButton(TransportButton::Look::prominent, "play.fill");
    playButton_->setObjectName(QStringLiteral("menuBarPlayer.play"));
    connect(playButton_, &QAbstractButton::clicked, this, [this] { player_.togglePlayback(); });
    top->addWidget(cover_);
    top->addWidget(titles_, 1);
    top->addSpacing(6);
    top->addWidget(skipButton_);
    top->addWidget(playButton_);
    card_->addLayout(top);

    spectrum_ = new SpectrumBars(player_.spectrum(), frames);
    spectrum_->setObjectName(QStringLiteral("menuBarPlayer.spectrum"));
    spectrum_->setFixedHeight(spectrumHeight);
    card_->addWidget(spectrum_);

    volumeRow_ = row(0);
    // Room for the speakers either side, which the player draws: fewer widgets to show.
    volumeRow_->setContentsMargins(caption2Pixels() + speakerGap, 0, caption2Pixels() + speakerGap, 0);
    volume_ = new SoundVolumeSlider(player_, QStringLiteral("Sound volume"));
    volume_->setObjectName(QStringLiteral("menuBarPlayer.volume"));
    // Centred: the row then takes whatever height the card is given beyond what it needs.
    volumeRow_->addWidget(volume_, 0, Qt::AlignVCenter);
    card_->addLayout(volumeRow_);
    return card_;
}

QWidget* MenuBarPlayer::makeStrip() {
    auto* content = new QWidget;
    strip_ = new QHBoxLayout(content);
    strip_->setContentsMargins(0, 2, 0, 2);
    strip_->setSpacing(8);
    auto* more = new MoreButton;
    more->setObjectName(QStringLiteral("menuBarPlayer.more"));
    connect(more, &QAbstractButton::clicked, this, [this] {
        if (openSounds_) openSounds_();
    });
    strip_->addWidget(more);
    // Covers are inserted before the "more" button, so it stays after the last cover and the
    // stretch takes up the spare width.
    strip_->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("menuBarPlayer.strip"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // Matches the cover side plus the strip's top and bottom margins of 2 each.
    scroll->setFixedHeight(stripCoverSide + 4);
    scroll->setWidget(content);
    // The card shows through: the scroll area fills its viewport and content by default.
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return scroll;
}

bool MenuBarPlayer::showsProblem() const { return titles_->isProblem(); }

void MenuBarPlayer::refresh() {
    const bool isPlaying = player_.isPlaying();
    const auto& selection = player_.selection();
    playlist_ = NowPlayingContent::playlistOf(selection, library_);
    detail_ = MenuBarPlayerPresentation::detail(playlist_, isPlaying, player_.currentTrack(), player_.problem());

    cover_->setCover(playlist_.artwork, playlist_.symbol, isPlaying);
    titles_->setTexts(qtText(playlist_.title), qtText(detail_), player_.problem().has_value());
    skipButton_->setVisible(MenuBarPlayerPresentation::showsSkip(playlist_));
    // Whether skip shows depends on the playlist; whether it works depends on the player.
    skipButton_->setEnabled(player_.canSkip());
    playButton_->showPlayState(isPlaying);
    spectrum_->setPlaying(isPlaying);

    volume_->showVolume(player_.volume());

    // After showCovers, `covers_` and `playable_` have the same length and order, so each index
    // pairs a ring with its playlist.
    showCovers(MenuBarPlayerPresentation::playable(library_.packs(), library_.installStates()));
    for (std::size_t index = 0; index < covers_.size(); ++index) {
        covers_[index]->setRingVisible(MenuBarPlayerPresentation::isCurrent(playable_[index], isPlaying, selection));
    }
}

void MenuBarPlayer::showCovers(std::vector<SoundPlaylist> playable) {
    // An unchanged list keeps the existing buttons, so ordinary refreshes rebuild nothing.
    if (playable == playable_) return;
    // Deleting a widget also takes it out of the layout.
    for (MenuBarCoverButton* cover : covers_) delete cover;
    covers_.clear();
    playable_ = std::move(playable);
    for (std::size_t index = 0; index < playable_.size(); ++index) {
        const SoundPlaylist& playlist = playable_[index];
        // No frame clock is passed, so strip covers are still pictures.
        auto* cover = new MenuBarCoverButton(stripCoverSide);
        cover->setObjectName(QStringLiteral("menuBarPlayer.cover.%1").arg(index));
        // Strip covers never pulse; the ring marks the current one.
        cover->setCover(playlist.artwork, playlist.symbol, false);
        const QString label = QStringLiteral("Play ") + qtText(playlist.title);
        cover->setToolTip(label);
        cover->setAccessibleName(label);
        connect(cover, &QAbstractButton::clicked, this,
                [this, selection = playlist.selection] { player_.play(selection); });
        strip_->insertWidget(static_cast<int>(index), cover);
        covers_.push_back(cover);
    }
}

void MenuBarPlayer::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    const QRect area = card_->geometry();
    const QRectF card(QPointF(0, 0), QSizeF(area.size()));
    // The surface is painted at the card's top-left at the card's size, limited to the area being
    // repainted.
    cardSurface_.paint(painter, area.topLeft(), {area.size(), devicePixelRatioF(), theme, {}}, event->rect(), [&](QPainter& surface) {
        paintMainSurface(surface, card, theme, cardRadius);
        paintMainSurfaceBorder(surface, card, theme, cardRadius);
    });
    const int side = caption2Pixels();
    const QRect volume = volumeRow_->geometry();
    // Centres the speakers vertically in the volume row.
    const int top = volume.top() + (volume.height() - side) / 2;
    const QColor ink = theme.color(SystemColor::tertiaryLabel);
    painter.drawImage(QRect(volume.left(), top, side, side), platform::ui::SymbolImage::render("speaker.fill", ink, side));
    // QRect::right is left + width − 1, so the +1 puts the glyph flush with the row's edge. For
    // example, with left 0 and width 200, right is 199 and an 11-pixel glyph starts at 189.
    painter.drawImage(QRect(volume.right() + 1 - side, top, side, side),
                      platform::ui::SymbolImage::render("speaker.wave.3.fill", ink, side));
}

}  // namespace quenly
