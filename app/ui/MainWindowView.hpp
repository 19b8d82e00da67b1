#pragma once

#include "app/ShellUi.hpp"
#include "platform/runtime/Subscription.hpp"

#include <QWidget>

class QListWidget;
class QStackedWidget;

namespace quenly {

// The main window's content until the real pages exist: the sidebar of sections and a page
// that shows the selected section's name. Bound both ways to the selection and sidebar
// models. Main thread only.
class MainWindowView : public QWidget {
public:
    explicit MainWindowView(const MainWindowContent& content);

    bool isSidebarShown() const;
    QString pageTitle() const;

private:
    void showSidebar(bool visible);

    QListWidget* sidebar_;
    QStackedWidget* pages_;
    platform::runtime::Subscription selectionObservation_;
    platform::runtime::Subscription sidebarObservation_;
};

}  // namespace quenly
