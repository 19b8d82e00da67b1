/*
 * Drives the pill overlay's panel from subscriptions to the dictation phase, the overlay style,
 * the arranging flag, the pause flag and the cancel prompt. A phase change runs visibility, then
 * the announcement, then mouse ownership. Show and hide post delayed work (reveal, order-out,
 * hover ticks) keyed by a timer ID and by lifecycle_, so a callback from an earlier show or hide
 * finds its values changed and does nothing. Arranging starts and ends only through the settings
 * flag. Every delayed or view-side callback goes through weakly, so it does nothing once the
 * controller is destroyed.
 */
#include "app/RecordingOverlayController.hpp"

#include "app/DictationCoordinator.hpp"
#include "app/OverlayAnnouncement.hpp"
#include "app/PillPlacementGeometry.hpp"
#include "app/SettingsStore.hpp"

namespace quenly {

namespace {

using Kind = DictationPhase::Kind;
// Every subscription below uses these options: deliver the current value as well as changes, and
// drop repeated equal values.
constexpr platform::runtime::SubscribeOptions currentAndChanges{.sendCurrentValue = true, .removeDuplicates = true};
constexpr auto panelSize = PillPlacementGeometry::panelSize;

// The phases whose controls are worth reaching; updateMouseOwnership lets the panel take the mouse
// only in these.
bool isActive(const DictationPhase& phase) {
    return phase.kind() == Kind::recording || phase.kind() == Kind::transcribing;
}

// Writes only when the flag is set, so a false flag is not written again.
void clearArranging(SettingsStore& settings) {
    if (settings.isArrangingPill().value()) settings.isArrangingPill().set(false);
}

}  // namespace

// panel_ is read from services_ after the move, which works because the header declares services_
// before panel_.
RecordingOverlayController::RecordingOverlayController(DictationCoordinator& coordinator, OverlayServices services)
    : coordinator_(coordinator),
      settings_(*coordinator.services().settings),
      services_(std::move(services)),
      panel_(*services_.panel) {
    subscriptions_.push_back(coordinator_.subscribePhase(
        [this](const DictationPhase& phase) {
            // Stored first because updateMouseOwnership and refreshHover read phase_, not the
            // coordinator, which may not hold the new phase yet.
            phase_ = phase;
            // No style is passed, so updateVisibility reads the current one from settings_.
            updateVisibility(phase, std::nullopt);
            announce(phase);
            updateMouseOwnership(phase);
        },
        currentAndChanges));
    subscriptions_.push_back(settings_.subscribeOverlayStyle(
        [this](OverlayStyle style) {
            // The notch style ends arranging, and the content is installed only for the pill. The
            // new style is passed on explicitly rather than read back from settings_.
            if (style == OverlayStyle::notch) clearArranging(settings_);
            panel_.setContentInstalled(style == OverlayStyle::pill);
            updateVisibility(phase_, style);
        },
        currentAndChanges));
    // The settings flag drives arranging both ways; beginArranging may itself clear the flag when
    // arranging is not allowed.
    subscriptions_.push_back(settings_.isArrangingPill().subscribe(
        [this](bool arranging) { arranging ? beginArranging() : endArranging(); }, currentAndChanges));
    // Wrapped by weakly so that a call after the controller is destroyed does nothing.
    presentation_.dragChanged = weakly([](RecordingOverlayController& self) { self.arrangeDragChanged(); });
    presentation_.dragEnded = weakly([](RecordingOverlayController& self) { self.arrangeDragEnded(); });
    presentation_.finishArranging = weakly([](RecordingOverlayController& self) { clearArranging(self.settings_); });
    subscriptions_.push_back(coordinator_.subscribeIsRecordingPaused(
        [this](bool paused) {
            // refreshHover reads isPaused_ to keep a paused recording's controls expanded.
            isPaused_ = paused;
            updateMouseOwnership();
        },
        currentAndChanges));
    subscriptions_.push_back(coordinator_.subscribeCancellationConfirmation(
        [announcer = services_.announcer](const std::optional<CancellationConfirmationSource>& armedBy) {
            if (const auto text = OverlayAnnouncement::forCancelPrompt(armedBy)) announcer->announce(*text);
        },
        currentAndChanges));
}

// Resetting the anchor before any member is destroyed expires every weak pointer weakly handed
// out, so work posted earlier does nothing from here on.
RecordingOverlayController::~RecordingOverlayController() { anchor_.reset(); }

std::function<void()> RecordingOverlayController::weakly(std::function<void(RecordingOverlayController&)> work) {
    // Holds only a weak_ptr to the anchor and locks it at call time, running work on the
    // controller it points to only if the anchor still lives.
    return [anchor = std::weak_ptr(anchor_), work = std::move(work)] {
        if (const auto alive = anchor.lock()) work(*alive->controller);
    };
}

// ---- Showing and hiding ----

void RecordingOverlayController::updateVisibility(const DictationPhase& phase, std::optional<OverlayStyle> style) {
    // Any phase but ready ends arranging. With the pill style the panel shows for every non-ready
    // phase; in ready it stays only while arranging. Otherwise, and always with the notch style,
    // it hides.
    const bool ready = phase.kind() == Kind::ready;
    if (!ready) clearArranging(settings_);
    const OverlayStyle shownStyle = style.value_or(settings_.overlayStyle());
    if (shownStyle == OverlayStyle::pill && !ready) {
        // hide later picks its motion from this last shown phase.
        lastVisiblePhase_ = phase;
        show();
    } else if (shownStyle == OverlayStyle::pill && presentation_.isArranging.value()) {
        // The arranged pill stays.
    } else {
        hide();
    }
}

void RecordingOverlayController::show() {
    // Cancels a pending order-out and moves lifecycle_, so work from an earlier hide finds a
    // changed value and stops.
    hideTask_.reset();
    ++lifecycle_;
    // Already in front and revealed: nothing to redo.
    if (panel_.isOrderedFront() && presentation_.isRevealed.value()) return;
    const auto plan = OverlayMotionPlan::show(reducesMotion());
    // The panel is placed, hover and mouse are cleared and the plan's start state is applied
    // before the panel comes forward; hover polling and the reveal follow.
    positionPanel();
    setHovered(false);
    ignoreMouse();
    presentation_.apply(plan, false);
    panel_.orderFront();
    startHoverTracking();
    startReveal(plan, true);
}

void RecordingOverlayController::startReveal(const OverlayMotionPlan& plan, bool onlyWhileVisible) {
    // Each reveal takes a fresh ID, so only the latest one posted can apply its plan.
    const auto task = ++nextTimerID_;
    revealTask_ = task;
    services_.executor.postAfterContinuous(
        revealDelay, weakly([task, lifecycle = lifecycle_, plan, onlyWhileVisible](RecordingOverlayController& self) {
            // Skipped if a later reveal replaced revealTask_, a reset cleared it, or a show, hide
            // or arranging start moved lifecycle_.
            if (self.revealTask_ != task || self.lifecycle_ != lifecycle) return;
            // With onlyWhileVisible, a panel that has left the front gets no end state.
            if (onlyWhileVisible && !self.panel_.isOrderedFront()) return;
            self.presentation_.apply(plan, true);
            self.revealTask_.reset();
        }));
}

void RecordingOverlayController::hide() {
    // Reveal and hover polling are cancelled even when the panel is already out; lifecycle_ moves
    // only when a visible panel hides.
    hideTask_.reset();
    revealTask_.reset();
    stopHoverTracking();
    if (!panel_.isOrderedFront()) return;
    ++lifecycle_;
    const auto plan = OverlayMotionPlan::hide(lastVisiblePhase_, reducesMotion());
    presentation_.apply(plan, false);
    const auto task = ++nextTimerID_;
    hideTask_ = task;
    // The panel leaves the screen after the plan's duration unless a show or later hide has
    // changed hideTask_ or lifecycle_ first.
    services_.executor.postAfterContinuous(
        plan.duration, weakly([task, lifecycle = lifecycle_](RecordingOverlayController& self) {
            if (self.hideTask_ != task || self.lifecycle_ != lifecycle) return;
            self.panel_.orderOut();
            self.hideTask_.reset();
        }));
}

void RecordingOverlayController::positionPanel() {
    const auto screen = services_.screens->underPointer(services_.pointer->location());
    // With no screen under the pointer only the size is set; the origin stays where it was.
    if (!screen) {
        panel_.setContentSize(panelSize);
        return;
    }
    // The saved placement becomes an origin inside the visible frame of the screen under the
    // pointer.
    const auto origin = PillPlacementGeometry::origin(settings_.pillPlacement(), screen->visibleFrame, panelSize);
    panel_.setFrame({origin, panelSize});
}

// ---- Pointer ----

void RecordingOverlayController::updateMouseOwnership(std::optional<DictationPhase> phase) {
    // The panel takes the mouse only when it is in front, hovered, and the given phase, or phase_,
    // is recording or transcribing.
    const bool takes =
        panel_.isOrderedFront() && presentation_.isHovered.value() && isActive(phase.value_or(phase_));
    // Equal values mean the panel is in the wrong state (ignoring while it should take, or the
    // reverse), so only then is it flipped.
    if (panel_.ignoresMouseEvents() == takes) panel_.setIgnoresMouseEvents(!takes);
}

void RecordingOverlayController::ignoreMouse() {
    if (!panel_.ignoresMouseEvents()) panel_.setIgnoresMouseEvents(true);
}

void RecordingOverlayController::setHovered(bool hovered) {
    // Written only on change, so an unchanged value is never set again.
    if (presentation_.isHovered.value() != hovered) presentation_.isHovered.set(hovered);
}

void RecordingOverlayController::startHoverTracking() {
    // A second start while polling keeps the running timer.
    if (hoverTimer_) return;
    hoverTimer_ = ++nextTimerID_;
    scheduleHoverTick(*hoverTimer_);
}

void RecordingOverlayController::scheduleHoverTick(std::uint64_t timer) {
    services_.executor.postAfter(hoverInterval, weakly([timer](RecordingOverlayController& self) {
                                     // A tick whose timer is no longer hoverTimer_ (stopped, or
                                     // replaced by a newer start) ends its chain; otherwise it
                                     // reschedules before refreshing.
                                     if (self.hoverTimer_ != timer) return;
                                     self.scheduleHoverTick(timer);
                                     self.refreshHover();
                                 }));
}

void RecordingOverlayController::stopHoverTracking() {
    hoverTimer_.reset();
    setHovered(false);
    ignoreMouse();
}

void RecordingOverlayController::refreshHover() {
    // While arranging, the drag owns the pointer and hover is frozen.
    if (presentation_.isArranging.value()) return;
    if (!panel_.isOrderedFront()) {
        setHovered(false);
        ignoreMouse();
        return;
    }
    const bool hovered = presentation_.isHovered.value();
    // Example: a paused recording stays expanded with the pointer away; transcribing expands only
    // while hovered; other phases use the compact strip.
    const bool expanded = (phase_.kind() == Kind::recording && (hovered || isPaused_)) ||
                          (phase_.kind() == Kind::transcribing && hovered);
    const Rect glass = panel_.frame().insetBy(glassInset, glassInset);
    // The compact meter's strip; the zone grows with the controls so that the pointer keeps them.
    const Rect zone = expanded ? glass : Rect{{glass.minX() + 12, glass.maxY() - 8 - 20}, {178, 20}};
    setHovered(zone.contains(services_.pointer->location()));
    updateMouseOwnership();
}

void RecordingOverlayController::announce(const DictationPhase& phase) {
    if (const auto text = OverlayAnnouncement::forPhase(phase)) services_.announcer->announce(*text);
}

// ---- Arranging ----

void RecordingOverlayController::beginArranging() {
    // Does nothing while an arrangement exists; arranging is allowed only in ready with the pill
    // style.
    if (arrangement_) return;
    if (phase_.kind() != Kind::ready || settings_.overlayStyle() != OverlayStyle::pill) {
        // The flag's own change is being delivered: it is put back on the next turn.
        services_.executor.post(weakly([](RecordingOverlayController& self) { clearArranging(self.settings_); }));
        return;
    }
    // Pending reveal, order-out and hover polling are dropped, and lifecycle_ moves so none of
    // their delayed work reaches the panel while arranging.
    hideTask_.reset();
    revealTask_.reset();
    stopHoverTracking();
    ++lifecycle_;
    positionPanel();
    std::optional<platform::ui::Screen> screen;
    // After placing the panel, the screen is the first whose frame meets the panel's, then the
    // main screen; with neither, arranging does not start.
    for (const auto& candidate : services_.screens->screens()) {
        if (candidate.frame.intersects(panel_.frame())) {
            screen = candidate;
            break;
        }
    }
    if (!screen) screen = services_.screens->mainScreen();
    if (!screen) return;
    const auto guides = PillPlacementGeometry::guides(screen->visibleFrame, panelSize);
    // The drag start points begin empty; the first arrangeDragChanged fills them.
    arrangement_ = Arrangement{screen->visibleFrame, guides, std::nullopt, std::nullopt};
    showGuides(guides, screen->visibleFrame);
    presentation_.isArranging.set(true);
    setHovered(false);
    const auto plan = OverlayMotionPlan::show(reducesMotion());
    // The start state is applied only if the panel was out, so a pill already on screen is not
    // reset.
    if (!panel_.isOrderedFront()) presentation_.apply(plan, false);
    panel_.orderFront();
    // Unlike show, arranging takes the mouse at once so the pill can be dragged.
    if (panel_.ignoresMouseEvents()) panel_.setIgnoresMouseEvents(false);
    // Passing false means the reveal does not check whether the panel is still in front.
    startReveal(plan, false);
}

void RecordingOverlayController::showGuides(const std::vector<Point>& guides, const Rect& visibleFrame) {
    std::vector<Point> centres;
    // Each guide origin becomes the centre of a panel placed there, measured from minX and down
    // from maxY: with minX 0, maxY 900 and a 300 by 100 panel, origin (100, 700) gives (250, 150).
    for (const Point& origin : guides) {
        centres.push_back({origin.x + panelSize.width / 2 - visibleFrame.minX(),
                           visibleFrame.maxY() - (origin.y + panelSize.height / 2)});
    }
    guideModel_.points.set(std::move(centres));
    guideModel_.glassSize.set(glassSize);
    guideModel_.activeIndex.set(std::nullopt);
    // Made once, then reused by later arrangings.
    if (!guidePanel_) guidePanel_ = services_.makeGuidePanel(guideModel_);
    guidePanel_->present(visibleFrame, settings_.waveformPalette());
}

void RecordingOverlayController::arrangeDragChanged() {
    if (!arrangement_) return;
    const Point mouse = services_.pointer->location();
    // The first call of a drag records the pointer and the panel origin; later calls measure from
    // them.
    if (!arrangement_->dragStartMouse) {
        arrangement_->dragStartMouse = mouse;
        arrangement_->dragStartOrigin = panel_.frame().origin;
    }
    const Point start = *arrangement_->dragStartOrigin;
    // Example: start origin (100, 200) with the pointer moved from (400, 300) to (430, 290)
    // proposes (130, 190), which is then clamped and maybe snapped.
    const Point proposed{start.x + mouse.x - arrangement_->dragStartMouse->x,
                         start.y + mouse.y - arrangement_->dragStartMouse->y};
    Point origin = PillPlacementGeometry::clamped(proposed, arrangement_->visibleFrame, panelSize);
    const auto snapped = PillPlacementGeometry::magnetizedGuide(origin, arrangement_->guides);
    if (snapped) origin = arrangement_->guides[*snapped];
    panel_.setFrameOrigin(origin);
    // Haptics fire only on reaching a guide or switching to another, not on leaving one or staying
    // on it.
    if (snapped != guideModel_.activeIndex.value()) {
        if (snapped) services_.haptics->performAlignment();
        guideModel_.activeIndex.set(snapped);
    }
}

void RecordingOverlayController::arrangeDragEnded() {
    if (!arrangement_) return;
    // Cleared so the next drag starts from the panel's new place.
    arrangement_->dragStartMouse.reset();
    arrangement_->dragStartOrigin.reset();
    const Point resting = PillPlacementGeometry::restingOrigin(panel_.frame().origin, arrangement_->guides);
    panel_.setFrameOrigin(resting);
    guideModel_.activeIndex.set(std::nullopt);
    // The resting origin is saved as the placement, but arranging goes on until the flag is
    // cleared.
    settings_.setPillPlacement(PillPlacementGeometry::placement(resting, arrangement_->visibleFrame, panelSize));
}

void RecordingOverlayController::endArranging() {
    if (!arrangement_) return;
    arrangement_.reset();
    if (guidePanel_) guidePanel_->orderOut();
    guideModel_.activeIndex.set(std::nullopt);
    presentation_.isArranging.set(false);
    // The mouse goes back to the pill's hover rules whichever branch follows.
    ignoreMouse();
    if (phase_.kind() != Kind::ready && settings_.overlayStyle() == OverlayStyle::pill) {
        // A dictation began while arranging.
        startHoverTracking();
    } else {
        // Makes hide choose its ready-phase motion.
        lastVisiblePhase_ = DictationPhase::ready();
        hide();
    }
}

}  // namespace quenly
