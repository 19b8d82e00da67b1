/*
 * Draws and drives the shortcut button of one macro row, mirroring the shared capture session
 * instead of holding recording state of its own. It subscribes to the session's target and held
 * modifiers, and whenever either changes, or the shortcut, target or theme is set, it rebuilds its
 * inner row of labels and key caps from scratch. A click only asks the session to toggle this
 * recorder's target; the button switches to recording when the session reports that change back.
 * Hover, press and recording state steer two opacity animations whose ticks repaint the button. An
 * accessibility factory exposes the recorder as one button whose value gives the shortcut.
 */
#include "app/ui/MacroShortcutRecorder.hpp"

#include "app/ui/AppTheme.hpp"
#include "app/ui/KeyBadge.hpp"
#include "app/ui/MainPressableButtonStyle.hpp"
#include "app/ui/PaletteFocusRing.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace quenly {
namespace {

// Shared by the background style, the hairline outline and the focus ring, so all three follow the
// same rounded shape.
constexpr double cornerRadius = 8;
constexpr int ringRoom = 2;      // around the button, where the focus ring is drawn
constexpr int sideMargin = 6;
// sizeHint never lets the content go below this, so the button keeps a steady size as its content
// switches between the prompt, the held modifiers and the recorded key caps.
constexpr QSize minimumLabel{132, 30};

QStringList toQt(const std::vector<std::string>& caps) {
    QStringList list;
    for (const auto& cap : caps) list << QString::fromStdString(cap);
    return list;
}

// The label is created without a parent; adding it to a layout reparents it to that layout's
// widget. The colour goes through the palette's WindowText role.
QLabel* styledLabel(const QString& value, const QFont& font, const QColor& color) {
    auto* label = new QLabel(value);
    label->setFont(font);
    QPalette colors = label->palette();
    colors.setColor(QPalette::WindowText, color);
    label->setPalette(colors);
    return label;
}

// Name, value and hint of a recorder; its drawn children are left out.
class RecorderAccessible : public QAccessibleWidget {
public:
    // Declared with the Button role, so assistive tools present the recorder as one pressable
    // control.
    explicit RecorderAccessible(MacroShortcutRecorder* recorder) : QAccessibleWidget(recorder, QAccessible::Button) {}

    // The name is the label given to the constructor; the value and description come from the
    // recorder, so they follow its recording state. Every other kind falls back to the default
    // widget behaviour.
    QString text(QAccessible::Text kind) const override {
        const auto* recorder = static_cast<const MacroShortcutRecorder*>(widget());
        switch (kind) {
            case QAccessible::Name: return recorder->accessibleName();
            case QAccessible::Value: return recorder->accessibilityValue();
            case QAccessible::Description: return recorder->accessibilityHint();
            default: return QAccessibleWidget::text(kind);
        }
    }
    // Reporting no children hides the key cap badges and labels, so the value alone speaks the
    // shortcut.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
};

// Asked for each class name of the object's meta-object chain; the recorder adds none of its own.
QAccessibleInterface* recorderAccessibility(const QString&, QObject* object) {
    // Every other object yields null, which leaves it to the other factories or to Qt's default
    // handling.
    if (auto* recorder = dynamic_cast<MacroShortcutRecorder*>(object)) return new RecorderAccessible(recorder);
    return nullptr;
}

// Start and end are the same value, so the animation rests at its initial value until animateTo
// runs. The owner is the connection's context, so the repaint connection goes away with the owner.
void configure(QVariantAnimation& animation, QWidget* owner, double initial) {
    animation.setStartValue(initial);
    animation.setEndValue(initial);
    QObject::connect(&animation, &QVariantAnimation::valueChanged, owner, [owner] { owner->update(); });
}

// Returns early when already heading to the target, so repeated updateLook calls do not restart a
// fade halfway. The new run starts from the current value: a fill fading in that is at 0.4 when
// the pointer leaves fades from 0.4 back to 0, with no jump.
void animateTo(QVariantAnimation& animation, double target) {
    if (animation.endValue().toDouble() == target) return;
    const double from = animation.currentValue().toDouble();
    animation.stop();
    AppTheme::Motion::hover.configure(animation);
    animation.setStartValue(from);
    animation.setEndValue(target);
    animation.start();
}

}  // namespace

// Puts one badge per cap with a caption "+" label between neighbours, so three caps make five
// widgets. A single cap gets no "+".
MacroKeycaps::MacroKeycaps(const QStringList& caps, const MainWindowTheme& theme, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    for (int index = 0; index < caps.size(); ++index) {
        if (index > 0) row->addWidget(styledLabel("+", textFont(TextStyle::caption), theme.tertiaryLabelColor()));
        row->addWidget(new KeyBadge(caps[index], theme));
    }
}

// The order matters: observeSession reads the session's current target before showContent runs. A
// recorder built while its target is already recording, as after the section rebuilds its rows,
// therefore shows the recording at once.
MacroShortcutRecorder::MacroShortcutRecorder(std::optional<MacroShortcut> shortcut, Target target, QString label,
                                             MacroShortcutCaptureSession& session, QWidget* parent)
    : QAbstractButton(parent), shortcut_(shortcut), target_(std::move(target)), session_(session) {
    // Qt forgets its factories with its application object; installing again is harmless.
    QAccessible::installFactory(recorderAccessibility);
    setAccessibleName(label);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    content_ = new QWidget(this);
    // The content never takes mouse events, so presses always reach the button, where hitButton
    // decides.
    content_->setAttribute(Qt::WA_TransparentForMouseEvents);
    contentLayout_ = new QHBoxLayout(content_);
    contentLayout_->setContentsMargins(0, 0, 0, 0);
    contentLayout_->setSpacing(6);
    contentLayout_->setAlignment(Qt::AlignCenter);
    // At rest the fill is hidden and the outline shown; updateLook changes both targets from
    // there.
    configure(fillOpacity_, this, 0);
    configure(outlineOpacity_, this, 1);
    // The recorder does not set isRecording_ here; the session's target subscription does that
    // when the session reports the change.
    connect(this, &QAbstractButton::clicked, this, [this] { session_.toggle(target_); });
    observeSession();
    session_.registerAnchor(this, target_);
    showContent();
}

void MacroShortcutRecorder::observeSession() {
    // Seeds the state from the session's current values, so the first showContent is right without
    // waiting for a change.
    isRecording_ = session_.target.value() == target_;
    held_ = session_.heldModifiers.value();
    // Observers hear of a new value before the session holds it: the value passed is the one to use.
    targetObservation_ = session_.target.subscribe([this](const std::optional<Target>& recording) {
        isRecording_ = recording == target_;
        showContent();
    });
    heldObservation_ = session_.heldModifiers.subscribe([this](const MacroModifiers& held) {
        held_ = held;
        showContent();
    });
}

void MacroShortcutRecorder::setShortcut(std::optional<MacroShortcut> shortcut) {
    shortcut_ = shortcut;
    showContent();
}

// isRecording_ is computed again because the target subscription only compares against target_
// when the session's target next changes.
void MacroShortcutRecorder::setTarget(Target target) {
    target_ = std::move(target);
    session_.registerAnchor(this, target_);
    isRecording_ = session_.target.value() == target_;
    showContent();
}

void MacroShortcutRecorder::setTheme(const MainWindowTheme& theme) {
    theme_ = theme;
    showContent();
}

// Cases in order: while recording, show the held modifiers (if any), a prompt and an "esc" hint;
// when idle without a shortcut, show "Record shortcut"; otherwise show the shortcut's key caps.
void MacroShortcutRecorder::showContent() {
    // Deleting a layout item does not delete its widget, so both are deleted.
    while (auto* item = contentLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (isRecording_) {
        if (!held_.isEmpty()) {
            QStringList caps;
            // The function modifier gets its own cap by its first name; the glyphs of the held
            // modifiers form one more cap, so function plus Shift held gives two caps.
            if (held_.contains(MacroModifiers::function)) caps << QString::fromStdString(MacroModifiers::function.names().front());
            if (const auto glyphs = held_.glyphs(); !glyphs.empty()) caps << QString::fromStdString(glyphs);
            contentLayout_->addWidget(new MacroKeycaps(caps, theme_));
        }
        // The prompt turns to "then a key" as soon as any modifier is held.
        contentLayout_->addWidget(styledLabel(held_.isEmpty() ? "Type shortcut" : "then a key", textFont(TextStyle::callout),
                                       theme_.secondaryLabelColor()));
        contentLayout_->addWidget(styledLabel("esc", textFont(TextStyle::caption2, QFont::Medium), theme_.tertiaryLabelColor()));
    } else if (!shortcut_) {
        contentLayout_->addWidget(styledLabel("Record shortcut", textFont(TextStyle::callout, QFont::Medium),
                                       theme_.secondaryLabelColor()));
    } else {
        contentLayout_->addWidget(new MacroKeycaps(toQt(shortcut_->keycaps()), theme_));
    }
    setToolTip(isRecording_ ? "Press the new shortcut. Escape leaves it unchanged."
                            : "Click, then press the keys you want for this macro.");
    // The content's size hint may have changed, so the layout is told first; then the content is
    // placed again, and the look is refreshed because isRecording_ may have flipped the fill and
    // outline targets.
    updateGeometry();
    placeContent();
    updateLook();
    // Tells assistive tools that the spoken value changed, for example from the shortcut to
    // "Recording".
    QAccessibleValueChangeEvent change(this, accessibilityValue());
    QAccessible::updateAccessibility(&change);
}

QString MacroShortcutRecorder::accessibilityValue() const {
    if (isRecording_) return "Recording";
    if (!shortcut_) return "None";
    return QString::fromStdString(shortcut_->displayName());
}

QString MacroShortcutRecorder::accessibilityHint() const {
    return isRecording_ ? "Press the new shortcut, or Escape to cancel" : "Records a new shortcut";
}

// For content hinting 100×20: it is raised to 132×30, then 132 + 2·6 + 2·2 = 148 wide and 30 + 2·2
// = 34 high.
QSize MacroShortcutRecorder::sizeHint() const {
    const QSize content = content_->sizeHint().expandedTo(minimumLabel);
    return QSize(content.width() + 2 * sideMargin + 2 * ringRoom, content.height() + 2 * ringRoom);
}

void MacroShortcutRecorder::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    placeContent();
}

void MacroShortcutRecorder::placeContent() {
    // The content spans the button's full height and is inset by sideMargin on the left and right.
    content_->setGeometry(buttonRect().toRect().adjusted(sideMargin, 0, -sideMargin, 0));
}

// Leaves ringRoom on each side, so the focus ring drawn around the button stays inside the widget.
QRectF MacroShortcutRecorder::buttonRect() const {
    return QRectF(rect()).adjusted(ringRoom, ringRoom, -ringRoom, -ringRoom);
}

// Presses in the ring margin outside the drawn button do not count as clicks.
bool MacroShortcutRecorder::hitButton(const QPoint& position) const { return buttonRect().contains(position); }

void MacroShortcutRecorder::enterEvent(QEnterEvent* event) {
    isHovering_ = true;
    updateLook();
    QAbstractButton::enterEvent(event);
}

void MacroShortcutRecorder::leaveEvent(QEvent* event) {
    isHovering_ = false;
    updateLook();
    QAbstractButton::leaveEvent(event);
}

// Only a repaint is needed, because paintEvent reads the focus state when it draws the ring.
void MacroShortcutRecorder::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    update();
}

void MacroShortcutRecorder::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    update();
}

// The fill target depends on hover, recording and press through the style; the outline fades out
// while recording.
void MacroShortcutRecorder::updateLook() {
    const MainPressableButtonStyle style{theme_, isHovering_, isRecording_, cornerRadius};
    animateTo(fillOpacity_, style.showsFill(isDown()) ? 1 : 0);
    animateTo(outlineOpacity_, isRecording_ ? 0 : 1);
    update();
}

void MacroShortcutRecorder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF button = buttonRect();
    const MainPressableButtonStyle style{theme_, isHovering_, isRecording_, cornerRadius};
    // While pressed, the fill is drawn fully at once instead of waiting for the fade.
    const double fill = isDown() ? 1.0 : fillOpacity_.currentValue().toDouble();
    style.paintBackground(painter, button, isDown(), fill);
    style.paintBorder(painter, button);
    // The half-pixel inset puts the 1-pixel hairline on whole pixels inside the button. Opacity
    // goes back to 1 afterwards, so the focus ring is not faded with it.
    if (const double outline = outlineOpacity_.currentValue().toDouble(); outline > 0) {
        QPainterPath path;
        path.addRoundedRect(button.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
        painter.setOpacity(outline);
        painter.setPen(QPen(theme_.hairline(), 1));
        painter.drawPath(path);
        painter.setOpacity(1);
    }
    // The ring is either fully shown or not drawn; it does not fade.
    paintPaletteFocusRing(painter, button, theme_, cornerRadius, showsFocusRing(*this) ? 1 : 0);
}

}  // namespace quenly
