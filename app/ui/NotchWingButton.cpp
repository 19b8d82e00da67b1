#include "app/ui/NotchWingButton.hpp"

#include "platform/ui/HapticFeedback.hpp"
#include "platform/ui/SymbolImage.hpp"

#include <QPainter>

namespace quenly {

namespace {

constexpr double circleDiameter = 26;
constexpr int symbolPixels = 11;

}  // namespace

NotchWingButton::NotchWingButton(std::shared_ptr<platform::ui::HapticFeedback> haptics, QWidget* parent)
    : QAbstractButton(parent), haptics_(std::move(haptics)) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

void NotchWingButton::configure(const std::string& symbol, const QString& accessibilityLabel, const QColor& tint,
                                bool isEmphasised) {
    if (symbol_ == symbol && accessibleName() == accessibilityLabel && tint_ == tint && emphasised_ == isEmphasised)
        return;
    symbol_ = symbol;
    setAccessibleName(accessibilityLabel);
    tint_ = tint;
    emphasised_ = isEmphasised;
    update();
}

void NotchWingButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    painter.scale(scale(), scale());
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, hovering_ || emphasised_ ? 0.2f : 0.1f));
    painter.drawEllipse(QPointF(0, 0), circleDiameter / 2, circleDiameter / 2);
    const double ratio = painter.device()->devicePixelRatioF();
    QImage symbol = platform::ui::SymbolImage::render(symbol_, tint_, int(symbolPixels * ratio + 0.5));
    symbol.setDevicePixelRatio(ratio);
    const QSizeF size = symbol.deviceIndependentSize();
    painter.drawImage(QPointF(-size.width() / 2, -size.height() / 2), symbol);
}

void NotchWingButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    if (!hovering_ && haptics_) haptics_->performAlignment();
    hovering_ = true;
    update();
}

void NotchWingButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    update();
}

void NotchWingButton::hideEvent(QHideEvent* event) {
    QAbstractButton::hideEvent(event);
    hovering_ = false;
}

}  // namespace quenly
