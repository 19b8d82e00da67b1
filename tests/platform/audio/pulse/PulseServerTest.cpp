// Proves the test sound server: its sources are listed and the sine source can be recorded.
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Filled by `onSource`; `done` is set by the end-of-list callback.
struct SourceList {
    std::vector<std::string> names;
    bool done = false;
};

// PulseAudio calls this once per source and then once more with eol non-zero, when `info` is not
// read.
void onSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* list = static_cast<SourceList*>(userdata);
    if (eol != 0) {
        list->done = true;
        return;
    }
    list->names.emplace_back(info->name);
}

// Runs the main loop until `done` or the context fails; bounded by iterations.
template <typename Done>
bool iterateUntil(pa_mainloop* loop, pa_context* context, Done done) {
    // pa_mainloop_iterate with block=1 waits for events, so each pass does real work. The
    // 10000-pass limit stops a dead server from hanging the test.
    for (int i = 0; i < 10000 && !done(); ++i) {
        if (pa_context_get_state(context) == PA_CONTEXT_FAILED) return false;
        if (pa_mainloop_iterate(loop, 1, nullptr) < 0) return false;
    }
    return done();
}

}  // namespace

TEST(PulseServerTest, ListsTheNullSinkMonitorAndTheSineSource) {
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "quenly-test");
    // A null server argument connects to the default server from the environment, which the
    // wrapper script sets to the test daemon.
    ASSERT_GE(pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr), 0);
    ASSERT_TRUE(iterateUntil(loop, context, [&] { return pa_context_get_state(context) == PA_CONTEXT_READY; }))
        << "cannot reach the PulseAudio server: run the tests through scripts/with-test-servers";

    SourceList list;
    // Dropping the operation reference at once does not cancel the query. The callback still runs
    // as the loop iterates.
    pa_operation_unref(pa_context_get_source_info_list(context, onSource, &list));
    ASSERT_TRUE(iterateUntil(loop, context, [&] { return list.done; }));
    EXPECT_NE(std::find(list.names.begin(), list.names.end(), "sine"), list.names.end());
    EXPECT_NE(std::find(list.names.begin(), list.names.end(), "null.monitor"), list.names.end());

    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
}

TEST(PulseServerTest, RecordsOneSecondOfTheSineSource) {
    constexpr int rate = 16000;
    // 32-bit little-endian floats, 16000 Hz, one channel: 16000 samples are one second.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 1};
    int error = 0;
    // Records straight from the source named "sine" through the blocking simple API.
    pa_simple* stream = pa_simple_new(nullptr, "quenly-test", PA_STREAM_RECORD, "sine", "probe", &spec, nullptr,
                                      nullptr, &error);
    ASSERT_NE(stream, nullptr) << pa_strerror(error);
    std::vector<float> samples(rate);
    // pa_simple_read blocks until the whole buffer of 16000 × 4 bytes is filled.
    ASSERT_EQ(pa_simple_read(stream, samples.data(), samples.size() * sizeof(float), &error), 0) << pa_strerror(error);
    pa_simple_free(stream);

    // A 440 Hz tone crosses zero about 880 times a second.
    int crossings = 0;
    double energy = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
        energy += samples[i] * samples[i];
    }
    // The RMS must be above 0.01, so silence fails even though the crossing count alone might not
    // show it.
    EXPECT_GT(std::sqrt(energy / samples.size()), 0.01);
    EXPECT_NEAR(crossings, 880, 40);
}
