/*
 * Checks the notch bubble's message text, its stage, and its size and placement. A real housing
 * and a virtual notch differ only in height, 32 against 26. message picks text from the phase and
 * any armed cancel, stage picks hidden, preparing, expanded or message, and bubbleRect combines
 * both into a frame hanging under the notch.
 */
#include "app/NotchBubbleLayout.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace quenly;
using platform::ui::Rect;
using platform::ui::Size;
using Stage = NotchBubbleLayout::Stage;

namespace {

const NotchGeometry housing{{186, 32}, 756, 982, true};
const NotchGeometry virtualNotch{{186, 26}, 720, 900, false};
const auto keyboard = CancellationConfirmationSource::keyboard();
const auto pointerRecording = CancellationConfirmationSource::pointer(OverlayCancelTarget::recording);
const auto pointerTranscription = CancellationConfirmationSource::pointer(OverlayCancelTarget::transcription);

}  // namespace

TEST(NotchBubbleLayoutTest, MessageOfAnArmedCancelOrAnError) {
    using Message = std::optional<std::string>;
    // An armed cancel's prompt depends only on its source, keyboard or pointer. It wins over an
    // error's own text.
    EXPECT_EQ(NotchBubbleLayout::message(DictationPhase::recording(), keyboard), Message("Press Esc again to cancel"));
    EXPECT_EQ(NotchBubbleLayout::message(DictationPhase::recording(), pointerRecording), Message("Click again to cancel"));
    EXPECT_EQ(NotchBubbleLayout::message(DictationPhase::transcribing(), pointerTranscription),
              Message("Click again to cancel"));
    EXPECT_EQ(NotchBubbleLayout::message(DictationPhase::error("Mic lost"), std::nullopt), Message("Mic lost"));
    EXPECT_EQ(NotchBubbleLayout::message(DictationPhase::error("Mic lost"), keyboard),
              Message("Press Esc again to cancel"));
    // A phase with no error and no armed cancel has no message.
    EXPECT_EQ(NotchBubbleLayout::message(DictationPhase::recording(), std::nullopt), std::nullopt);
}

TEST(NotchBubbleLayoutTest, StageByRevealPhaseAndMessage) {
    struct Case {
        bool revealed;
        DictationPhase phase;
        bool hasMessage;
        Stage stage;
    };
    // Unrevealed is always hidden, and ready is hidden even with a message. Any message otherwise
    // gives the message stage, even while preparing. Preparing without a message has its own
    // stage, and the remaining phases expand.
    for (const auto& [revealed, phase, hasMessage, stage] : std::vector<Case>{
             {false, DictationPhase::recording(), true, Stage::hidden},
             {true, DictationPhase::ready(), true, Stage::hidden},
             {true, DictationPhase::preparing(), true, Stage::message},
             {true, DictationPhase::preparing(), false, Stage::preparing},
             {true, DictationPhase::recording(), false, Stage::expanded},
             {true, DictationPhase::transcribing(), false, Stage::expanded},
             {true, DictationPhase::inserted(), false, Stage::expanded},
             {true, DictationPhase::copied(), false, Stage::expanded},
             {true, DictationPhase::noteSaved(), false, Stage::expanded},
             {true, DictationPhase::cancelled(), false, Stage::expanded},
             {true, DictationPhase::error("x"), true, Stage::message},
         }) {
        EXPECT_EQ(NotchBubbleLayout::stage(revealed, phase, hasMessage), stage)
            << static_cast<int>(phase.kind()) << " revealed " << revealed;
    }
}

TEST(NotchBubbleLayoutTest, BubbleSizeByStageAndNotch) {
    struct Case {
        Stage stage;
        Size onHousing;
        Size onVirtual;
    };
    // Heights are the notch height plus a per-stage amount. Preparing adds 2, giving 34 on the 32
    // housing and 28 on the 26 virtual notch. Expanded adds 10 and message adds 40. Hidden on the
    // housing matches the housing exactly.
    for (const auto& [stage, onHousing, onVirtual] : std::vector<Case>{
             {Stage::hidden, {186, 32}, {102.3, 0}},
             {Stage::preparing, {230, 34}, {230, 28}},
             {Stage::expanded, {314, 42}, {314, 36}},
             {Stage::message, {314, 72}, {314, 66}},
         }) {
        EXPECT_EQ(NotchBubbleLayout::bubbleSize(stage, housing), onHousing) << static_cast<int>(stage);
        const Size size = NotchBubbleLayout::bubbleSize(stage, virtualNotch);
        EXPECT_DOUBLE_EQ(size.width, onVirtual.width) << static_cast<int>(stage);
        EXPECT_DOUBLE_EQ(size.height, onVirtual.height) << static_cast<int>(stage);
    }
}

TEST(NotchBubbleLayoutTest, BubbleRectOfTheCurrentState) {
    // Centred on x 720 and hung from y 900: x is 720 - 314/2 = 563 and y is 900 - 36 = 864. The
    // armed pointer cancel switches to the message stage, 66 tall, so y becomes 834.
    EXPECT_EQ(NotchBubbleLayout::bubbleRect(true, DictationPhase::recording(), std::nullopt, virtualNotch),
              (Rect{{563, 864}, {314, 36}}));
    EXPECT_EQ(NotchBubbleLayout::bubbleRect(true, DictationPhase::recording(), pointerRecording, virtualNotch),
              (Rect{{563, 834}, {314, 66}}));
    // Unrevealed gives the hidden housing size, so x is 756 - 93 = 663 and y is 982 - 32 = 950.
    EXPECT_EQ(NotchBubbleLayout::bubbleRect(false, DictationPhase::recording(), std::nullopt, housing),
              (Rect{{663, 950}, {186, 32}}));
}
