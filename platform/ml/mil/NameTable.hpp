#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace platform::ml::mil {

// The names of one scope and their slots. Open addressing over one small flat
// array keeps lookups cheap in programs with hundreds of thousands of values.
// The names are not copied: they must outlive the table.
class NameTable {
public:
    void reserve(std::size_t count);
    // Adds `name`; false when the table already holds it.
    bool insert(std::string_view name, int slot);
    // The slot of `name`, or -1.
    int find(std::string_view name) const;
    // Starts loading where `name` would be: a planner that knows its next names
    // hides the cache misses of a large table behind its current work.
    void prefetch(std::string_view name) const;

private:
    // 8 bytes, so that the probed part of a large table stays in cache.
    struct Entry {
        std::uint32_t hash = 0;
        std::uint32_t index = kEmpty;  // into names_ and slots_
    };
    static constexpr std::uint32_t kEmpty = UINT32_MAX;

    std::size_t position(std::string_view name, std::uint32_t hash) const;
    void rehash(std::size_t capacity);

    std::vector<Entry> entries_;  // a power of two long, at most 70% full
    std::vector<std::string_view> names_;
    std::vector<int> slots_;
};

}  // namespace platform::ml::mil
