#pragma once

#include "app/Domain.hpp"
#include "app/OverlayMotionPlan.hpp"
#include "app/OverlayPresentationModel.hpp"
#include "app/OverlayServices.hpp"
#include "app/PillGuideModel.hpp"
#include "app/ShellUi.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quenly {

class DictationCoordinator;
class SettingsStore;

// The pill overlay: shows its panel while a dictation is under way and its result is
// acknowledged, on the screen under the pointer at the saved place; lets the pointer reach the
// pill only while its controls are useful; announces phases and cancel prompts; and runs the
// arranging mode in which the user drags the pill onto guides. It acts only on the published
// state of the coordinator and the settings. Main thread only.
class RecordingOverlayController final : public OverlayController {
public:
    using Point = platform::ui::Point;
    using Rect = platform::ui::Rect;

    struct Arrangement {
        Rect visibleFrame;
        std::vector<Point> guides;
        // Set while a drag runs.
        std::optional<Point> dragStartMouse;
        std::optional<Point> dragStartOrigin;
    };

    static constexpr double revealDelay = 1.0 / 60;
    static constexpr double hoverInterval = 0.1;
    // The pill's glass inside the panel.
    static constexpr double glassInset = 8;
    static constexpr platform::ui::Size glassSize{202, 44};

    RecordingOverlayController(DictationCoordinator& coordinator, OverlayServices services);
    ~RecordingOverlayController() override;
    RecordingOverlayController(const RecordingOverlayController&) = delete;
    RecordingOverlayController& operator=(const RecordingOverlayController&) = delete;

    DictationCoordinator& coordinator() { return coordinator_; }
    OverlayPresentationModel& presentation() { return presentation_; }
    const PillGuideModel& guideModel() const { return guideModel_; }
    const std::optional<Arrangement>& arrangement() const { return arrangement_; }

private:
    struct Anchor {
        RecordingOverlayController* controller;
    };

    void updateVisibility(const DictationPhase& phase, std::optional<OverlayStyle> style);
    void updateMouseOwnership(std::optional<DictationPhase> phase = std::nullopt);
    void show();
    void hide();
    void positionPanel();
    void startHoverTracking();
    void stopHoverTracking();
    void scheduleHoverTick(std::uint64_t timer);
    void refreshHover();
    void announce(const DictationPhase& phase);

    void beginArranging();
    void endArranging();
    void arrangeDragChanged();
    void arrangeDragEnded();
    void showGuides(const std::vector<Point>& guides, const Rect& visibleFrame);

    void startReveal(const OverlayMotionPlan& plan, bool onlyWhileVisible);
    void setHovered(bool hovered);
    void ignoreMouse();
    bool reducesMotion() const { return services_.reducesMotion && services_.reducesMotion(); }
    // Runs `work` on this controller unless it is gone by then.
    std::function<void()> weakly(std::function<void(RecordingOverlayController&)> work);

    DictationCoordinator& coordinator_;
    SettingsStore& settings_;
    OverlayServices services_;
    platform::ui::OverlayPanel& panel_;
    OverlayPresentationModel presentation_;
    PillGuideModel guideModel_;
    std::unique_ptr<PillGuidePanel> guidePanel_;

    // The coordinator's latest values as handed to the subscriptions, which hear of a change
    // before the coordinator holds it.
    DictationPhase phase_ = DictationPhase::preparing();
    bool isPaused_ = false;

    std::optional<std::uint64_t> hoverTimer_;
    std::optional<std::uint64_t> revealTask_;
    std::optional<std::uint64_t> hideTask_;
    std::uint64_t nextTimerID_ = 0;
    // Every show, every hide of a visible panel and every start of arranging moves it on;
    // delayed work acts only while it still holds the value it began with.
    std::uint64_t lifecycle_ = 0;
    DictationPhase lastVisiblePhase_ = DictationPhase::recording();
    std::optional<Arrangement> arrangement_;

    std::shared_ptr<Anchor> anchor_ = std::make_shared<Anchor>(Anchor{this});
    std::vector<platform::runtime::Subscription> subscriptions_;
};

}  // namespace quenly
