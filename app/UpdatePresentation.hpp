/*
 * Models the state of an update check and declares static helpers that turn it into text. An
 * UpdateAvailability can only be built through its three factories, because its constructor is
 * private, so it carries a reason exactly when its kind is unavailable. Equality compares both
 * kind and reason. UpdatePresentation and UpdateFeedConfiguration hold only static functions and
 * keep no state.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenly {

enum class UpdateUnavailableReason { notBundled, notConfigured };

class UpdateAvailability {
public:
    enum class Kind { unavailable, ready, busy };

    static UpdateAvailability unavailable(UpdateUnavailableReason reason) { return UpdateAvailability(Kind::unavailable, reason); }
    static UpdateAvailability ready() { return UpdateAvailability(Kind::ready); }
    static UpdateAvailability busy() { return UpdateAvailability(Kind::busy); }

    Kind kind() const { return kind_; }
    // Present exactly for `unavailable`.
    std::optional<UpdateUnavailableReason> reason() const { return reason_; }

    bool operator==(const UpdateAvailability&) const = default;

private:
    // Private so that only the factories above pair a kind with a reason; ready and busy leave the
    // reason empty.
    explicit UpdateAvailability(Kind kind, std::optional<UpdateUnavailableReason> reason = std::nullopt)
        : kind_(kind), reason_(reason) {}

    Kind kind_;
    std::optional<UpdateUnavailableReason> reason_;
};

class UpdatePresentation {
public:
    static std::string versionSummary(std::optional<std::string_view> shortVersion, std::optional<std::string_view> build);
    // Why a check can or cannot start now.
    static std::string sentence(const UpdateAvailability& availability);
    static std::string accessibilityLabel(std::string_view versionSummary, const UpdateAvailability& availability);
};

class UpdateFeedConfiguration {
public:
    static bool isConfigured(std::optional<std::string_view> feedURL);
};

}  // namespace quenly
