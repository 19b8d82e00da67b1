#pragma once

#include <cstddef>
#include <vector>

namespace platform::ml::mil {

// Slot numbers of one planned argument or step: nearly always one to three,
// held without a heap block of their own (a large program plans hundreds of
// thousands of steps, each with several such lists).
class SlotList {
public:
    void push_back(int slot) {
        if (size_ < kInline) {
            inline_[size_] = slot;
        } else {
            if (size_ == kInline) more_.assign(inline_, inline_ + kInline);
            more_.push_back(slot);
        }
        ++size_;
    }
    template <class Iterator> void assign(Iterator first, Iterator last) {
        clear();
        for (; first != last; ++first) push_back(*first);
    }
    void clear() {
        size_ = 0;
        more_.clear();
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const int* begin() const { return size_ <= kInline ? inline_ : more_.data(); }
    const int* end() const { return begin() + size_; }
    int operator[](std::size_t index) const { return begin()[index]; }
    int front() const { return *begin(); }

private:
    static constexpr std::size_t kInline = 3;
    int inline_[kInline] = {};
    unsigned size_ = 0;
    std::vector<int> more_;
};

}  // namespace platform::ml::mil
