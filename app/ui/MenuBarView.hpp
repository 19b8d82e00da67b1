#pragma once

#include "app/ShellUi.hpp"
#include "platform/runtime/Subscription.hpp"

#include <QWidget>

class QLabel;

namespace quenly {

// The status panel's content until the real panel exists: the header of the dictation state
// and the Settings, Sounds and Quit actions. Main thread only.
class MenuBarView : public QWidget {
public:
    explicit MenuBarView(const MenuBarContent& content);

    QString headerText() const;

private:
    QLabel* header_;
    platform::runtime::Subscription phaseObservation_;
};

}  // namespace quenly
