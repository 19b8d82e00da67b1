/*
 * Counts nested run() calls, so isActive() is true while any passed change is still running.
 */
#include "app/ui/SectionAnimation.hpp"

namespace quenly {

namespace {

int depth = 0;

}  // namespace

void SectionAnimation::run(const std::function<void()>& change) {
    ++depth;
    change();
    --depth;
}

bool SectionAnimation::isActive() { return depth > 0; }

}  // namespace quenly
