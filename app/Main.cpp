#include <cstdio>

int main() {
    std::puts("Quenly: the application window is not available yet.");
    return 0;
}
