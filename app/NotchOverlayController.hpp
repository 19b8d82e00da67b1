#pragma once

#include "app/Domain.hpp"
#include "app/NotchPresentationModel.hpp"
#include "app/OverlayServices.hpp"
#include "app/ShellUi.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quenly {

class DictationCoordinator;
class SettingsStore;

// The notch overlay: while the notch style is chosen and a dictation is under way, hangs its
// panel from the top of the screen under the pointer, lets the bubble out a frame later and
// back in before the panel goes; lets the pointer reach the bubble only while its controls are
// useful. Main thread only.
class NotchOverlayController final : public OverlayController {
public:
    static constexpr double revealDelay = 1.0 / 30;
    static constexpr double removalDelay = 0.42;
    static constexpr double hoverInterval = 0.1;

    // `services.panel` carries the view: installing its content makes a new one.
    NotchOverlayController(DictationCoordinator& coordinator, OverlayServices services);
    ~NotchOverlayController() override;
    NotchOverlayController(const NotchOverlayController&) = delete;
    NotchOverlayController& operator=(const NotchOverlayController&) = delete;

    NotchPresentationModel& presentation() { return presentation_; }
    // Every show and hide moves it on; delayed work acts only while it holds its first value.
    std::uint64_t lifecycle() const { return lifecycle_; }

private:
    struct Anchor {
        NotchOverlayController* controller;
    };

    void refresh(std::optional<DictationPhase> phase, std::optional<OverlayStyle> style);
    void updateMouseOwnership(std::optional<DictationPhase> phase = std::nullopt);
    void show();
    void hide();
    void positionPanel();
    void installView();
    void startHoverTracking();
    void stopHoverTracking();
    void scheduleHoverTick(std::uint64_t timer);
    void refreshHover();
    void setHovered(bool hovered);
    void ignoreMouse();
    std::function<void()> weakly(std::function<void(NotchOverlayController&)> work);

    DictationCoordinator& coordinator_;
    SettingsStore& settings_;
    OverlayServices services_;
    platform::ui::OverlayPanel& panel_;
    NotchPresentationModel presentation_;

    // The latest values handed to the subscriptions, which hear of a change before the
    // coordinator holds it.
    DictationPhase phase_ = DictationPhase::preparing();
    bool isViewInstalled_ = false;

    std::optional<std::uint64_t> hoverTimer_;
    std::optional<std::uint64_t> revealTask_;
    std::optional<std::uint64_t> hideTask_;
    std::uint64_t nextTaskID_ = 0;
    std::uint64_t lifecycle_ = 0;

    std::shared_ptr<Anchor> anchor_ = std::make_shared<Anchor>(Anchor{this});
    std::vector<platform::runtime::Subscription> subscriptions_;
};

}  // namespace quenly
