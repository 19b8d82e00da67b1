#pragma once

#include <sys/sdt.h>

namespace platform::log {

// Runs an interval's end probe when the scope that opened the interval ends,
// on every way out, exceptions included.
template <typename End>
class TraceIntervalEnd {
public:
    explicit TraceIntervalEnd(End end) : end_(end) {}
    ~TraceIntervalEnd() { end_(); }
    TraceIntervalEnd(const TraceIntervalEnd&) = delete;
    TraceIntervalEnd& operator=(const TraceIntervalEnd&) = delete;

private:
    End end_;
};

}  // namespace platform::log

// A tracing interval over the rest of the enclosing scope: the USDT probes
// provider:probe_begin here and provider:probe_end when the scope ends, each
// with the interval's name (a string literal) as its argument. A probe is a
// single no-op instruction until a tracer (bpftrace, perf, SystemTap)
// attaches to it; the probes are listed in the binary's .note.stapsdt section.
#define PLATFORM_TRACE_INTERVAL(provider, probe, name)                                              \
    DTRACE_PROBE1(provider, probe##_begin, name);                                                   \
    const ::platform::log::TraceIntervalEnd platformTraceIntervalEnd_##probe([] {                   \
        DTRACE_PROBE1(provider, probe##_end, name);                                                 \
    })
