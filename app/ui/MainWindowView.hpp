#pragma once

#include "app/MainWindowSelectionModel.hpp"
#include "app/ShellUi.hpp"
#include "app/ui/AnimatedValue.hpp"
#include "app/ui/MainWindowPorts.hpp"
#include "app/ui/MainWindowTheme.hpp"
#include "platform/runtime/Subscription.hpp"

#include <QWidget>

class QSplitter;

namespace quenly {

class SidebarNavigation;

// The main window's content: the sidebar of sections beside the page of the selected one,
// over the palette-washed backdrop. The page is made anew at each change of section. The
// theme follows the palette setting and the colour scheme, repainting without rebuilding.
// Main thread only.
class MainWindowView : public QWidget {
public:
    static constexpr int minimumWidth = 780;
    static constexpr int minimumHeight = 560;
    static constexpr int sidebarMinimumWidth = 180;
    static constexpr int sidebarIdealWidth = 200;

    // `behindIsTransparent`: a compositor shows what lies behind the window.
    MainWindowView(const MainWindowContent& content, MainWindowPorts ports, bool behindIsTransparent);

    bool isSidebarShown() const;
    QWidget* page() const { return page_; }
    SidebarNavigation& sidebar() { return *sidebar_; }
    QSplitter& splitter() { return *splitter_; }
    MainWindowTheme theme() const { return theme_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QWidget* makePage(MainWindowSection section);
    void showPage(MainWindowSection section);
    void showSidebar(bool visible);
    void setSidebarWidth(int width);
    void applyTheme(WaveformPalette waveform);
    void holdForeground();
    void releaseForeground();

    MainWindowContent content_;
    MainWindowPorts ports_;
    bool behindIsTransparent_;
    MainWindowTheme theme_;
    double translucency_ = 0;
    QSplitter* splitter_;
    SidebarNavigation* sidebar_;
    QWidget* detail_;
    QWidget* page_ = nullptr;
    AnimatedValue sidebarWidth_;
    platform::runtime::Subscription selectionObservation_;
    platform::runtime::Subscription sidebarObservation_;
    platform::runtime::Subscription paletteObservation_;
    platform::runtime::Subscription translucencyObservation_;
};

}  // namespace quenly
