#pragma once

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <vector>

namespace tessaro {

// Frame-major prediction values as chunks and updates carry them: read-only
// and shared by reference, so handing a chunk to a timeline and its update to
// a caller copies no values. A handle may take new values once no other
// handle holds its list, so that a streaming diarizer fills one buffer step
// after step instead of allocating one each time. Holders on different
// threads may copy and drop their own handles concurrently.
class DiarizerPredictions {
public:
    using value_type = float;
    using const_iterator = const float*;
    using iterator = const_iterator;

    DiarizerPredictions() noexcept = default;
    // Implicit, so that a plain list serves wherever predictions are taken.
    DiarizerPredictions(std::vector<float> values);
    DiarizerPredictions(std::initializer_list<float> values);
    DiarizerPredictions(const DiarizerPredictions& other) noexcept;
    DiarizerPredictions(DiarizerPredictions&& other) noexcept;
    DiarizerPredictions& operator=(const DiarizerPredictions& other) noexcept;
    DiarizerPredictions& operator=(DiarizerPredictions&& other) noexcept;
    ~DiarizerPredictions();

    const std::vector<float>& values() const;
    std::size_t size() const { return values().size(); }
    bool empty() const { return values().empty(); }
    const float* data() const { return values().data(); }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size(); }
    float operator[](std::size_t index) const { return values()[index]; }

    // Whether another handle holds these values too.
    bool isShared() const;
    // An empty list to write new values into: this one's own storage, its
    // capacity kept, when no other handle holds it; otherwise fresh storage,
    // leaving the old values to their other holders. Write before handing
    // the handle on: copies see whatever is written later.
    std::vector<float>& refill();

    friend bool operator==(const DiarizerPredictions& a, const DiarizerPredictions& b) {
        return a.values() == b.values();
    }
    friend bool operator==(const DiarizerPredictions& a, const std::vector<float>& b) { return a.values() == b; }

private:
    struct Storage {
        std::atomic<std::size_t> holders{1};
        std::vector<float> values;
    };

    void release() noexcept;

    Storage* storage_ = nullptr;
};

}  // namespace tessaro
