#pragma once

#include <cstdint>
#include <string>

namespace platform::text {

// File sizes as Linux file managers show them: decimal units (1 kB = 1,000 bytes),
// whole bytes below 1 kB, one fraction digit from kB up: "1 byte", "999 bytes", "1.5 MB".
class ByteCountFormatter {
public:
    static std::string fileCount(std::int64_t bytes);
};

}  // namespace platform::text
