#pragma once

#include "app/PlaylistCardModel.hpp"
#include "app/ui/AnimatedValue.hpp"

#include <QAbstractButton>

#include <optional>

namespace quenly {

// The control on a card cover's bottom-trailing corner: a round action button (play, stop,
// download), a download badge or a progress ring. Only the action button takes clicks, and
// only inside its circle; the others let clicks through to the card. It fades in and out.
class PlaylistCoverControl : public QAbstractButton {
    Q_OBJECT

public:
    using Content = std::optional<PlaylistCardModel::CoverButton>;

    static constexpr int margin = 6;
    static constexpr int buttonDiameter = 26;
    static constexpr int badgeDiameter = 20;
    static constexpr int ringInset = 5;

    explicit PlaylistCoverControl(QWidget* parent = nullptr);

    // `label` is the action button's tooltip and accessible name.
    void setContent(Content content, const QString& label);
    const Content& content() const { return content_; }
    bool isActionButton() const { return content_ && content_->kind == PlaylistCardModel::CoverButton::Kind::action; }
    double opacity() const { return opacity_.value(); }
    void finishAnimations() { opacity_.finish(); }

    // Where the control sits on a cover of that side: its largest circle and the margin.
    static QRect frame(int coverSide);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    void paintActionButton(QPainter& painter, const QPointF& centre) const;
    void paintBadge(QPainter& painter, const QPointF& centre) const;
    void paintProgressRing(QPainter& painter, const QPointF& centre) const;

    Content content_;
    // What stays drawn while the control fades out.
    Content shown_;
    AnimatedValue opacity_;
};

}  // namespace quenly
