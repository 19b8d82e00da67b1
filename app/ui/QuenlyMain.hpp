#pragma once

namespace quenly {

// The application's entry: checks for a display and for another running copy, builds the
// delegate over the real services and runs Qt's event loop until the delegate quits.
class QuenlyMain {
public:
    static int main(int argc, char** argv);
};

}  // namespace quenly
