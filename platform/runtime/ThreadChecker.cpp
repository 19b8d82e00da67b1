/*
 * Prints a wrong-thread message to stderr and aborts when check() finds a thread other than the
 * owner.
 */
#include "platform/runtime/ThreadChecker.hpp"

#include <cstdio>
#include <cstdlib>

namespace platform::runtime {

void ThreadChecker::failFromWrongThread() {
    std::fputs("main-thread object used from another thread\n", stderr);
    std::abort();
}

}  // namespace platform::runtime
