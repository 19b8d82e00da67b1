#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tessaro {

// Which lengths one run of a window declares to the models; the empty set
// means the actual lengths.
class InferenceLengthPolicy {
public:
    static const InferenceLengthPolicy encoderFull;       // 1: the encoder sees every mel frame
    static const InferenceLengthPolicy preprocessorFull;  // 2: the preprocessor sees the whole window
    static const InferenceLengthPolicy trimmedTail;       // 4: the last 0.2 s of real audio is silenced

    constexpr InferenceLengthPolicy() = default;
    constexpr explicit InferenceLengthPolicy(std::int64_t rawValue) : rawValue_(rawValue) {}

    constexpr std::int64_t rawValue() const { return rawValue_; }
    constexpr bool isEmpty() const { return rawValue_ == 0; }
    constexpr bool contains(InferenceLengthPolicy member) const {
        return (rawValue_ & member.rawValue_) == member.rawValue_;
    }
    constexpr InferenceLengthPolicy operator|(InferenceLengthPolicy other) const {
        return InferenceLengthPolicy(rawValue_ | other.rawValue_);
    }
    constexpr bool operator==(const InferenceLengthPolicy&) const = default;

    // "actual", or the members present joined with "+".
    std::string description() const;

private:
    std::int64_t rawValue_ = 0;
};

inline constexpr InferenceLengthPolicy InferenceLengthPolicy::encoderFull{1};
inline constexpr InferenceLengthPolicy InferenceLengthPolicy::preprocessorFull{2};
inline constexpr InferenceLengthPolicy InferenceLengthPolicy::trimmedTail{4};

}  // namespace tessaro
