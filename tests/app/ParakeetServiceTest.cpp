/*
 * Tests ParakeetService against FakeEngine, a scripted engine that records every call: a model is
 * checked for presence, the free space is read, the model is downloaded when missing, loaded on
 * the primary backend then on cpuAndGPU if needed, and a recognizer is made before transcriptions
 * run. The fixture drives the service's coroutines on a ManualExecutor while engine calls run on a
 * ThreadPool, and a Gate holds a pool worker inside a chosen engine call so a test can act while a
 * preparation is still under way. Readings scripts the free-space reader in call order. One test
 * uses the real engine against a local socket that never answers, to show that stopping the
 * service ends a hung download.
 */
#include "app/ParakeetEngine.hpp"
#include "app/ParakeetPreparationError.hpp"
#include "app/ParakeetService.hpp"
#include "app/TessaroParakeetEngine.hpp"
#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/foundation/FreeSpace.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <latch>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace quenly;
using platform::ml::MLComputeUnits;
using platform::runtime::ManualExecutor;
using platform::runtime::spawn;
using platform::runtime::TaskHandle;
using platform::runtime::ThreadPool;
using tessaro::DownloadPhase;
using tessaro::DownloadProgress;
using ParakeetError = ParakeetService::ParakeetError;

namespace {

// Decimal gigabyte. StorageTable shows the thresholds: 2 GB when the model is present, 3 GB before
// a download and 2 GB after it.
constexpr std::int64_t GB = 1'000'000'000;
// A load error with this text lets the service retry on the cpuAndGPU backend, even when nested up
// to five levels deep (see FallbackAndLoadFailureTable).
const std::string specialisation = "Failed to specialize the encoder for the Compute Device";

// An absent timings vector differs from an empty one only in intent; TranscriptTable shows both
// give an estimated token count.
tessaro::ASRResult asrResult(std::string text, std::optional<std::vector<tessaro::TokenTiming>> timings) {
    tessaro::ASRResult result;
    result.text = std::move(text);
    result.tokenTimings = std::move(timings);
    return result;
}

// Holds a worker until the test opens it; arriving wakes the manual executor.
class Gate {
public:
    // The latch counts down once, so after open() every pass(), including later arrivals, returns
    // at once.
    explicit Gate(ManualExecutor& executor) : executor_(executor) {}
    void pass() {
        ++arrivals;
        // The empty task is posted after the arrival is counted, so a runUntil predicate on
        // arrivals is checked again and sees it.
        executor_.post([] {});
        open_.wait();
    }
    void open() { open_.count_down(); }
    std::atomic<int> arrivals{0};

private:
    ManualExecutor& executor_;
    std::latch open_{1};
};

// Keeps the compute units that loadLocal was given, so a test can tell which backend produced the
// recognizer's models.
struct FakeModels : ParakeetEngine::Models {
    explicit FakeModels(std::optional<MLComputeUnits> units) : units(units) {}
    std::optional<MLComputeUnits> units;
};

// used is set by the first transcription; a state the service reuses would therefore arrive with
// stateWasUsed true.
struct FakeState : ParakeetEngine::DecoderState {
    explicit FakeState(int layers) : layers(layers) {}
    int layers;
    bool used = false;
};

// The engine, scripted per test. Fields are set before the service runs; the counters are
// read once the work is done.
class FakeEngine : public ParakeetEngine {
public:
    // Calls on the const engine can update its counters because the recording fields are mutable.
    struct Recognizer : ParakeetEngine::Recognizer {
        explicit Recognizer(const FakeEngine& engine) : engine(engine) {}
        void loadModels(std::shared_ptr<const Models> models) override {
            ++engine.modelLoads;
            if (engine.loadModelsFailure) std::rethrow_exception(engine.loadModelsFailure);
            loaded = std::move(models);
        }
        int decoderLayerCount() override { return engine.layers; }
        tessaro::ASRResult transcribe(const std::filesystem::path& file, DecoderState& state,
                                      const std::optional<std::string>& language) override {
            // Throws std::bad_cast if the service passes a state that makeDecoderState did not
            // create.
            auto& fake = dynamic_cast<FakeState&>(state);
            {
                std::lock_guard lock(engine.mutex);
                // Recorded before used is set, so stateWasUsed shows the state as it arrived.
                engine.transcriptions.push_back({file, fake.layers, fake.used, language});
            }
            fake.used = true;
            // The gate holds the worker after the call is recorded and before any scripted failure
            // is thrown.
            if (engine.transcribeGate) engine.transcribeGate->pass();
            if (engine.transcribeFailure) std::rethrow_exception(engine.transcribeFailure);
            return engine.result;
        }
        const FakeEngine& engine;
        std::shared_ptr<const Models> loaded;
    };

    struct Transcription {
        std::filesystem::path file;
        int layers;
        bool stateWasUsed;
        std::optional<std::string> language;
    };

    bool modelsExist(const std::filesystem::path& folder, AsrModelVersion version,
                     tessaro::ParakeetEncoderPrecision precision) const override {
        std::lock_guard lock(mutex);
        checkedFolders.push_back(folder);
        checkedVersions.push_back(version);
        precisions.push_back(precision);
        // The answer decides whether the service downloads; download sets it to true on success.
        return present;
    }

    std::filesystem::path download(const std::filesystem::path& folder, bool force, AsrModelVersion version,
                                   tessaro::ParakeetEncoderPrecision precision, const ProgressHandler& progress,
                                   std::stop_token stop) const override {
        {
            std::lock_guard lock(mutex);
            ++downloads;
            forced = force;
            downloadedVersions.push_back(version);
            precisions.push_back(precision);
            // Kept so a test can check whether the service requested a stop on the download.
            downloadStop = stop;
        }
        if (downloadGate) downloadGate->pass();
        // Checked after the gate, so a stop requested while the worker was held ends the download
        // with CancellationError.
        if (stop.stop_requested()) throw tessaro::CancellationError();
        for (const auto& report : progressReports)
            if (progress) progress(report);
        if (downloadFailure) std::rethrow_exception(downloadFailure);
        present = true;
        return folder;
    }

    std::shared_ptr<const Models> loadLocal(const std::filesystem::path& folder, AsrModelVersion version,
                                            const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                            tessaro::ParakeetEncoderPrecision precision,
                                            std::optional<MLComputeUnits> units) const override {
        std::size_t attempt = 0;
        {
            std::lock_guard lock(mutex);
            // The number of earlier calls is this call's index into loadFailures; e.g. with one
            // scripted failure the first call throws and the second, index 1, succeeds.
            attempt = loadUnits.size();
            loadUnits.push_back(units);
            loadedFolders.push_back(folder);
            loadedVersions.push_back(version);
            precisions.push_back(precision);
            configurationsGiven += configuration.has_value();
        }
        if (loadGate) loadGate->pass();
        if (attempt < loadFailures.size() && loadFailures[attempt]) std::rethrow_exception(loadFailures[attempt]);
        return std::make_shared<FakeModels>(units);
    }

    std::shared_ptr<ParakeetEngine::Recognizer> makeRecognizer(const tessaro::ASRConfig& config) const override {
        // Every recognizer must be made with the default configuration.
        EXPECT_EQ(config, tessaro::ASRConfig::defaultConfig());
        ++recognizers;
        auto made = std::make_shared<Recognizer>(*this);
        lastRecognizer = made;
        return made;
    }

    std::unique_ptr<DecoderState> makeDecoderState(int decoderLayers) const override {
        return std::make_unique<FakeState>(decoderLayers);
    }

    // Script.
    mutable std::atomic<bool> present{true};
    // Replayed in order to the progress handler on every download.
    std::vector<DownloadProgress> progressReports;
    std::exception_ptr downloadFailure;
    // A null entry also means that attempt succeeds.
    std::vector<std::exception_ptr> loadFailures;  // per load attempt; success past the end
    std::exception_ptr loadModelsFailure;
    // What decoderLayerCount returns; the service must size each decoder state with it.
    int layers = 2;
    tessaro::ASRResult result = asrResult(" Hello world\n", std::vector<tessaro::TokenTiming>(3));
    std::exception_ptr transcribeFailure;
    Gate* downloadGate = nullptr;
    Gate* loadGate = nullptr;
    Gate* transcribeGate = nullptr;

    // Record.
    mutable std::mutex mutex;
    mutable std::vector<std::filesystem::path> checkedFolders, loadedFolders;
    mutable std::vector<AsrModelVersion> checkedVersions, downloadedVersions, loadedVersions;
    mutable std::vector<tessaro::ParakeetEncoderPrecision> precisions;
    mutable std::vector<std::optional<MLComputeUnits>> loadUnits;
    mutable std::vector<Transcription> transcriptions;
    mutable std::atomic<int> downloads{0}, recognizers{0}, modelLoads{0}, configurationsGiven{0};
    // Starts true, so seeing false proves the service asked for a download that was not forced.
    mutable bool forced = true;
    mutable std::stop_token downloadStop;
    mutable std::shared_ptr<Recognizer> lastRecognizer;
};

// Free-space readings in order, the last one repeated; a reading may be an error instead.
class Readings {
public:
    // Clearing folders restarts the reading index, so a table test can reuse one fixture for each
    // case.
    void script(std::vector<std::int64_t> values, std::vector<std::exception_ptr> failures = {}) {
        values_ = std::move(values);
        failures_ = std::move(failures);
        folders.clear();
    }
    std::int64_t read(const std::filesystem::path& folder) {
        std::lock_guard lock(mutex_);
        const std::size_t reading = folders.size();
        folders.push_back(folder);
        // Reading i throws failures_[i] when that entry is set; null entries let the reading
        // through.
        if (reading < failures_.size() && failures_[reading]) std::rethrow_exception(failures_[reading]);
        // Past the end the last value repeats; e.g. {3 GB, 2 GB} yields 3 GB first and 2 GB for
        // every later reading.
        return values_[std::min(reading, values_.size() - 1)];
    }
    std::vector<std::filesystem::path> folders;

private:
    std::mutex mutex_;
    // Unscripted tests get 5 GB, more than any threshold.
    std::vector<std::int64_t> values_{5'000'000'000};
    std::vector<std::exception_ptr> failures_;
};

class ParakeetServiceTest : public ::testing::Test {
protected:
    // Without a fixed folder the temporary models folder is used; the free-space reader goes
    // through Readings so reads are scripted and recorded.
    ParakeetService& makeService(std::optional<std::filesystem::path> folder = std::nullopt,
                                 std::map<SpeechModel, std::filesystem::path> folders = {}) {
        service.emplace(engine, executor, pool, folder ? folder : std::optional(models.path()),
                        [this](const std::filesystem::path& path) { return readings.read(path); }, std::move(folders));
        return *service;
    }

    TaskHandle<> prepare(SpeechModel model, bool reporting = false) {
        ParakeetService::StageHandler handler;
        // The handler stays empty unless reporting is asked for, so the service sees no callback
        // in other tests.
        if (reporting) handler = [this](const ModelPreparationStage& stage) {
            std::lock_guard lock(stagesMutex);
            stages.push_back(stage);
        };
        return spawn(executor, service->prepare(model, std::move(handler)));
    }
    TaskHandle<ParakeetTranscript> transcribe(SpeechModel model, std::filesystem::path file = "/rec/a.caf") {
        return spawn(executor, service->transcribe(std::move(file), model));
    }
    template <class T>
    void finish(const TaskHandle<T>& handle) {
        // Runs executor work until the task ends; workers wake the executor as they hand results
        // back.
        executor.runUntil([&] { return handle.isFinished(); });
    }
    template <class T>
    T run(const TaskHandle<T>& handle) {
        finish(handle);
        return handle.result();
    }
    // The error a finished task ended with.
    template <class E, class T>
    E failure(const TaskHandle<T>& handle) {
        finish(handle);
        try {
            handle.result();
        } catch (const E& error) {
            return error;
        } catch (const std::exception& other) {
            ADD_FAILURE() << "other error: " << other.what();
            throw;
        }
        ADD_FAILURE() << "no error";
        throw std::logic_error("no error");
    }

    ManualExecutor executor;
    ThreadPool pool{3};
    testsupport::TemporaryFolder models;
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    Readings readings;
    std::mutex stagesMutex;
    std::vector<ModelPreparationStage> stages;
    // Optional so a test can destroy the service, or build a fresh one for each table case.
    std::optional<ParakeetService> service;
};

// ---- Single flight ----

TEST_F(ParakeetServiceTest, PreparationLoadsWithThePrimaryBackendAndTheEnginesDefaults) {
    // The model is present, so no download; loadUnits holding nullopt and no configuration means
    // the primary attempt used the engine's own defaults.
    makeService();
    prepare(SpeechModel::ultra, true);
    // The second prepare arrives while the first is loading and joins it; only the first has a
    // handler, so the stages come from it alone.
    executor.runUntil([&] { return engine->modelLoads == 1; });
    run(prepare(SpeechModel::ultra));
    EXPECT_EQ(engine->checkedVersions, std::vector{AsrModelVersion::ultra});
    EXPECT_EQ(engine->loadedVersions, std::vector{AsrModelVersion::ultra});
    EXPECT_EQ(engine->loadUnits, std::vector<std::optional<MLComputeUnits>>{std::nullopt});
    EXPECT_EQ(engine->configurationsGiven, 0);
    for (auto precision : engine->precisions) EXPECT_EQ(precision, tessaro::ParakeetEncoderPrecision::int8);
    EXPECT_EQ(engine->downloads, 0);
    EXPECT_EQ(stages, std::vector{ModelPreparationStage::optimizing()});
    EXPECT_EQ(dynamic_cast<const FakeModels&>(*engine->lastRecognizer->loaded).units, std::nullopt);
}

TEST_F(ParakeetServiceTest, LoadedModelReturnsAtOnceWithoutDiskAccessOrProgress) {
    makeService();
    // After one full preparation the model stays loaded.
    run(prepare(SpeechModel::v3));
    const auto readingsBefore = readings.folders.size();
    const auto again = prepare(SpeechModel::v3, true);
    executor.runUntilIdle();
    ASSERT_TRUE(again.isFinished());
    again.result();
    // The repeated prepare finished within one idle run without reading free space, checking
    // presence, making a recognizer or reporting a stage.
    EXPECT_EQ(readings.folders.size(), readingsBefore);
    EXPECT_EQ(engine->checkedFolders.size(), 1u);
    EXPECT_EQ(engine->recognizers, 1);
    EXPECT_TRUE(stages.empty());
}

TEST_F(ParakeetServiceTest, TwoPreparationsOfOneModelShareOneDownloadAndOneLoad) {
    Gate gate(executor);
    engine->present = false;
    engine->downloadGate = &gate;
    makeService();
    const auto first = prepare(SpeechModel::v3);
    const auto second = prepare(SpeechModel::v3);
    // The second prepare starts while the only download is held, so it must join the first.
    executor.runUntil([&] { return gate.arrivals == 1; });
    gate.open();
    run(first);
    run(second);
    EXPECT_EQ(engine->downloads, 1);
    EXPECT_EQ(engine->loadUnits.size(), 1u);
    EXPECT_EQ(engine->recognizers, 1);
}

TEST_F(ParakeetServiceTest, TwoPreparationsOfOneModelFailWithTheSameError) {
    Gate gate(executor);
    engine->loadGate = &gate;
    engine->loadFailures = {std::make_exception_ptr(std::runtime_error("broken vocabulary"))};
    makeService();
    const auto first = prepare(SpeechModel::v3);
    const auto second = prepare(SpeechModel::v3);
    executor.runUntil([&] { return gate.arrivals == 1; });
    gate.open();
    finish(first);
    finish(second);
    // Addresses of the caught objects; equal addresses show both handles rethrow one stored
    // exception rather than copies.
    const ParakeetPreparationError* seen[2] = {};
    for (int i = 0; i < 2; ++i) {
        try {
            (i == 0 ? first : second).result();
        } catch (const ParakeetPreparationError& error) {
            seen[i] = &error;
        }
    }
    ASSERT_TRUE(seen[0] && seen[1]);
    EXPECT_EQ(seen[0], seen[1]);  // one exception object
    // A plain runtime_error from the load is not a fallback reason, so it maps to modelLoadFailed
    // after one attempt.
    EXPECT_EQ(*seen[0], ParakeetPreparationError::modelLoadFailed());
    EXPECT_EQ(engine->loadUnits.size(), 1u);
}

TEST_F(ParakeetServiceTest, OtherModelIsRefusedWhilePreparingAndTheFirstEndsLoaded) {
    Gate gate(executor);
    engine->loadGate = &gate;
    makeService();
    const auto v3 = prepare(SpeechModel::v3);
    // v3 is held inside loadLocal while ultra is requested.
    executor.runUntil([&] { return gate.arrivals == 1; });
    const auto ultra = prepare(SpeechModel::ultra);
    executor.runUntilIdle();
    ASSERT_TRUE(ultra.isFinished());
    // Refused immediately without waiting for v3; a transcription of the other model is refused
    // the same way.
    EXPECT_EQ(failure<ParakeetError>(ultra), ParakeetError::modelChangeInProgress());
    EXPECT_STREQ(failure<ParakeetError>(ultra).what(), "Wait for the current speech model to finish preparing.");
    const auto otherTranscription = transcribe(SpeechModel::ultra);
    EXPECT_EQ(failure<ParakeetError>(otherTranscription), ParakeetError::modelChangeInProgress());
    gate.open();
    run(v3);
    // v3 is loaded by now, so another prepare of it needs no load and a transcription trims the
    // result's text.
    run(prepare(SpeechModel::v3));
    EXPECT_EQ(engine->loadUnits.size(), 1u);
    EXPECT_EQ(run(transcribe(SpeechModel::v3)).text, "Hello world");
}

TEST_F(ParakeetServiceTest, TranscriptionWhoseRecogniserASwitchDroppedIsNotReady) {
    Gate gate(executor);
    engine->loadGate = &gate;
    makeService();
    // The starter switches to ultra in the same turn in which v3's preparation ends, before the
    // transcription that joined it resumes.
    auto starter = spawn(executor, [](ParakeetService* service) -> platform::runtime::Task<> {
        co_await service->prepare(SpeechModel::v3);
        co_await service->prepare(SpeechModel::ultra);
    }(&*service));
    // The starter's v3 preparation is held in its load while a transcription of v3 joins it.
    executor.runUntil([&] { return gate.arrivals == 1; });
    const auto joined = transcribe(SpeechModel::v3);
    executor.runUntilIdle();
    gate.open();
    // When the joined transcription resumes, the starter has already begun preparing ultra, so
    // v3's recognizer is gone and the result is notReady.
    const auto error = failure<ParakeetError>(joined);
    EXPECT_EQ(error, ParakeetError::notReady());
    EXPECT_STREQ(error.what(), "The speech model is not ready.");
    // The latch stays open, so ultra's load passes the gate at once and the starter finishes.
    executor.runUntil([&] { return gate.arrivals == 2; });
    run(starter);
    EXPECT_EQ(engine->loadedVersions, (std::vector{AsrModelVersion::v3, AsrModelVersion::ultra}));
    // The transcription was refused before reaching the engine.
    EXPECT_TRUE(engine->transcriptions.empty());
}

TEST_F(ParakeetServiceTest, CancelledCallersDoNotStopThePreparation) {
    Gate gate(executor);
    engine->present = false;
    engine->downloadGate = &gate;
    makeService();
    const auto cancelledPrepare = prepare(SpeechModel::v3);
    const auto cancelledTranscription = transcribe(SpeechModel::v3);
    executor.runUntil([&] { return gate.arrivals == 1; });
    // Both callers are cancelled while the shared download is held.
    cancelledPrepare.cancel();
    cancelledTranscription.cancel();
    gate.open();
    run(cancelledPrepare);  // the preparation it awaited went on to the end
    // The transcription reports its own cancellation and never reaches the engine.
    failure<tessaro::CancellationError>(cancelledTranscription);
    // Cancelling callers must not stop the shared download, which completes and yields one
    // recognizer.
    EXPECT_FALSE(engine->downloadStop.stop_requested());
    EXPECT_EQ(engine->recognizers, 1);
    EXPECT_TRUE(engine->transcriptions.empty());
    // A later transcription uses the model already prepared, without a second download.
    EXPECT_EQ(run(transcribe(SpeechModel::v3)).tokenCount, 3);
    EXPECT_EQ(engine->downloads, 1);
}

TEST_F(ParakeetServiceTest, DestroyingTheServiceStopsTheDownload) {
    Gate gate(executor);
    engine->present = false;
    engine->downloadGate = &gate;
    makeService();
    const auto preparation = prepare(SpeechModel::v3);
    executor.runUntil([&] { return gate.arrivals == 1; });
    EXPECT_FALSE(engine->downloadStop.stop_requested());
    // Destroying the service requests the stop on the download's token while the worker is still
    // held.
    service.reset();
    EXPECT_TRUE(engine->downloadStop.stop_requested());
    gate.open();
    // Released, the download sees the stop and the preparation ends with CancellationError without
    // making a recognizer.
    failure<tessaro::CancellationError>(preparation);
    EXPECT_EQ(engine->recognizers, 0);
}

namespace {

// A model registry on 127.0.0.1 whose connections are taken and never answered: nothing
// accepts them, so they wait in the listening queue.
class SilentRegistry {
public:
    // Port zero is left in the address, so bind picks a free port and getsockname reads it back.
    SilentRegistry() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Connections complete into the backlog of 16 without ever being accepted, so a client
        // waits for a reply that never comes.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::system_error(errno, std::generic_category(), "silent registry");
        }
        port_ = ntohs(address.sin_port);
    }
    // Closing the listener drops any queued connections.
    ~SilentRegistry() { ::close(listener_); }
    SilentRegistry(const SilentRegistry&) = delete;
    SilentRegistry& operator=(const SilentRegistry&) = delete;

    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Whether a client has connected within the time.
    bool connected(std::chrono::milliseconds within) const {
        // A pending connection makes the listening socket readable; poll returns 0 on timeout, so
        // the result is false.
        pollfd entry{listener_, POLLIN, 0};
        return ::poll(&entry, 1, static_cast<int>(within.count())) == 1;
    }

private:
    int listener_ = -1;
    int port_ = 0;
};

}  // namespace

// What quitting relies on: the worker pool is joined at exit, so a download that hangs must
// end when the service is stopped.
TEST(ParakeetServiceStopTest, StoppingEndsADownloadWhoseRegistryNeverAnswers) {
    using platform::foundation::ScopedEnvironment;
    // The environment variables point into the temporary folder for this test's duration, and the
    // registry's base URL points at the silent listener.
    const testsupport::TemporaryFolder temporary;
    const ScopedEnvironment data("XDG_DATA_HOME", (temporary / "data").string());
    const ScopedEnvironment home("HOME", (temporary / "home").string());
    const ScopedEnvironment tmp("TMPDIR", temporary.path().string());
    SilentRegistry registry;
    tessaro::ModelRegistry::resetForTesting();
    tessaro::ModelRegistry::setBaseURL(registry.baseUrl());
    ManualExecutor executor;
    ThreadPool pool{2};
    {
        ParakeetService service(std::make_shared<TessaroParakeetEngine>(), executor, pool, temporary / "models",
                                [](const std::filesystem::path&) { return 100 * GB; });
        const auto preparation = spawn(executor, service.prepare(SpeechModel::v3));
        // Stops the service once the download waits on the registry, or after a bound.
        bool connected = false;
        // Waits up to 30 seconds for the download to connect, then posts the stop so it runs on
        // the executor's thread; the stop is posted even on timeout so the test still ends.
        std::thread watcher([&] {
            const bool arrived = registry.connected(std::chrono::seconds(30));
            executor.post([&, arrived] {
                connected = arrived;
                service.stop();
            });
        });
        // The preparation can only finish once stop() ends the hung download.
        executor.runUntil([&] { return preparation.isFinished(); });
        watcher.join();
        EXPECT_TRUE(connected);
        EXPECT_THROW(preparation.result(), tessaro::CancellationError);
    }
    tessaro::ModelRegistry::resetForTesting();
}

TEST_F(ParakeetServiceTest, FailedPreparationLeavesTheServiceIdleAndTheNextOneStartsOver) {
    // Only the first load attempt fails.
    engine->loadFailures = {std::make_exception_ptr(std::runtime_error("bad"))};
    makeService();
    failure<ParakeetPreparationError>(prepare(SpeechModel::v3));
    // The failed preparation left nothing in progress, so another model is accepted and a later v3
    // loads again.
    run(prepare(SpeechModel::ultra));  // nothing is preparing any more
    run(prepare(SpeechModel::v3));
    EXPECT_EQ(engine->loadedVersions,
              (std::vector{AsrModelVersion::v3, AsrModelVersion::ultra, AsrModelVersion::v3}));
}

// ---- Storage and folders ----

TEST_F(ParakeetServiceTest, StorageTable) {
    // Builds the expected error for a required and an available byte count.
    const auto error = [](std::int64_t required, std::int64_t available) {
        return std::optional(ParakeetPreparationError::insufficientStorage(required, available));
    };
    const struct Case {
        const char* name;
        bool present;
        // Readings are taken in this order: before deciding, after the download only when the
        // model was missing, and inside the load before loadLocal is called.
        std::vector<std::int64_t> readings;  // before, [after the download], inside the load
        std::optional<ParakeetPreparationError> expected;
        int downloads;
        int loadAttempts;
        const char* words;
    } cases[] = {
        {"present, exactly enough", true, {2 * GB}, std::nullopt, 0, 1, nullptr},
        {"present, one byte short", true, {2 * GB - 1}, error(2 * GB, 2 * GB - 1), 0, 0, "Free at least 2 GB"},
        {"missing, one byte short", false, {3 * GB - 1}, error(3 * GB, 3 * GB - 1), 0, 0, "Free at least 3 GB"},
        {"missing, exactly enough", false, {3 * GB, 2 * GB}, std::nullopt, 1, 1, nullptr},
        {"low after the download", false, {3 * GB, GB}, error(2 * GB, GB), 1, 0, "Free at least 2 GB"},
        {"negative reading", true, {-5}, error(2 * GB, 0), 0, 0, nullptr},
        {"low inside the load", true, {2 * GB, 2 * GB - 1}, error(2 * GB, 2 * GB - 1), 0, 0, nullptr},
        {"huge reading", true, {std::numeric_limits<std::int64_t>::max()}, std::nullopt, 0, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine = std::make_shared<FakeEngine>();
        engine->present = c.present;
        readings.script(c.readings);
        makeService();
        const auto preparation = prepare(SpeechModel::v3);
        if (c.expected) {
            const auto error = failure<ParakeetPreparationError>(preparation);
            EXPECT_EQ(error, *c.expected);
            EXPECT_EQ(error.available(), c.expected->available());
            if (c.words) {
                // The message names the required amount in whole gigabytes.
                EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos) << error.what();
            }
            EXPECT_EQ(engine->recognizers, 0);
        } else {
            run(preparation);
            EXPECT_EQ(engine->recognizers, 1);
        }
        EXPECT_EQ(engine->downloads, c.downloads);
        EXPECT_EQ(engine->loadUnits.size(), static_cast<std::size_t>(c.loadAttempts));
        service.reset();
    }
}

TEST_F(ParakeetServiceTest, FailingReadingEndsWithItsErrorOrAsALoadFailure) {
    const auto broken = std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::io_error), "statvfs"));
    const struct Case {
        const char* name;
        bool present;
        std::size_t failingReading;
        bool becomesLoadFailure;
    } cases[] = {
        {"before the decision", true, 0, false},
        {"after the download", false, 1, false},
        {"inside the load", true, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine = std::make_shared<FakeEngine>();
        engine->present = c.present;
        // Null entries let earlier readings pass; only the chosen index throws.
        std::vector<std::exception_ptr> failures(c.failingReading + 1);
        failures.back() = broken;
        readings.script({5 * GB}, failures);
        makeService();
        const auto preparation = prepare(SpeechModel::v3);
        if (c.becomesLoadFailure) {
            EXPECT_EQ(failure<ParakeetPreparationError>(preparation), ParakeetPreparationError::modelLoadFailed());
        } else {
            const auto error = failure<std::system_error>(preparation);
            EXPECT_EQ(error.code(), std::errc::io_error);
        }
        service.reset();
    }
}

TEST_F(ParakeetServiceTest, FolderPrecedenceIsFixedFolderThenMapThenDefault) {
    testsupport::TemporaryFolder fixed, mapped;
    // The fixed folder wins over the map entry for v3.
    makeService(fixed.path(), {{SpeechModel::v3, mapped.path()}});
    run(prepare(SpeechModel::v3));
    service.reset();

    // Without a fixed folder, v3 takes its map entry and ultra, which has none, takes the default
    // directory for its repository.
    service.emplace(engine, executor, pool, std::nullopt,
                    [this](const std::filesystem::path& path) { return readings.read(path); },
                    std::map<SpeechModel, std::filesystem::path>{{SpeechModel::v3, mapped.path()}});
    run(prepare(SpeechModel::v3));
    run(prepare(SpeechModel::ultra));
    const auto defaultUltra = tessaro::MLModelConfigurationUtils::defaultModelsDirectory(tessaro::Repo::parakeetUltra);
    EXPECT_EQ(engine->checkedFolders, (std::vector{fixed.path(), mapped.path(), defaultUltra}));
    EXPECT_EQ(engine->loadedFolders, engine->checkedFolders);
    // Free space is read from the folder chosen for each model.
    EXPECT_EQ(readings.folders.front(), fixed.path());
    EXPECT_EQ(readings.folders.back(), defaultUltra);
}

TEST_F(ParakeetServiceTest, DefaultReaderMeasuresTheNearestExistingAncestor) {
    engine->present = false;
    // No reader is given, so the service uses readAvailableDiskSpace on a folder that does not
    // exist yet.
    service.emplace(engine, executor, pool, models / "not/yet/there");
    const auto free = platform::foundation::FreeSpace::availableBytes(models.path());
    const auto preparation = prepare(SpeechModel::v3);
    finish(preparation);
    // This machine's free space decides whether the download may start; either way the
    // service measured the folder's existing ancestor.
    try {
        preparation.result();
        EXPECT_EQ(engine->downloads, 1);
        // A download was allowed, so free space must have been close to the 3 GB threshold or
        // above it; 256e6 allows for space changing between reads.
        EXPECT_GT(static_cast<double>(free), 3 * GB - 256e6);
    } catch (const ParakeetPreparationError& error) {
        EXPECT_EQ(error.kind(), ParakeetPreparationError::Kind::insufficientStorage);
        EXPECT_NEAR(static_cast<double>(error.available()), static_cast<double>(free), 256e6);
        EXPECT_EQ(engine->downloads, 0);
    }

    const auto ancestor = static_cast<double>(platform::foundation::FreeSpace::availableBytes(models.path()));
    // A missing path, even one with .. and a trailing slash, is measured at its nearest existing
    // ancestor.
    EXPECT_NEAR(static_cast<double>(ParakeetService::readAvailableDiskSpace(models / "a/../b/c/")), ancestor, 256e6);
    const auto here = static_cast<double>(platform::foundation::FreeSpace::availableBytes("."));
    // A missing relative path is measured from the current directory.
    EXPECT_NEAR(static_cast<double>(ParakeetService::readAvailableDiskSpace("missing-relative/folder")), here, 256e6);
    // /dev/shm can be a separate file system, so its missing child must be measured there and not
    // at the root.
    if (std::filesystem::is_directory("/dev/shm")) {
        const auto shm = static_cast<double>(platform::foundation::FreeSpace::availableBytes("/dev/shm"));
        EXPECT_NEAR(static_cast<double>(ParakeetService::readAvailableDiskSpace("/dev/shm/quenly-missing/x")), shm,
                    256e6);
    }
}

// ---- Download and load failures ----

TEST_F(ParakeetServiceTest, DownloadFailuresAreMapped) {
    // A CancellationError wrapped as the nested cause of a runtime_error; the service must still
    // find it.
    const auto nestedCancellation = [] {
        try {
            try {
                throw tessaro::CancellationError();
            } catch (...) {
                std::throw_with_nested(std::runtime_error("listing failed"));
            }
        } catch (...) {
            return std::current_exception();
        }
    }();
    const struct Case {
        const char* name;
        std::exception_ptr thrown;
        std::optional<ParakeetPreparationError> expected;  // none: a cancellation
    } cases[] = {
        {"network", std::make_exception_ptr(std::runtime_error("offline")), ParakeetPreparationError::downloadFailed()},
        {"preparation error", std::make_exception_ptr(ParakeetPreparationError::modelLoadFailed()),
         ParakeetPreparationError::modelLoadFailed()},
        {"cancellation", std::make_exception_ptr(tessaro::CancellationError()), std::nullopt},
        {"cancelled system call",
         std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::operation_canceled))), std::nullopt},
        {"nested cancellation", nestedCancellation, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine = std::make_shared<FakeEngine>();
        engine->present = false;
        engine->downloadFailure = c.thrown;
        makeService();
        const auto preparation = prepare(SpeechModel::v3);
        if (c.expected) {
            const auto error = failure<ParakeetPreparationError>(preparation);
            EXPECT_EQ(error, *c.expected);
            EXPECT_STREQ(error.what(), c.expected->what());
        } else {
            failure<tessaro::CancellationError>(preparation);
        }
        // A failed download never reaches loadLocal.
        EXPECT_TRUE(engine->loadUnits.empty());
        service.reset();
    }
}

TEST_F(ParakeetServiceTest, FallbackAndLoadFailureTable) {
    const auto error = [](std::string text) { return std::make_exception_ptr(std::runtime_error(std::move(text))); };
    // Wraps the specialisation message in the given number of nested runtime_error layers.
    const auto nestedSpecialisation = [&](int wrappers) {
        std::exception_ptr current = error(specialisation);
        for (int i = 0; i < wrappers; ++i) {
            try {
                std::rethrow_exception(current);
            } catch (...) {
                try {
                    std::throw_with_nested(std::runtime_error("model load failed"));
                } catch (...) {
                    current = std::current_exception();
                }
            }
        }
        return current;
    };
    using E = ParakeetPreparationError;
    const struct Case {
        const char* name;
        std::vector<std::exception_ptr> failures;
        std::optional<E> expected;  // none: loaded
        bool cancelled;
        std::size_t attempts;
    } cases[] = {
        {"fallback succeeds", {error(specialisation)}, std::nullopt, false, 2},
        {"encoder instantiation", {std::make_exception_ptr(tessaro::ASRError::encoderInstantiationFailed("ANE"))},
         std::nullopt, false, 2},
        {"fifth nested cause", {nestedSpecialisation(5)}, std::nullopt, false, 2},
        {"sixth nested cause", {nestedSpecialisation(6)}, E::modelLoadFailed(), false, 1},
        {"plain failure", {error("vocabulary incomplete")}, E::modelLoadFailed(), false, 1},
        {"both fail", {error(specialisation), error("no GPU")}, E::backendsUnavailable(specialisation, "no GPU"),
         false, 2},
        {"primary cancelled", {std::make_exception_ptr(tessaro::CancellationError())}, std::nullopt, true, 1},
        {"fallback cancelled", {error(specialisation), std::make_exception_ptr(tessaro::CancellationError())},
         std::nullopt, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine = std::make_shared<FakeEngine>();
        engine->loadFailures = c.failures;
        makeService();
        const auto preparation = prepare(SpeechModel::v3);
        if (c.cancelled) {
            failure<tessaro::CancellationError>(preparation);
        } else if (c.expected) {
            const auto thrown = failure<E>(preparation);
            EXPECT_EQ(thrown, *c.expected);
            EXPECT_STREQ(thrown.what(), c.expected->what());
        } else {
            run(preparation);
            // Each successful case here loaded on the fallback, so the recognizer holds models
            // built for cpuAndGPU.
            EXPECT_EQ(dynamic_cast<const FakeModels&>(*engine->lastRecognizer->loaded).units,
                      MLComputeUnits::cpuAndGPU);
        }
        ASSERT_EQ(engine->loadUnits.size(), c.attempts);
        if (c.attempts == 2) {
            EXPECT_EQ(engine->loadUnits[1], MLComputeUnits::cpuAndGPU);
        }
        service.reset();
    }
}

TEST_F(ParakeetServiceTest, LowStorageInTheFallbackAttemptAsksToFreeSpace) {
    engine->loadFailures = {std::make_exception_ptr(std::runtime_error(specialisation))};
    // Readings: before deciding, inside the primary load, then 1 GB inside the fallback, below the
    // 2 GB needed.
    readings.script({5 * GB, 5 * GB, GB});
    makeService();
    EXPECT_EQ(failure<ParakeetPreparationError>(prepare(SpeechModel::v3)),
              ParakeetPreparationError::insufficientStorage(2 * GB, GB));
    // The failed reading came before the fallback's loadLocal, so only the primary attempt is
    // recorded.
    EXPECT_EQ(engine->loadUnits.size(), 1u);  // the reading stopped the second attempt
}

TEST_F(ParakeetServiceTest, RecogniserLoadErrorsPassUnchanged) {
    // The failure comes from the recognizer's loadModels, after loadLocal succeeded.
    engine->loadModelsFailure = std::make_exception_ptr(tessaro::ASRError::modelLoadFailed());
    makeService();
    EXPECT_EQ(failure<tessaro::ASRError>(prepare(SpeechModel::v3)).kind(), tessaro::ASRError::Kind::modelLoadFailed);
    // The failed preparation left the service idle, so the transcription starts a new preparation,
    // which fails the same way.
    EXPECT_EQ(failure<tessaro::ASRError>(transcribe(SpeechModel::v3)).kind(), tessaro::ASRError::Kind::modelLoadFailed);
    EXPECT_EQ(engine->modelLoads, 2);  // each preparation started over
    EXPECT_TRUE(engine->transcriptions.empty());
}

// ---- Progress ----

TEST_F(ParakeetServiceTest, ProgressTable) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // total is the second argument of downloading(1, total); a total of 0 yields an unknown
    // fraction.
    const auto downloading = [](double fraction, int total = 4) {
        return DownloadProgress{fraction, DownloadPhase::downloading(1, total)};
    };
    const struct {
        DownloadProgress report;
        ModelPreparationStage stage;
    } table[] = {
        {{0.0, DownloadPhase::listing()}, ModelPreparationStage::contactingSource()},
        {{0.5, DownloadPhase::compiling("Encoder")}, ModelPreparationStage::optimizing()},
        {downloading(0.5, 0), ModelPreparationStage::downloading(std::nullopt)},
        {downloading(nan), ModelPreparationStage::downloading(std::nullopt)},
        {downloading(inf), ModelPreparationStage::downloading(std::nullopt)},
        {downloading(-inf), ModelPreparationStage::downloading(std::nullopt)},
        {downloading(-0.1), ModelPreparationStage::downloading(0.0)},
        {downloading(0.0), ModelPreparationStage::downloading(0.0)},
        {downloading(0.009), ModelPreparationStage::downloading(0.0)},
        {downloading(0.29), ModelPreparationStage::downloading(0.29)},
        {downloading(0.57), ModelPreparationStage::downloading(0.57)},
        {downloading(0.58), ModelPreparationStage::downloading(0.58)},
        {downloading(0.2899999), ModelPreparationStage::downloading(0.28)},
        {downloading(0.999), ModelPreparationStage::downloading(0.99)},
        {downloading(1.0), ModelPreparationStage::downloading(1.0)},
        {downloading(1.7), ModelPreparationStage::downloading(1.0)},
    };
    engine->present = false;
    for (const auto& row : table) engine->progressReports.push_back(row.report);
    makeService();
    run(prepare(SpeechModel::v3, true));
    // One stage per report, then a final optimizing stage for the load.
    ASSERT_EQ(stages.size(), std::size(table) + 1);
    for (std::size_t i = 0; i < std::size(table); ++i) {
        EXPECT_EQ(stages[i].kind(), table[i].stage.kind()) << i;
        EXPECT_EQ(stages[i].fraction(), table[i].stage.fraction()) << i;
    }
    EXPECT_EQ(stages.back(), ModelPreparationStage::optimizing());
    // The download was not forced and asked for v3.
    EXPECT_FALSE(engine->forced);
    EXPECT_EQ(engine->downloadedVersions, std::vector{AsrModelVersion::v3});
}

TEST_F(ParakeetServiceTest, WithoutACallbackTheEngineGetsNoProgressHandler) {
    engine->present = false;
    engine->progressReports = {{0.5, DownloadPhase::listing()}};
    makeService();
    run(prepare(SpeechModel::v3));
    // Reports were scripted but the service passed no handler, so none reached the test.
    EXPECT_TRUE(stages.empty());
    EXPECT_EQ(engine->downloads, 1);
}

// ---- Transcription ----

TEST_F(ParakeetServiceTest, TranscriptionsUseAFreshDecoderStateSizedByTheRecogniser) {
    // Transcribing without an earlier prepare prepares first, silently, with one recognizer for
    // both calls.
    engine->layers = 3;
    makeService();
    const auto first = run(transcribe(SpeechModel::v3, "/rec/one.caf"));
    run(transcribe(SpeechModel::v3, "/rec/two.caf"));
    EXPECT_EQ(first, (ParakeetTranscript{"Hello world", 3, TranscriptTokenCountSource::parakeet}));
    ASSERT_EQ(engine->transcriptions.size(), 2u);
    for (const auto& t : engine->transcriptions) {
        EXPECT_EQ(t.layers, 3);
        // Each transcription got a new state sized by the recognizer's layer count, and no
        // language was requested.
        EXPECT_FALSE(t.stateWasUsed);
        EXPECT_EQ(t.language, std::nullopt);
    }
    EXPECT_EQ(engine->transcriptions[0].file, "/rec/one.caf");
    EXPECT_EQ(engine->transcriptions[1].file, "/rec/two.caf");
    EXPECT_EQ(engine->recognizers, 1);
    EXPECT_TRUE(stages.empty());
}

TEST_F(ParakeetServiceTest, TranscriptTable) {
    using Timings = std::optional<std::vector<tessaro::TokenTiming>>;
    const struct {
        std::string text;
        Timings timings;
        ParakeetTranscript expected;
    } table[] = {
        {"\n\t Hello there \r\n", std::vector<tessaro::TokenTiming>(4), {"Hello there", 4, TranscriptTokenCountSource::parakeet}},
        {" \n\t ", std::vector<tessaro::TokenTiming>(2), {"", 0, TranscriptTokenCountSource::estimated}},
        {"one two three", std::nullopt, {"one two three", 3, TranscriptTokenCountSource::estimated}},
        {"one two", std::vector<tessaro::TokenTiming>{}, {"one two", 2, TranscriptTokenCountSource::estimated}},
        {"", std::nullopt, {"", 0, TranscriptTokenCountSource::estimated}},
    };
    makeService();
    for (const auto& row : table) {
        // The service stays loaded across rows; only the scripted result changes.
        engine->result = asrResult(row.text, row.timings);
        EXPECT_EQ(run(transcribe(SpeechModel::v3)), row.expected) << row.text;
    }
}

TEST_F(ParakeetServiceTest, EngineErrorsPassUnchangedAndTheServiceStaysReady) {
    makeService();
    run(prepare(SpeechModel::v3));
    engine->transcribeFailure = std::make_exception_ptr(tessaro::ASRError::fileAccessFailed(
        "/rec/missing.caf", std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::no_such_file_or_directory)))));
    // The engine's ASRError reaches the caller unchanged, file path included.
    const auto error = failure<tessaro::ASRError>(transcribe(SpeechModel::v3, "/rec/missing.caf"));
    EXPECT_EQ(error.kind(), tessaro::ASRError::Kind::fileAccessFailed);
    EXPECT_EQ(error.file(), "/rec/missing.caf");
    engine->transcribeFailure = std::make_exception_ptr(tessaro::ASRError::invalidAudioData());
    EXPECT_EQ(failure<tessaro::ASRError>(transcribe(SpeechModel::v3)).kind(), tessaro::ASRError::Kind::invalidAudioData);
    engine->transcribeFailure = nullptr;
    EXPECT_EQ(run(transcribe(SpeechModel::v3)).text, "Hello world");
    // After the errors the service is still ready: no new recognizer and no new presence check.
    EXPECT_EQ(engine->recognizers, 1);
    EXPECT_EQ(engine->checkedFolders.size(), 1u);
}

}  // namespace
