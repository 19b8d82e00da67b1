#pragma once

namespace tessaro {

// Bears the engine's name; marks the library and holds nothing.
struct Tessaro {};

}  // namespace tessaro
