// The application with the tests' scripted speech models available to its model runtime. It
// treats XTest key presses as the user's, and reports each dictation phase on standard
// output ("phase ready"), for the end-to-end test that drives it.
#include "app/AppDelegate.hpp"
#include "app/DictationControl.hpp"
#include "app/ui/QuenlyMain.hpp"
#include "tests/support/ParakeetScriptedModels.hpp"

#include <iostream>
#include <optional>

namespace {

const char* nameOf(quenly::DictationPhase::Kind kind) {
    static constexpr const char* names[] = {"preparing", "ready",     "recording", "transcribing", "inserted",
                                            "copied",    "noteSaved", "cancelled", "error"};
    return names[static_cast<int>(kind)];
}

}  // namespace

int main(int argc, char** argv) {
    testsupport::registerParakeetScriptedModels();
    std::optional<platform::runtime::Subscription> phases;
    const auto report = [&phases](quenly::AppDelegate& delegate) {
        phases = delegate.coordinator()->subscribePhase(
            [](const quenly::DictationPhase& phase) {
                std::cout << "phase " << nameOf(phase.kind());
                if (!phase.message().empty()) std::cout << " " << phase.message();
                std::cout << std::endl;
            },
            {.sendCurrentValue = true, .removeDuplicates = true});
    };
    // The scripted model is small: the test machine's free space must not decide whether it loads.
    const auto plentyOfRoom = [](const std::filesystem::path&) { return std::int64_t{1} << 40; };
    return quenly::QuenlyMain::main(
        argc, argv, {.syntheticKeyDevices = std::set<int>{}, .launched = report, .availableDiskSpace = plentyOfRoom});
}
