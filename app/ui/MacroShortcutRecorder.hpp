#pragma once

#include "app/MacroBindings.hpp"
#include "app/ui/MacroShortcutCaptureSession.hpp"
#include "app/ui/MainWindowTheme.hpp"
#include "platform/runtime/Subscription.hpp"

#include <QAbstractButton>
#include <QString>
#include <QStringList>
#include <QVariantAnimation>

#include <optional>

class QHBoxLayout;

namespace quenly {

// The keys of a shortcut as key caps joined by "+"; hidden from accessibility, as the
// recorder's value says the shortcut.
class MacroKeycaps : public QWidget {
public:
    MacroKeycaps(const QStringList& caps, const MainWindowTheme& theme, QWidget* parent = nullptr);
};

// The button of a macro row that shows the macro's shortcut and records a new one through the
// shared capture session. It shows recording exactly while the session records its target.
class MacroShortcutRecorder : public QAbstractButton {
public:
    using Target = MacroShortcutCaptureSession::Target;

    MacroShortcutRecorder(std::optional<MacroShortcut> shortcut, Target target, QString label,
                          MacroShortcutCaptureSession& session, QWidget* parent = nullptr);

    void setShortcut(std::optional<MacroShortcut> shortcut);
    // For a recorder reused for another macro: registers again under the new target.
    void setTarget(Target target);
    void setTheme(const MainWindowTheme& theme);

    bool isRecording() const { return isRecording_; }
    QString accessibilityValue() const;
    QString accessibilityHint() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void observeSession();
    void showContent();
    void placeContent();
    void updateLook();
    QRectF buttonRect() const;

    std::optional<MacroShortcut> shortcut_;
    Target target_;
    MacroShortcutCaptureSession& session_;
    MainWindowTheme theme_;
    bool isRecording_ = false;
    MacroModifiers held_;
    bool isHovering_ = false;
    QWidget* content_ = nullptr;
    QHBoxLayout* contentLayout_ = nullptr;
    // Fill and outline fade with the hover animation.
    QVariantAnimation fillOpacity_;
    QVariantAnimation outlineOpacity_;
    platform::runtime::Subscription targetObservation_;
    platform::runtime::Subscription heldObservation_;
};

}  // namespace quenly
