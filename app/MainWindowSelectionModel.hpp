#pragma once

#include "platform/runtime/Published.hpp"

#include <array>
#include <functional>
#include <string_view>

namespace quenly {

// The sections of the main window, in sidebar order.
enum class MainWindowSection { dashboard, notes, history, sounds, settings };

inline constexpr std::array<MainWindowSection, 5> mainWindowSections{
    MainWindowSection::dashboard, MainWindowSection::notes, MainWindowSection::history, MainWindowSection::sounds,
    MainWindowSection::settings};

// The section's name in the sidebar.
std::string_view sectionTitle(MainWindowSection section);
// The section's symbol in the sidebar.
std::string_view sectionSymbol(MainWindowSection section);

// The main window's selected section. Main thread only.
class MainWindowSelectionModel {
public:
    MainWindowSection section() const { return section_.value(); }
    platform::runtime::Subscription subscribeSection(std::function<void(const MainWindowSection&)> observer,
                                                     platform::runtime::SubscribeOptions options = {}) {
        return section_.subscribe(std::move(observer), options);
    }

    // Publishes only a section that differs from the current one.
    void show(MainWindowSection section) {
        if (section != section_.value()) section_.set(section);
    }

private:
    platform::runtime::Published<MainWindowSection> section_{MainWindowSection::dashboard};
};

}  // namespace quenly
