/*
 * Draws the now-playing cover, title and second line as a single button and keeps its accessible
 * name and tooltip in step with them. The setters store the playlist, detail and problem, refresh
 * the accessible name and repaint only when something changed. titleRect and secondLineRect share
 * one centred layout that paintEvent and the tooltip lookup both use, so a hover over the drawn
 * second line finds the problem text.
 */
#include "app/ui/NowPlayingButton.hpp"

#include "app/ui/QtText.hpp"
#include "app/ui/SoundArtwork.hpp"
#include "app/ui/ThemeEnvironment.hpp"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

namespace quenly {
namespace {

QFont titleFont() { return textFont(TextStyle::callout, QFont::DemiBold); }
QFont lineFont() { return textFont(TextStyle::caption); }

}  // namespace

NowPlayingButton::NowPlayingButton(FrameClock* frames, QWidget* parent)
    : QAbstractButton(parent), playlist_(SoundPlaylist::forNoise(NoiseColor::brown)) {
    setFocusPolicy(Qt::TabFocus);
    cover_ = new SoundArtwork(playlist_.artwork, playlist_.symbol, frames, this);
    // Clicks on the cover fall through to the button underneath.
    cover_->setAttribute(Qt::WA_TransparentForMouseEvents);
    cover_->setObjectName("nowPlayingCover");
    updateAccessibleName();
}

void NowPlayingButton::setPlaylist(const SoundPlaylist& playlist, bool isPlaying) {
    // The cover is updated on every call, because the playing state can change while the playlist
    // stays equal.
    cover_->setCover(playlist.artwork, playlist.symbol);
    cover_->setPlaying(isPlaying);
    if (playlist == playlist_) return;
    playlist_ = playlist;
    updateAccessibleName();
    update();
}

void NowPlayingButton::setSecondLine(std::string detail, std::optional<std::string> problem) {
    if (detail == detail_ && problem == problem_) return;
    detail_ = std::move(detail);
    problem_ = std::move(problem);
    updateAccessibleName();
    update();
}

QString NowPlayingButton::secondLine() const { return qtText(problem_ ? *problem_ : detail_); }

void NowPlayingButton::updateAccessibleName() {
    const QString line = secondLine();
    // With an empty second line the name is the title alone; otherwise it is "Title, line".
    setAccessibleName(line.isEmpty() ? qtText(playlist_.title) : qtText(playlist_.title) + ", " + line);
}

QSize NowPlayingButton::sizeHint() const { return QSize(220, coverSide); }

QRect NowPlayingButton::titleRect() const {
    const int titleHeight = QFontMetrics(titleFont()).height();
    const int block = titleHeight + lineSpacing + QFontMetrics(lineFont()).height();
    const int left = coverSide + spacing;
    return QRect(left, (height() - block) / 2, std::max(0, width() - left), titleHeight);
}

QRect NowPlayingButton::secondLineRect() const {
    const QRect title = titleRect();
    // QRect::bottom is top + height − 1, so the added 1 puts the line just under the title before
    // lineSpacing is applied.
    return QRect(title.left(), title.bottom() + 1 + lineSpacing, title.width(), QFontMetrics(lineFont()).height());
}

QString NowPlayingButton::toolTipAt(const QPoint& position) const {
    if (problem_ && secondLineRect().contains(position)) return qtText(*problem_);
    return QStringLiteral("Show tracklist");
}

bool NowPlayingButton::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        QToolTip::showText(help->globalPos(), toolTipAt(help->pos()), this);
        // Showing the text here and returning true stops the base class from showing a fixed
        // toolTip, which lets the text depend on the pointer's position.
        return true;
    }
    return QAbstractButton::event(event);
}

void NowPlayingButton::resizeEvent(QResizeEvent* event) {
    // Keeps the square cover at the left edge, centred vertically.
    cover_->setGeometry(0, (height() - coverSide) / 2, coverSide, coverSide);
    QAbstractButton::resizeEvent(event);
}

void NowPlayingButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    const QRect title = titleRect();
    painter.setFont(titleFont());
    painter.setPen(theme.labelColor());
    painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(qtText(playlist_.title), Qt::ElideRight, title.width()));
    const QRect line = secondLineRect();
    painter.setFont(lineFont());
    painter.setPen(problem_ ? theme.color(SystemColor::orange) : theme.secondaryLabelColor());
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(secondLine(), Qt::ElideRight, line.width()));
}

}  // namespace quenly
