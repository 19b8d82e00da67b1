// Leaks one block on purpose. Run with the sanitizer preset's options, the
// leak report must show where the block came from.
#include <cstdlib>
#include <cstring>

__attribute__((noinline)) void* leakOnPurpose() {
    void* block = std::malloc(4242);
    std::memset(block, 1, 4242);
    return block;
}

void* volatile sink;

int main() {
    sink = leakOnPurpose();
    sink = nullptr;
    return 0;
}
