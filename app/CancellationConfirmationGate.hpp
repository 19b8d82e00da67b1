#pragma once

#include <array>
#include <optional>

namespace quenly {

enum class OverlayCancelTarget { recording, transcription };

inline constexpr std::array<OverlayCancelTarget, 2> allOverlayCancelTargets{OverlayCancelTarget::recording,
                                                                           OverlayCancelTarget::transcription};

// Where a cancel request came from: the Escape key or an overlay's cancel button.
class CancellationConfirmationSource {
public:
    static CancellationConfirmationSource keyboard() { return CancellationConfirmationSource(std::nullopt); }
    static CancellationConfirmationSource pointer(OverlayCancelTarget target) {
        return CancellationConfirmationSource(target);
    }

    bool isKeyboard() const { return !target_; }
    std::optional<OverlayCancelTarget> pointerTarget() const { return target_; }

    static std::array<CancellationConfirmationSource, 3> allCases() {
        return {keyboard(), pointer(OverlayCancelTarget::recording), pointer(OverlayCancelTarget::transcription)};
    }

    bool operator==(const CancellationConfirmationSource&) const = default;

private:
    explicit CancellationConfirmationSource(std::optional<OverlayCancelTarget> target) : target_(target) {}
    std::optional<OverlayCancelTarget> target_;  // absent for the keyboard
};

// Cancelling a dictation takes two requests from the same source: the first
// arms, the second (within the confirmation window) confirms. Times are seconds
// of system uptime.
struct CancellationConfirmationGate {
    enum class Decision { arm, ignore, confirm };

    static constexpr double confirmationWindow = 1.5;     // from the arming, inclusive
    static constexpr double keyboardRepeatInterval = 0.2;  // from the previous request, exclusive

    std::optional<CancellationConfirmationSource> armedSource;
    std::optional<double> armedAt;
    std::optional<double> lastDeliveryAt;

    Decision registerRequest(CancellationConfirmationSource source, double time);

    bool operator==(const CancellationConfirmationGate&) const = default;

private:
    bool isKeyboardRepeat(const CancellationConfirmationSource& source, double time) const;
    bool isWithinConfirmationWindow(double time) const;
    Decision arm(CancellationConfirmationSource source, double time);
};

}  // namespace quenly
