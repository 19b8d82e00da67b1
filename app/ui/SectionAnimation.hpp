#pragma once

#include <functional>

namespace quenly {

// Marks changes made inside run() as the theme's section animation, so that views animate
// the layout changes they make in response. Main thread only.
class SectionAnimation {
public:
    static void run(const std::function<void()>& change);
    static bool isActive();
};

}  // namespace quenly
