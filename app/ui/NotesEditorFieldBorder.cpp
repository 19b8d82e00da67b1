#include "app/ui/NotesEditorFieldBorder.hpp"

#include "app/ui/MainSurface.hpp"
#include "app/ui/SystemColors.hpp"
#include "app/ui/ThemeEnvironment.hpp"

#include <QEvent>
#include <QPainter>

namespace quenly {

namespace {

QColor mixed(const QColor& from, const QColor& to, double amount) {
    const auto mix = [amount](double a, double b) { return a + (b - a) * amount; };
    return QColor::fromRgbF(static_cast<float>(mix(from.redF(), to.redF())),
                            static_cast<float>(mix(from.greenF(), to.greenF())),
                            static_cast<float>(mix(from.blueF(), to.blueF())),
                            static_cast<float>(mix(from.alphaF(), to.alphaF())));
}

}  // namespace

NotesEditorFieldBorder::NotesEditorFieldBorder(QWidget& field)
    : QWidget(&field), field_(field), focus_(AppTheme::Motion::hover, 0, [this] { update(); }) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(field.rect());
    field.installEventFilter(this);
    raise();
}

bool NotesEditorFieldBorder::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &field_) {
        if (event->type() == QEvent::Resize) {
            setGeometry(field_.rect());
            raise();
        } else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            focused_ = event->type() == QEvent::FocusIn;
            focus_.setTarget(focused_ ? 1 : 0);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void NotesEditorFieldBorder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    paintInnerBorder(painter, QRectF(rect()), radius, mixed(theme.hairline(), theme.accentHairline(), focus_.value()));
}

}  // namespace quenly
