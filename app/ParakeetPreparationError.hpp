#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quenly {

// Why a speech model could not be made ready; what() is the sentence shown to the user.
class ParakeetPreparationError : public std::runtime_error {
public:
    enum class Kind { insufficientStorage, backendsUnavailable, downloadFailed, modelLoadFailed };

    // A negative `available` is reported as 0.
    static ParakeetPreparationError insufficientStorage(std::int64_t required, std::int64_t available);
    // The descriptions of the primary and of the fallback load failure.
    static ParakeetPreparationError backendsUnavailable(std::string primary, std::string fallback);
    static ParakeetPreparationError downloadFailed();
    static ParakeetPreparationError modelLoadFailed();

    Kind kind() const { return kind_; }
    std::int64_t required() const { return required_; }
    std::int64_t available() const { return available_; }
    const std::string& primary() const { return primary_; }
    const std::string& fallback() const { return fallback_; }

    bool operator==(const ParakeetPreparationError& other) const;

private:
    ParakeetPreparationError(Kind kind, const std::string& description);

    Kind kind_;
    std::int64_t required_ = 0;
    std::int64_t available_ = 0;
    std::string primary_;
    std::string fallback_;
};

}  // namespace quenly
