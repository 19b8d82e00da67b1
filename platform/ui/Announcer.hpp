#pragma once

#include <string>

namespace platform::ui {

// Spoken feedback for screen-reader users. Main thread.
class Announcer {
public:
    virtual ~Announcer() = default;
    virtual void announce(const std::string& text) = 0;
};

}  // namespace platform::ui
