/*
 * Tests ParakeetPreparationFallback::load, which runs a load on the primary backend and, when a
 * predicate accepts the primary's error, runs exactly one more attempt on the fallback backend.
 * Script records each backend that is asked for and rethrows that backend's scripted failure.
 * Harness spawns load on a ManualExecutor, can cancel the handle before running, drains the
 * executor and returns the loaded name or rethrows. The cases cover primary success, accepted and
 * refused errors, both backends failing, a storage error from the fallback, and how cancellations
 * are turned into tessaro::CancellationError.
 */
#include "app/ParakeetPreparationError.hpp"
#include "app/ParakeetPreparationFallback.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "platform/runtime/ManualExecutor.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

using namespace quenly;
using platform::runtime::ManualExecutor;
using platform::runtime::spawn;
using platform::runtime::Task;

namespace {

// Each backend either fails with its scripted error or gives its name.
struct Script {
    std::map<ParakeetLoadBackend, std::exception_ptr> failures;
    std::vector<ParakeetLoadBackend> attempts;
};

Task<std::string> attempt(Script* script, ParakeetLoadBackend backend) {
    script->attempts.push_back(backend);
    // operator[] inserts a null exception_ptr for a backend with no scripted failure, and a null
    // pointer tests false, so that backend succeeds.
    if (const auto failure = script->failures[backend]) std::rethrow_exception(failure);
    co_return backend == ParakeetLoadBackend::primary ? "primary" : "fallback";
}

// The acceptance predicate passed to load: only a std::exception whose what() is exactly
// "specialise" allows the fallback; any other message, or an exception not derived from
// std::exception, is refused.
bool onlySpecialisation(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return std::string(e.what()) == "specialise";
    } catch (...) {
        return false;
    }
}

std::exception_ptr failure(const std::string& description) {
    return std::make_exception_ptr(std::runtime_error(description));
}

struct Harness {
    ManualExecutor executor;
    Script script;

    // The loaded name, or rethrows.
    std::string load(bool cancelled = false) {
        auto handle = spawn(executor, ParakeetPreparationFallback::load<std::string>(
                                          &onlySpecialisation, [this](ParakeetLoadBackend backend) {
                                              return attempt(&script, backend);
                                          }));
        // The cancel is requested before the executor runs anything, yet the primary attempt still
        // runs once; CancelledTaskStopsBeforeTheFallback shows the fallback is then skipped.
        if (cancelled) handle.cancel();
        executor.runUntilIdle();
        return handle.result();
    }
};

using Backend = ParakeetLoadBackend;

}  // namespace

TEST(ParakeetPreparationFallbackTest, PrimarySuccessNeedsNoFallback) {
    Harness run;
    EXPECT_EQ(run.load(), "primary");
    EXPECT_EQ(run.script.attempts, std::vector{Backend::primary});
}

TEST(ParakeetPreparationFallbackTest, AcceptedFailureGetsExactlyOneFallbackAttempt) {
    Harness run;
    // The primary's failure is accepted, so the fallback runs and its name is the result.
    run.script.failures[Backend::primary] = failure("specialise");
    EXPECT_EQ(run.load(), "fallback");
    EXPECT_EQ(run.script.attempts, (std::vector{Backend::primary, Backend::fallback}));
}

TEST(ParakeetPreparationFallbackTest, RefusedFailureIsRethrownUnchanged) {
    Harness run;
    const auto original = failure("other");
    // "other" is refused, so no fallback is tried and the primary's runtime_error reaches the
    // caller as it was.
    run.script.failures[Backend::primary] = original;
    try {
        run.load();
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "other");
    }
    EXPECT_EQ(run.script.attempts, std::vector{Backend::primary});
}

TEST(ParakeetPreparationFallbackTest, FallbackFailureNamesBothDescriptions) {
    Harness run;
    run.script.failures[Backend::primary] = failure("specialise");
    run.script.failures[Backend::fallback] = failure("no GPU");
    try {
        run.load();
        FAIL();
    } catch (const ParakeetPreparationError& error) {
        // The combined error carries the primary's description first and the fallback's second.
        EXPECT_EQ(error, ParakeetPreparationError::backendsUnavailable("specialise", "no GPU"));
    }
}

TEST(ParakeetPreparationFallbackTest, LowStorageInTheFallbackPassesUnchanged) {
    Harness run;
    run.script.failures[Backend::primary] = failure("specialise");
    run.script.failures[Backend::fallback] =
        std::make_exception_ptr(ParakeetPreparationError::insufficientStorage(2'000'000'000, 5));
    try {
        run.load();
        FAIL();
    } catch (const ParakeetPreparationError& error) {
        EXPECT_EQ(error, ParakeetPreparationError::insufficientStorage(2'000'000'000, 5));
    }
}

TEST(ParakeetPreparationFallbackTest, CancellationsBecomeCancellationErrors) {
    // A std::system_error with operation_canceled counts as a cancellation; whichever backend
    // throws it, load ends with tessaro::CancellationError.
    const auto cancelled = std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::operation_canceled)));
    for (const Backend failing : {Backend::primary, Backend::fallback}) {
        Harness run;
        run.script.failures[Backend::primary] = failing == Backend::primary ? cancelled : failure("specialise");
        run.script.failures[Backend::fallback] = cancelled;
        EXPECT_THROW(run.load(), tessaro::CancellationError);
        // A cancelled primary does not count as an accepted failure, so it leaves 1 attempt; a
        // cancelled fallback comes after an accepted primary, giving 2.
        EXPECT_EQ(run.script.attempts.size(), failing == Backend::primary ? 1u : 2u);
    }
}

TEST(ParakeetPreparationFallbackTest, CancelledTaskStopsBeforeTheFallback) {
    Harness run;
    run.script.failures[Backend::primary] = failure("specialise");
    EXPECT_THROW(run.load(true), tessaro::CancellationError);
    EXPECT_EQ(run.script.attempts, std::vector{Backend::primary});
}
