/*
 * Draws one track as a pressable row: a leading mark (the number, a play symbol on hover, or a
 * waveform while playing), title and artist elided to fit, and the duration at the trailing edge.
 * Its content is fixed at construction and the panel builds a new row when anything changes, so
 * selection, dimming, the context menu and the animation are all set up once. While playing with a
 * frame clock and reduced motion off, each frame repaints only the mark box, and paintWaveform
 * lights the waveform's strokes one after another.
 */
#include "app/ui/TracklistRow.hpp"

#include "app/FrameClock.hpp"
#include "app/TracklistModel.hpp"
#include "app/ui/QtText.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "platform/ui/ReduceMotion.hpp"
#include "platform/ui/SymbolImage.hpp"

#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>

namespace quenly {
namespace {

constexpr int horizontalPadding = 8;
constexpr int verticalPadding = 6;
constexpr int spacing = 10;
constexpr int markWidth = 18;
constexpr int minimumGap = 6;
constexpr int playingSymbolPixels = 11;
// Where the waveform symbol's strokes part, across its 24-unit drawing: one layer each.
constexpr std::array<double, TracklistRow::waveformLayers + 1> waveformBounds{0, 5.75, 9.25, 12.75, 16.25, 18.5, 24};

QPointF symbolOrigin(int pixels, const QRectF& box) {
    return {std::round(box.center().x() - pixels / 2.0), std::round(box.center().y() - pixels / 2.0)};
}

QFont titleFont(bool isPlaying) { return textFont(TextStyle::callout, isPlaying ? QFont::DemiBold : QFont::Normal); }
QFont captionFont() { return textFont(TextStyle::caption); }

void drawSymbol(QPainter& painter, std::string_view symbol, const QColor& ink, int pixels, const QRectF& box) {
    painter.drawImage(symbolOrigin(pixels, box), platform::ui::SymbolImage::render(symbol, ink, pixels));
}

}  // namespace

TracklistRow::TracklistRow(Content content, std::function<void()> play, OpenURL openURL, FrameClock* frames,
                           QWidget* parent)
    : PressableButton(8, QSize(), parent), content_(std::move(content)), frames_(frames) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The playing row shows as selected.
    setSelected(content_.isPlaying);
    setAccessibleName(qtText(TracklistModel::rowLabel(content_.title, content_.artist, content_.isPlaying)));
    connect(this, &QAbstractButton::clicked, this, [play = std::move(play)] {
        if (play) play();
    });
    if (!content_.isAvailable) {
        // Unavailable rows are drawn through an opacity effect, dimming text and marks together.
        auto* dimming = new QGraphicsOpacityEffect(this);
        dimming->setOpacity(dimmedOpacity);
        setGraphicsEffect(dimming);
    }
    if (content_.sourceURL) {
        menu_ = new QMenu(this);
        QAction* view = menu_->addAction(QStringLiteral("View Original Recording"));
        connect(view, &QAction::triggered, this, [url = *content_.sourceURL, openURL = std::move(openURL)] {
            if (openURL) openURL(url);
        });
    }
    // The row is rebuilt whenever its track starts or stops, so the sweep lives as long as it.
    if (content_.isPlaying && frames_ && !platform::ui::ReduceMotion::isOn()) {
        // The subscription lives in waveform_, so frame callbacks stop when the row goes.
        animatesWaveform_ = true;
        waveformStart_ = frames_->now();
        // Each frame repaints only the mark box, not the whole row.
        waveform_ = frames_->subscribe([this] { update(markBox(shape()).toAlignedRect()); });
    }
}

double TracklistRow::waveformOpacity(double seconds, int layer) {
    // The lit position runs from one step before the first bar to one step after the last.
    const double position = std::fmod(std::max(0.0, seconds) / waveformStep, waveformLayers + 1.0) - 1;
    // Each layer's light falls off linearly within one step of the position: at 2.5, layers 2 and
    // 3 get 0.5 and the rest 0, so they draw at waveformDimmed plus half the rest.
    const double light = std::max(0.0, 1 - std::abs(position - layer));
    return waveformDimmed + (1 - waveformDimmed) * light;
}

std::optional<std::string> TracklistRow::leadingSymbol() const {
    if (content_.isPlaying) return "waveform";
    // The play symbol shows only on hover and only for available rows.
    if (isHovering() && content_.isAvailable) return "play.fill";
    return std::nullopt;
}

QSize TracklistRow::sizeHint() const {
    // Paddings, the title line, a 1-point gap and the caption line, plus the focus margin on both
    // sides; the width 200 matters little as the row expands.
    const int height = 2 * verticalPadding + QFontMetrics(titleFont(content_.isPlaying)).height() + 1 +
                       QFontMetrics(captionFont()).height();
    return QSize(200, height + 2 * focusMargin);
}

void TracklistRow::enterEvent(QEnterEvent* event) {
    PressableButton::enterEvent(event);
    // The leading symbol depends on hover, so entering and leaving repaint.
    update();
}

void TracklistRow::leaveEvent(QEvent* event) {
    PressableButton::leaveEvent(event);
    update();
}

void TracklistRow::contextMenuEvent(QContextMenuEvent* event) {
    // Rows without a source address have no menu, and the event goes no further.
    if (menu_) menu_->popup(event->globalPos());
}

QRectF TracklistRow::labelArea(const QRectF& shape) const {
    return shape.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
}

QRectF TracklistRow::markBox(const QRectF& shape) const {
    const QRectF area = labelArea(shape);
    return {area.left(), area.top(), markWidth, area.height()};
}

void TracklistRow::paintWaveform(QPainter& painter, const QColor& ink, const QRectF& box) {
    // The symbol is rendered once and again only when the ink changes, as on a theme change.
    if (waveformImage_.isNull() || waveformInk_ != ink) {
        waveformImage_ = platform::ui::SymbolImage::render("waveform", ink, playingSymbolPixels);
        waveformInk_ = ink;
    }
    const QPointF origin = symbolOrigin(playingSymbolPixels, box);
    // Without animation the whole symbol is drawn once at full opacity.
    if (!animatesWaveform_) {
        painter.drawImage(origin, waveformImage_);
        return;
    }
    const double seconds = frames_->now() - waveformStart_;
    // Maps the 24-unit drawing onto 11 pixels, 11 / 24 per unit.
    const double scale = playingSymbolPixels / waveformBounds.back();
    // Saved and restored so each layer's clip and opacity do not leak into the text drawn
    // afterwards.
    painter.save();
    for (int layer = 0; layer < waveformLayers; ++layer) {
        const double left = origin.x() + waveformBounds[layer] * scale;
        const double right = origin.x() + waveformBounds[layer + 1] * scale;
        // Each layer clips the full image to its own strip between two bounds and draws it at that
        // layer's opacity.
        painter.setClipRect(QRectF(left, origin.y(), right - left, playingSymbolPixels));
        painter.setOpacity(waveformOpacity(seconds, layer));
        painter.drawImage(origin, waveformImage_);
    }
    painter.restore();
}

void TracklistRow::paintLabel(QPainter& painter, const QRectF& shape) {
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    const QRectF area = labelArea(shape);
    const QRectF mark = markBox(shape);
    if (content_.isPlaying) {
        paintWaveform(painter, theme.baseColor(), mark);
    } else if (const auto symbol = leadingSymbol()) {
        drawSymbol(painter, *symbol, theme.baseColor(), 10, mark);
    } else {
        painter.setFont(captionFont());
        painter.setPen(theme.tertiaryLabelColor());
        painter.drawText(mark, Qt::AlignCenter, QString::number(content_.number));
    }

    double trailing = area.right();
    if (content_.duration) {
        painter.setFont(captionFont());
        painter.setPen(theme.tertiaryLabelColor());
        const QString duration = qtText(*content_.duration);
        const double width = painter.fontMetrics().horizontalAdvance(duration);
        painter.drawText(QRectF(trailing - width, area.top(), width, area.height()), Qt::AlignRight | Qt::AlignVCenter,
                         duration);
        // The title column ends a minimum gap before the duration.
        trailing -= width + minimumGap;
    }

    const double left = mark.right() + spacing;
    // A row too narrow for any title gets width 0 rather than a negative one.
    const int textWidth = std::max(0, static_cast<int>(trailing - left));
    const QFont title = titleFont(content_.isPlaying);
    painter.setFont(title);
    // The playing title is drawn in the accent colour and, through titleFont, DemiBold.
    painter.setPen(content_.isPlaying ? theme.accentForeground() : theme.labelColor());
    const double titleHeight = QFontMetrics(title).height();
    painter.drawText(QRectF(left, area.top(), textWidth, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(qtText(content_.title), Qt::ElideRight, textWidth));
    painter.setFont(captionFont());
    painter.setPen(theme.secondaryLabelColor());
    // The artist line starts 1 point below the title, the same gap sizeHint counts.
    painter.drawText(QRectF(left, area.top() + titleHeight + 1, textWidth, area.height() - titleHeight - 1),
                     Qt::AlignLeft | Qt::AlignTop,
                     painter.fontMetrics().elidedText(qtText(content_.artist), Qt::ElideRight, textWidth));
}

}  // namespace quenly
