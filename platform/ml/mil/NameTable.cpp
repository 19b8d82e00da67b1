/*
 * Maps names to int slots with open addressing and linear probing. Each entry holds a hash and an
 * index into the parallel names_ and slots_ vectors, so probes touch only 8-byte entries and
 * compare strings only when hashes match. insert grows the entry array before it would pass 70%
 * full, which keeps an empty entry in place so that position's probe loop ends.
 */
#include "platform/ml/mil/NameTable.hpp"


namespace platform::ml::mil {

namespace {

// FNV-1a with a final mix: names are short, and a call into the library hash
// costs more than hashing them here.
std::uint32_t hashOf(std::string_view name) {
    // The returned top 32 bits are mixed from the whole 64-bit state, and their low bits pick the
    // first probe.
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    hash ^= hash >> 32;
    hash *= 0x9E3779B97F4A7C15ull;
    return static_cast<std::uint32_t>(hash >> 32);
}

}  // namespace

void NameTable::reserve(std::size_t count) {
    // Picks the smallest power of two, at least 16, that holds count at 70% load. A count of 100
    // gives 256, because 128 would be 78% full.
    std::size_t capacity = 16;
    while (capacity * 7 < count * 10) capacity *= 2;
    if (capacity > entries_.size()) rehash(capacity);
    names_.reserve(count);
    slots_.reserve(count);
}

// The entry holding `name`, or the empty one where it would go.
std::size_t NameTable::position(std::string_view name, std::uint32_t hash) const {
    const std::size_t mask = entries_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Entry& entry = entries_[at];
        if (entry.index == kEmpty || (entry.hash == hash && names_[entry.index] == name)) return at;
    }
}

bool NameTable::insert(std::string_view name, int slot) {
    // The table grows before inserting. With 16 entries the 12th name would pass 70% (120 > 112),
    // so the table first doubles to 32. An empty table starts at 16.
    if ((names_.size() + 1) * 10 > entries_.size() * 7) rehash(entries_.empty() ? 16 : entries_.size() * 2);
    const std::uint32_t hash = hashOf(name);
    Entry& entry = entries_[position(name, hash)];
    if (entry.index != kEmpty) return false;
    entry = {hash, static_cast<std::uint32_t>(names_.size())};
    names_.push_back(name);
    slots_.push_back(slot);
    return true;
}

int NameTable::find(std::string_view name) const {
    // Guards the mask: an empty table has no entries, and size() - 1 would wrap.
    if (entries_.empty()) return -1;
    const Entry& entry = entries_[position(name, hashOf(name))];
    return entry.index == kEmpty ? -1 : slots_[entry.index];
}

void NameTable::prefetch(std::string_view name) const {
    if (!entries_.empty()) __builtin_prefetch(&entries_[hashOf(name) & (entries_.size() - 1)]);
}

void NameTable::rehash(std::size_t capacity) {
    // Stored hashes are reused, so no name is hashed again, and indices into names_ and slots_
    // stay unchanged. capacity must be a power of two for the mask to work.
    std::vector<Entry> old(capacity);
    old.swap(entries_);
    const std::size_t mask = capacity - 1;
    for (const Entry& entry : old) {
        if (entry.index == kEmpty) continue;
        std::size_t at = entry.hash & mask;
        while (entries_[at].index != kEmpty) at = (at + 1) & mask;
        entries_[at] = entry;
    }
}

}  // namespace platform::ml::mil
