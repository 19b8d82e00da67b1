#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace quenly {

// A question put to the user before a destructive action.
struct Confirmation {
    QString title;
    QString message;
    QString confirmLabel;
    QString cancelLabel;
};

// Asks for a confirmation over a window and answers once: true for the confirming button,
// false for the cancel button or any other dismissal. Main thread only.
class ConfirmationPresenter {
public:
    virtual ~ConfirmationPresenter() = default;
    virtual void present(const Confirmation& confirmation, QWidget* over, std::function<void(bool)> answer) = 0;
};

// The desktop's own message box, modal to the window, with a destructive confirming button.
class MessageBoxConfirmationPresenter final : public ConfirmationPresenter {
public:
    void present(const Confirmation& confirmation, QWidget* over, std::function<void(bool)> answer) override;
};

}  // namespace quenly
