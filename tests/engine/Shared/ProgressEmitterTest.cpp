/*
 * Tests ProgressEmitter and the ProgressStream it hands out. `ensureSession` opens a stream that
 * starts with 0, and `report` clamps values into [0, 1] and queues them. `finishSession` appends 1
 * and ends the stream, while `failSession` ends it with an error. Reports outside a session are
 * dropped, and `next` waits on an open stream until a value, the end or a stop request arrives.
 */
#include "engine/Shared/ProgressEmitter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tessaro {
namespace {

// `next` returns nothing once the stream has ended and been read out. On an open stream it waits,
// so this helper is only used after the session ends or on another thread.
std::vector<double> drain(ProgressStream& stream) {
    std::vector<double> values;
    while (auto value = stream.next()) values.push_back(*value);
    return values;
}

TEST(ProgressEmitterTest, SessionStartsAtZeroClampsReportsAndEndsWithOne) {
    ProgressEmitter emitter;
    emitter.report(0.5);  // before any session: dropped
    const auto stream = emitter.ensureSession();
    emitter.report(0.25);
    emitter.report(1.7);
    emitter.report(-0.2);
    emitter.report(0.0);
    emitter.finishSession();
    emitter.report(0.9);  // after the end: dropped
    // 1.7 clamps to 1.0 and -0.2 clamps to 0.0. The explicit 0.0 is kept, and the 1.0 at the end
    // comes from `finishSession`.
    EXPECT_EQ(drain(*stream), (std::vector<double>{0.0, 0.25, 1.0, 0.0, 0.0, 1.0}));
}

TEST(ProgressEmitterTest, NotANumberPassesUnchanged) {
    ProgressEmitter emitter;
    const auto stream = emitter.ensureSession();
    emitter.report(std::nan(""));
    // The first value is the session's opening 0; the NaN that follows is not clamped.
    EXPECT_EQ(stream->next(), 0.0);
    const auto value = stream->next();
    ASSERT_TRUE(value);
    EXPECT_TRUE(std::isnan(*value));
}

TEST(ProgressEmitterTest, EnsureSessionIsIdempotentAndANewSessionGetsANewStream) {
    ProgressEmitter emitter;
    const auto first = emitter.ensureSession();
    // Calling `ensureSession` again while a session is open returns the same stream.
    EXPECT_EQ(emitter.ensureSession(), first);
    emitter.finishSession();
    EXPECT_EQ(drain(*first), (std::vector<double>{0.0, 1.0}));

    emitter.finishSession();  // idle: nothing happens
    const auto second = emitter.ensureSession();
    EXPECT_NE(second, first);
    emitter.finishSession();
    EXPECT_EQ(drain(*second), (std::vector<double>{0.0, 1.0}));
}

TEST(ProgressEmitterTest, FailureEndsTheStreamWithTheErrorAndNoOne) {
    ProgressEmitter emitter;
    const auto stream = emitter.ensureSession();
    emitter.report(0.4);
    emitter.failSession(std::make_exception_ptr(std::runtime_error("decoder broke")));
    EXPECT_EQ(stream->next(), 0.0);
    EXPECT_EQ(stream->next(), 0.4);
    // After the queued values, `next` rethrows the stored exception, with no closing 1.0.
    EXPECT_THROW(
        {
            try {
                stream->next();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "decoder broke");
                throw;
            }
        },
        std::runtime_error);
    emitter.failSession(std::make_exception_ptr(std::runtime_error("again")));  // idle: harmless
    EXPECT_NE(emitter.ensureSession(), stream);
}

TEST(ProgressEmitterTest, ReaderOnAnotherThreadSeesEveryValue) {
    ProgressEmitter emitter;
    const auto stream = emitter.ensureSession();
    std::vector<double> seen;
    std::thread reader([&] { seen = drain(*stream); });
    for (int i = 1; i <= 9; ++i) emitter.report(i / 10.0);
    emitter.finishSession();
    reader.join();
    // 11 values: the opening 0, nine reports and the closing 1.
    ASSERT_EQ(seen.size(), 11u);
    EXPECT_EQ(seen.front(), 0.0);
    EXPECT_EQ(seen.back(), 1.0);
}

TEST(ProgressEmitterTest, DestroyedEmitterEndsItsOpenStream) {
    std::shared_ptr<ProgressStream> stream;
    {
        ProgressEmitter emitter;
        stream = emitter.ensureSession();
        emitter.report(0.5);
    }
    // Destroying the emitter ends the stream without appending 1.
    EXPECT_EQ(drain(*stream), (std::vector<double>{0.0, 0.5}));
}

TEST(ProgressEmitterTest, StopRequestEndsAWaitingRead) {
    ProgressEmitter emitter;
    const auto stream = emitter.ensureSession();
    EXPECT_EQ(stream->next(), 0.0);
    std::stop_source stop;
    // Preset to a value so that an empty result proves `next` returned nothing instead of never
    // being assigned.
    std::optional<double> result = 42.0;
    std::thread reader([&] { result = stream->next(stop.get_token()); });
    stop.request_stop();
    reader.join();
    EXPECT_FALSE(result);
}

}  // namespace
}  // namespace tessaro
