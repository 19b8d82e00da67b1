#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

// A uniform source replaying a fixed table, and the tests' own transcription of
// the noise it must give.
namespace testsupport::supertonic3 {

// Entry i: ((i x 7919) mod 1000 + 0.5) / 1000, with 0 at every 97th entry (the floor's case).
inline float tableEntry(std::size_t index) {
    if (index % 97 == 0) return 0.0f;
    return (static_cast<float>((index * 7919) % 1000) + 0.5f) / 1000.0f;
}

class Table {
public:
    std::function<float()> source() {
        return [count = count_] { return tableEntry((*count)++); };
    }
    std::size_t draws() const { return *count_; }

private:
    std::shared_ptr<std::size_t> count_ = std::make_shared<std::size_t>(0);
};

// sqrt(-2 ln max(u1, 0.0001)) cos(u2 x 6.283185), in single precision, from the table's start.
inline std::vector<float> boxMuller(std::size_t count) {
    std::vector<float> values;
    for (std::size_t index = 0; index < count; ++index) {
        const float u1 = tableEntry(2 * index);
        const float u2 = tableEntry(2 * index + 1);
        const float radius = std::sqrt(-2.0f * std::log(u1 < 0.0001f ? 0.0001f : u1));
        values.push_back(radius * std::cos(u2 * 6.283185f));
    }
    return values;
}

}  // namespace testsupport::supertonic3
