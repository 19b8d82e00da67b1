#pragma once

#include "app/Domain.hpp"
#include "app/MenuBarStatus.hpp"
#include "app/ShellUi.hpp"
#include "app/ui/MainWindowTheme.hpp"
#include "app/ui/MenuBarSurfaceImage.hpp"
#include "platform/runtime/Subscription.hpp"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace quenly {

class FrameClock;
class MenuBarHeader;
class MenuBarLabel;
class MenuBarPlayer;
class MenuBarTranscriptRow;

// The status panel's card: the name and dictation state, a sentence on what needs attention,
// the three latest transcripts (a click pastes one) and Settings and Quit. It reports the
// height it needs to the panel. Main thread only.
class MenuBarView : public QWidget {
public:
    static constexpr int width = 320;
    static constexpr double cornerRadius = 14;

    // The frame clock paces the player's spectrum and cover.
    MenuBarView(const MenuBarContent& content, FrameClock& frames);

    QString headerText() const;
    // Empty while the sentence line is hidden.
    std::optional<QString> stateSentence() const;
    const std::vector<MenuBarTranscriptRow*>& rows() const { return rows_; }
    MenuBarPlayer& player() { return *player_; }
    MainWindowTheme theme() const { return theme_; }
    // The height the card needs at its width.
    int fittingHeight() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The copies that the sentence is made of, kept from the values handed to the observers.
    struct Readiness {
        DictationPhase phase;
        std::optional<std::string> statusMessage;
        ModelPreparationStage preparation;
        bool microphoneIsAuthorized;
        bool accessibilityIsAuthorized;
    };

    QLayout* makeRecent();
    QLayout* makeFooter(const MenuBarContent& content);
    void observe(const MenuBarContent& content);
    void showPhase(const DictationPhase& phase);
    void showSentence();
    void showRecent(const std::vector<TranscriptEntry>& entries);
    void applyTheme(WaveformPalette palette);
    // The rules between the transcripts and above the footer: drawn by the card, not widgets.
    std::vector<QRect> rules() const;

    DictationCoordinator& coordinator_;
    StatusPanelContentSize& contentSize_;
    MenuBarStatus status_;
    Readiness readiness_;
    MainWindowTheme theme_;
    MenuBarHeader* header_ = nullptr;
    MenuBarLabel* stateLine_ = nullptr;
    MenuBarPlayer* player_ = nullptr;
    MenuBarLabel* recentCaption_ = nullptr;
    QWidget* recentList_ = nullptr;
    QVBoxLayout* recentRows_ = nullptr;
    std::vector<MenuBarTranscriptRow*> rows_;
    bool hasReported_ = false;
    QHBoxLayout* footer_ = nullptr;
    QPushButton* settingsButton_ = nullptr;
    QPushButton* quitButton_ = nullptr;
    MenuBarSurfaceImage surface_;
    std::vector<platform::runtime::Subscription> observations_;
};

}  // namespace quenly
