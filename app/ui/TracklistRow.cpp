#include "app/ui/TracklistRow.hpp"

#include "app/TracklistModel.hpp"
#include "app/ui/QtText.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "platform/ui/SymbolImage.hpp"

#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QPainter>

#include <cmath>

namespace quenly {
namespace {

constexpr int horizontalPadding = 8;
constexpr int verticalPadding = 6;
constexpr int spacing = 10;
constexpr int markWidth = 18;
constexpr int minimumGap = 6;

QFont titleFont(bool isPlaying) { return textFont(TextStyle::callout, isPlaying ? QFont::DemiBold : QFont::Normal); }
QFont captionFont() { return textFont(TextStyle::caption); }

void drawSymbol(QPainter& painter, std::string_view symbol, const QColor& ink, int pixels, const QRectF& box) {
    const QPointF origin(std::round(box.center().x() - pixels / 2.0), std::round(box.center().y() - pixels / 2.0));
    painter.drawImage(origin, platform::ui::SymbolImage::render(symbol, ink, pixels));
}

}  // namespace

TracklistRow::TracklistRow(Content content, std::function<void()> play, OpenURL openURL, QWidget* parent)
    : PressableButton(8, QSize(), parent), content_(std::move(content)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setSelected(content_.isPlaying);
    setAccessibleName(qtText(TracklistModel::rowLabel(content_.title, content_.artist, content_.isPlaying)));
    connect(this, &QAbstractButton::clicked, this, [play = std::move(play)] {
        if (play) play();
    });
    if (!content_.isAvailable) {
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
}

std::optional<std::string> TracklistRow::leadingSymbol() const {
    if (content_.isPlaying) return "waveform";
    if (isHovering() && content_.isAvailable) return "play.fill";
    return std::nullopt;
}

QSize TracklistRow::sizeHint() const {
    const int height = 2 * verticalPadding + QFontMetrics(titleFont(content_.isPlaying)).height() + 1 +
                       QFontMetrics(captionFont()).height();
    return QSize(200, height + 2 * focusMargin);
}

void TracklistRow::enterEvent(QEnterEvent* event) {
    PressableButton::enterEvent(event);
    update();
}

void TracklistRow::leaveEvent(QEvent* event) {
    PressableButton::leaveEvent(event);
    update();
}

void TracklistRow::contextMenuEvent(QContextMenuEvent* event) {
    if (menu_) menu_->popup(event->globalPos());
}

void TracklistRow::paintLabel(QPainter& painter, const QRectF& shape) {
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    const QRectF area = shape.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
    const QRectF mark(area.left(), area.top(), markWidth, area.height());
    if (const auto symbol = leadingSymbol()) {
        drawSymbol(painter, *symbol, theme.baseColor(), content_.isPlaying ? 11 : 10, mark);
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
        trailing -= width + minimumGap;
    }

    const double left = mark.right() + spacing;
    const int textWidth = std::max(0, static_cast<int>(trailing - left));
    const QFont title = titleFont(content_.isPlaying);
    painter.setFont(title);
    painter.setPen(content_.isPlaying ? theme.accentForeground() : theme.labelColor());
    const double titleHeight = QFontMetrics(title).height();
    painter.drawText(QRectF(left, area.top(), textWidth, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(qtText(content_.title), Qt::ElideRight, textWidth));
    painter.setFont(captionFont());
    painter.setPen(theme.secondaryLabelColor());
    painter.drawText(QRectF(left, area.top() + titleHeight + 1, textWidth, area.height() - titleHeight - 1),
                     Qt::AlignLeft | Qt::AlignTop,
                     painter.fontMetrics().elidedText(qtText(content_.artist), Qt::ElideRight, textWidth));
}

}  // namespace quenly
