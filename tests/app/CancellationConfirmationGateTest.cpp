/*
 * Checks CancellationConfirmationGate, which turns cancel requests into arm, ignore or confirm
 * decisions from each request's source and time. The scenario table replays requests on a fresh
 * gate and checks every decision. It then checks either the armed state left behind or that a
 * confirm has reset the gate to its default value.
 */
#include "app/CancellationConfirmationGate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quenly;
using Decision = CancellationConfirmationGate::Decision;

namespace {

// Keyboard requests can be key repeats; the pointer sources name the overlay cancel button that
// was hit.
const auto keyboard = CancellationConfirmationSource::keyboard();
const auto recordingButton = CancellationConfirmationSource::pointer(OverlayCancelTarget::recording);
const auto transcriptionButton = CancellationConfirmationSource::pointer(OverlayCancelTarget::transcription);

struct Request {
    CancellationConfirmationSource source;
    double time;
    Decision expected;
};

struct Scenario {
    std::string name;
    std::vector<Request> requests;
    std::optional<double> finalArmedAt;  // absent when the gate should end empty
};

}  // namespace

TEST(CancellationConfirmationGateTest, Scenarios) {
    // After arming at 10.0, keyboard requests less than 0.2 after the last delivery are ignored
    // (10.1, then 10.25), and 10.5 confirms. A request exactly 0.2 later confirms. 11.5 still
    // confirms, but 11.5001 and 11.6 re-arm, so the window runs 1.5 from the arming and includes
    // its end. A time before the arming, or a keyboard time before the last request, re-arms.
    const std::vector<Scenario> scenarios = {
        {"first request arms", {{keyboard, 3.0, Decision::arm}}, 3.0},
        {"repeats are ignored and the window counts from the arming",
         {{keyboard, 10.0, Decision::arm},
          {keyboard, 10.1, Decision::ignore},
          {keyboard, 10.25, Decision::ignore},
          {keyboard, 10.5, Decision::confirm}},
         std::nullopt},
        {"exactly the repeat interval is not a repeat", {{keyboard, 0.0, Decision::arm}, {keyboard, 0.2, Decision::confirm}},
         std::nullopt},
        {"window passed re-arms",
         {{keyboard, 10.0, Decision::arm}, {keyboard, 11.6, Decision::arm}, {keyboard, 12.0, Decision::confirm}},
         std::nullopt},
        {"window passed leaves the new arming", {{keyboard, 10.0, Decision::arm}, {keyboard, 11.6, Decision::arm}},
         11.6},
        {"pointer requests are never repeats",
         {{recordingButton, 10.0, Decision::arm}, {recordingButton, 10.05, Decision::confirm}},
         std::nullopt},
        {"another source re-arms",
         {{recordingButton, 10.0, Decision::arm},
          {transcriptionButton, 10.5, Decision::arm},
          {keyboard, 10.7, Decision::arm}},
         10.7},
        {"window end is inclusive", {{keyboard, 10.0, Decision::arm}, {keyboard, 11.5, Decision::confirm}},
         std::nullopt},
        {"just past the window re-arms", {{keyboard, 10.0, Decision::arm}, {keyboard, 11.5001, Decision::arm}}, 11.5001},
        {"a clock earlier than the arming re-arms", {{recordingButton, 10.0, Decision::arm},
                                                    {recordingButton, 9.0, Decision::arm}},
         9.0},
        {"a keyboard time earlier than the last request is not a repeat",
         {{keyboard, 10.0, Decision::arm}, {keyboard, 9.9, Decision::arm}},
         9.9},
    };

    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        CancellationConfirmationGate gate;
        for (const auto& request : scenario.requests) {
            EXPECT_EQ(gate.registerRequest(request.source, request.time), request.expected) << "at " << request.time;
        }
        if (scenario.finalArmedAt) {
            EXPECT_EQ(gate.armedAt, scenario.finalArmedAt);
            EXPECT_EQ(gate.armedSource, scenario.requests.back().source);
            EXPECT_EQ(gate.lastDeliveryAt, scenario.requests.back().time);
        } else {
            EXPECT_EQ(gate, CancellationConfirmationGate{});
        }
    }
}

// An ignored repeat leaves the arming at 10.0 but moves lastDeliveryAt, so the next repeat
// interval is measured from 10.1.
TEST(CancellationConfirmationGateTest, IgnoredRepeatMovesOnlyTheLastDelivery) {
    CancellationConfirmationGate gate;
    gate.registerRequest(keyboard, 10.0);
    ASSERT_EQ(gate.registerRequest(keyboard, 10.1), Decision::ignore);
    EXPECT_EQ(gate.armedSource, keyboard);
    EXPECT_EQ(gate.armedAt, 10.0);
    EXPECT_EQ(gate.lastDeliveryAt, 10.1);
}

// Requests 0.1 apart each fall within the repeat interval of the one before, so none confirms,
// even after the 1.5 window has passed.
TEST(CancellationConfirmationGateTest, HeldKeyWithFastRepeatNeverConfirms) {
    CancellationConfirmationGate gate;
    EXPECT_EQ(gate.registerRequest(keyboard, 0.0), Decision::arm);
    for (int i = 1; i <= 40; ++i) {
        EXPECT_NE(gate.registerRequest(keyboard, i * 0.1), Decision::confirm) << i;
    }
}

TEST(CancellationConfirmationGateTest, SourcesCompareByKindAndTarget) {
    EXPECT_EQ(keyboard, CancellationConfirmationSource::keyboard());
    EXPECT_NE(keyboard, recordingButton);
    EXPECT_NE(recordingButton, transcriptionButton);
    const auto all = CancellationConfirmationSource::allCases();
    EXPECT_EQ(all[0], keyboard);
    EXPECT_EQ(all[1], recordingButton);
    EXPECT_EQ(all[2], transcriptionButton);
}
