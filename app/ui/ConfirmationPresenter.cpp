/*
 * Shows a confirmation as a warning box without blocking and passes the choice to the callback
 * when the box finishes.
 */
#include "app/ui/ConfirmationPresenter.hpp"

#include <QMessageBox>
#include <QPushButton>

namespace quenly {

void MessageBoxConfirmationPresenter::present(const Confirmation& confirmation, QWidget* over,
                                              std::function<void(bool)> answer) {
    auto* box = new QMessageBox(QMessageBox::Warning, confirmation.title, confirmation.title, QMessageBox::NoButton,
                                over);
    box->setInformativeText(confirmation.message);
    QPushButton* confirm = box->addButton(confirmation.confirmLabel, QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(confirmation.cancelLabel, QMessageBox::RejectRole);
    // Cancel is both the default and the Escape button, so pressing Enter or Escape declines.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [box, confirm, answer = std::move(answer)] {
        // Any close other than the confirm button, including the window's own close control,
        // answers false.
        answer(box->clickedButton() == confirm);
    });
    box->open();
}

}  // namespace quenly
