/*
 * Test doubles for the overlay's platform services, each implementing one interface through public
 * fields that a test sets or reads. Calls are recorded rather than acted on, so a test drives the
 * code under test and then inspects lists, flags and counters. The overlay panel fake stamps each
 * order-front and order-out with the uptime of a clock passed in at construction, which the test
 * must keep alive.
 */
#pragma once

#include "app/OverlayServices.hpp"
#include "platform/runtime/Clock.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quenly::testing {

class FakeScreens final : public platform::ui::ScreenProvider {
public:
    // The default screen list is built from rectangles at origin 0,0 sized 1440 by 875; tests
    // replace it to model other layouts.
    std::vector<platform::ui::Screen> list{{{{0, 0}, {1440, 875}}, {{0, 0}, {1440, 875}}}};
    // The first listed screen unless set otherwise.
    std::optional<std::size_t> mainIndex = 0;

    std::vector<platform::ui::Screen> screens() const override { return list; }
    // Returns no main screen when mainIndex is cleared or points past the list, letting tests
    // model a missing main screen.
    std::optional<platform::ui::Screen> mainScreen() const override {
        if (!mainIndex || *mainIndex >= list.size()) return std::nullopt;
        return list[*mainIndex];
    }
};

class FakePointer final : public platform::ui::PointerSource {
public:
    // The default point is 720 by 437, the middle of the default 1440 by 875 rectangle with the
    // half rounded down.
    platform::ui::Point at{720, 437};
    platform::ui::Point location() const override { return at; }
};

class FakeAnnouncer final : public platform::ui::Announcer {
public:
    // Every announced text, in call order.
    std::vector<std::string> spoken;
    void announce(const std::string& text) override { spoken.push_back(text); }
};

class FakeHaptics final : public platform::ui::HapticFeedback {
public:
    // Counts alignment feedback calls.
    int alignments = 0;
    void performAlignment() override { ++alignments; }
};

// Records when it was ordered front and out, and each write of its mouse flag.
class FakeOverlayPanel final : public platform::ui::OverlayPanel {
public:
    // The clock is held by reference, so it must outlive the panel.
    explicit FakeOverlayPanel(const platform::runtime::Clock& clock) : clock_(clock) {}

    platform::ui::Rect frameValue{{0, 0}, {0, 0}};
    bool shown = false;
    // The panel starts out not ordered front and ignoring mouse events.
    bool ignores = true;
    // Stays empty until setContentInstalled is called, so tests can tell "never called" from "set
    // to false".
    std::optional<bool> contentInstalled;
    std::vector<double> orderedFrontAt;
    std::vector<double> orderedOutAt;
    // Counts every write, including writes that leave the value unchanged.
    int mouseFlagWrites = 0;

    bool isOrderedFront() const override { return shown; }
    void orderFront() override {
        shown = true;
        orderedFrontAt.push_back(clock_.uptime());
    }
    void orderOut() override {
        shown = false;
        orderedOutAt.push_back(clock_.uptime());
    }
    platform::ui::Rect frame() const override { return frameValue; }
    void setFrame(const platform::ui::Rect& frame) override { frameValue = frame; }
    // setFrameOrigin and setContentSize each replace only their part of frameValue.
    void setFrameOrigin(platform::ui::Point origin) override { frameValue.origin = origin; }
    void setContentSize(platform::ui::Size size) override { frameValue.size = size; }
    bool ignoresMouseEvents() const override { return ignores; }
    void setIgnoresMouseEvents(bool value) override {
        ignores = value;
        ++mouseFlagWrites;
    }
    void setContentInstalled(bool installed) override { contentInstalled = installed; }

private:
    const platform::runtime::Clock& clock_;
};

class FakeGuidePanel final : public PillGuidePanel {
public:
    // Records each present call's visible frame and palette in order; presenting also marks the
    // guide shown.
    std::vector<std::pair<platform::ui::Rect, WaveformPalette>> presented;
    bool shown = false;

    void present(const platform::ui::Rect& visibleFrame, WaveformPalette palette) override {
        presented.emplace_back(visibleFrame, palette);
        shown = true;
    }
    void orderOut() override { shown = false; }
};

}  // namespace quenly::testing
