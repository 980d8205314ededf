// The sound kit's costs and its audio-visual error.
//
// BM_MixSecond: CPU time to mix one second of music through the kit (clock
// output on the virtual clock, so nothing but mixing), per output mode and
// quality, for a real 8-channel module of the corpus or, without it, a
// test song.
//
// BM_AvError*: for every row change of a test song, the time the row becomes
// audible against the time the play status first reports it; counters give
// the largest and the mean error in milliseconds (positive: reported late).
//  * Real: the real clock with SDL's dummy audio driver. A row's first sample
//    is handed over in some audio callback; it becomes audible one device
//    latency after the point of that callback's buffer where it lies, the
//    buffer being played from the callback's time on at the mixing rate. The
//    latency assumed is the kit's default, one device buffer (SDL's obtained
//    buffer of 512 frames at 48 kHz: 10.7 ms). The status is polled every
//    0.2 ms, so the figure is the kit's own error, not the polling's.
//
// BM_FrameTimerRealClock: the before-retrace timer on the real clock (its own
// thread) with no sound output mixing on its own thread: callbacks against
// the display's retraces in one second, and how late each ran against its
// due time (one scanline before the retrace).
//
//  * Virtual: clock output with the same latency set; the status is polled
//    once per display frame (59.94 Hz) as the demo does, or every 0.1 ms, and
//    the figure is the delay until the first poll that shows the row.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/clock_testing.h"
#include "kit/kit_testing.h"
#include "kit_fixture.h"
#include "support/corpus.h"
#include "support/temp_folder.h"

namespace {

using platform::TimeNs;
using namespace kit_test;

struct Callback {
    TimeNs at_ns;
    int64_t first;
    int frames;
};

std::mutex callbacks_mutex;
std::vector<Callback> callbacks;

void startKit(const platform::KitSettings& settings) {
    platform::kitStartup();
    platform::kitHostScriptSetup(platform::KitSetupAnswer::Accept, settings);
    platform::kitSetupMenu();
    platform::kitInit();
}

bool loadSong(const std::string& corpus_name, const TestSong& fallback) {
    const std::filesystem::path file = support::corpusDir() / "xm" / corpus_name;
    if (!corpus_name.empty() && std::filesystem::exists(file)) {
        std::filesystem::copy_file(file, "DEMO.XM",
                                   std::filesystem::copy_options::overwrite_existing);
        return true;
    }
    writeSong("DEMO.XM", fallback);
    return false;
}

void BM_MixSecond(benchmark::State& state) {
    support::TempFolder dir{support::TempFolder::Enter::Yes};
    freshMachine();
    const bool real = loadSong("mph.xm", TestSong{{64}, {0}, 0, 6, 125});
    platform::KitSettings s = offlineSettings(static_cast<int>(state.range(0)));
    s.mode = static_cast<platform::KitOutputMode>(state.range(1));
    s.quality = static_cast<platform::KitQuality>(state.range(2));
    startKit(s);
    platform::KitPlayHandle play = platform::kitPlayModule(platform::kitLoadModule("DEMO.XM"), 1);
    if (play == 0) {
        state.SkipWithError("cannot play");
        return;
    }
    TimeNs t = platform::machineClock().now_ns();
    for (auto _ : state) {
        t += platform::kNsPerSecond;
        runUntil(t);
    }
    // Seconds of music mixed per second of CPU: how many times faster than it plays.
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(real ? "mph.xm" : "test song");
    platform::kitHostReset();
}
BENCHMARK(BM_MixSecond)
    ->ArgNames({"rate", "mode", "quality"})
    ->Args({48000, 0, 2})
    ->Args({48000, 0, 1})
    ->Args({48000, 0, 0})
    ->Args({44100, 1, 2})
    ->Args({22050, 2, 2})
    ->Args({11025, 3, 0})
    ->Unit(benchmark::kMillisecond);

struct RowChange {
    int64_t start_sample;
    uint32_t position, row;
};

// The row changes of the song as mixed, from the kit's tick record.
std::vector<RowChange> rowChanges() {
    std::vector<RowChange> changes;
    for (const platform::KitTickRecord& r : platform::kitHostTickHistory()) {
        if (changes.empty() || changes.back().position != r.position || changes.back().row != r.row)
            changes.push_back(RowChange{r.start_sample, r.position, r.row});
    }
    return changes;
}

struct Seen {
    TimeNs at_ns;
    uint32_t position, row;
};

void reportErrors(benchmark::State& state, const std::vector<double>& errors_ms) {
    if (errors_ms.empty()) {
        state.SkipWithError("no row changes measured");
        return;
    }
    double worst = 0, sum = 0;
    for (double e : errors_ms) {
        worst = std::max(worst, std::abs(e));
        sum += e;
    }
    state.counters["rows"] = static_cast<double>(errors_ms.size());
    state.counters["max_abs_err_ms"] = worst;
    state.counters["mean_err_ms"] = sum / static_cast<double>(errors_ms.size());
    state.counters["min_err_ms"] = *std::min_element(errors_ms.begin(), errors_ms.end());
    state.counters["max_err_ms"] = *std::max_element(errors_ms.begin(), errors_ms.end());
}

// The first time each row change was reported, matched in order.
std::vector<double> matchErrors(const std::vector<RowChange>& changes,
                                const std::vector<Seen>& seen,
                                const std::function<TimeNs(int64_t)>& audible_ns, TimeNs until_ns) {
    std::vector<double> errors_ms;
    size_t s = 0;
    for (size_t i = 1; i < changes.size(); ++i) {
        const TimeNs heard_ns = audible_ns(changes[i].start_sample);
        if (heard_ns < 0 || heard_ns > until_ns - 100 * platform::kNsPerMs) break;
        while (s < seen.size() &&
               !(seen[s].position == changes[i].position && seen[s].row == changes[i].row))
            ++s;
        if (s == seen.size()) break;
        errors_ms.push_back(static_cast<double>(seen[s].at_ns - heard_ns) / 1e6);
    }
    return errors_ms;
}

void BM_AvErrorRealDummy(benchmark::State& state) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    support::TempFolder dir{support::TempFolder::Enter::Yes};
    platform::kitHostReset();
    platform::useRealClock();
    writeSong("DEMO.XM", TestSong{{16, 16}, {0, 1}, 0, 2, 150});  // a row every 33 ms
    platform::KitSettings s = offlineSettings();
    s.device = platform::KitDevice::SystemDefault;
    std::vector<double> all_errors;
    for (auto _ : state) {
        {
            std::lock_guard lock(callbacks_mutex);
            callbacks.clear();
        }
        platform::kitHostSetMixObserver([](TimeNs at_ns, int64_t first, int frames) {
            std::lock_guard lock(callbacks_mutex);
            callbacks.push_back(Callback{at_ns, first, frames});
        });
        startKit(s);
        platform::KitPlayHandle play =
            platform::kitPlayModule(platform::kitLoadModule("DEMO.XM"), 1);
        if (play == 0) {
            state.SkipWithError(platform::kitErrorText(platform::kitLastError()));
            return;
        }
        const TimeNs latency_ns = platform::kitHostDeviceLatencyNs();
        std::vector<Seen> seen;
        platform::Clock& clock = platform::machineClock();
        const TimeNs until_ns = clock.now_ns() + 3 * platform::kNsPerSecond;
        while (clock.now_ns() < until_ns) {
            platform::KitPlayStatus st;
            platform::kitGetPlayStatus(play, &st);
            if (seen.empty() || seen.back().position != st.position || seen.back().row != st.row)
                seen.push_back(Seen{clock.now_ns(), st.position, st.row});
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const std::vector<RowChange> changes = rowChanges();
        std::vector<Callback> cbs;
        {
            std::lock_guard lock(callbacks_mutex);
            cbs = callbacks;
        }
        const int rate_hz = platform::kitHostMixRateHz();
        auto audible = [&](int64_t sample) -> TimeNs {
            for (const Callback& c : cbs) {
                if (sample >= c.first && sample < c.first + c.frames)
                    return c.at_ns + (sample - c.first) * platform::kNsPerSecond / rate_hz +
                           latency_ns;
            }
            return -1;
        };
        const std::vector<double> e = matchErrors(changes, seen, audible, until_ns);
        all_errors.insert(all_errors.end(), e.begin(), e.end());
        platform::kitHostReset();
        state.counters["latency_ms"] = static_cast<double>(latency_ns) / 1e6;
    }
    reportErrors(state, all_errors);
    platform::useVirtualClock();
    unsetenv("SDL_AUDIODRIVER");
}
BENCHMARK(BM_AvErrorRealDummy)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AvErrorVirtual(benchmark::State& state) {
    support::TempFolder dir{support::TempFolder::Enter::Yes};
    writeSong("DEMO.XM", TestSong{{16, 16}, {0, 1}, 0, 2, 150});
    constexpr TimeNs kLatencyNs = 512 * platform::kNsPerSecond / 48000;
    std::vector<double> all_errors;
    for (auto _ : state) {
        freshMachine();
        platform::kitHostSetDeviceLatencyNs(kLatencyNs);
        startKit(offlineSettings());
        platform::KitPlayHandle play =
            platform::kitPlayModule(platform::kitLoadModule("DEMO.XM"), 1);
        std::vector<Seen> seen;
        const TimeNs frame_ns = state.range(0);
        const TimeNs until_ns = 20 * platform::kNsPerSecond;
        for (TimeNs t = platform::machineClock().now_ns(); t < until_ns; t += frame_ns) {
            runUntil(t);
            platform::KitPlayStatus st;
            platform::kitGetPlayStatus(play, &st);
            if (seen.empty() || seen.back().position != st.position || seen.back().row != st.row)
                seen.push_back(Seen{t, st.position, st.row});
        }
        auto audible = [&](int64_t sample) -> TimeNs {
            return sample * platform::kNsPerSecond / 48000 + kLatencyNs;
        };
        const std::vector<double> e = matchErrors(rowChanges(), seen, audible, until_ns);
        all_errors.insert(all_errors.end(), e.begin(), e.end());
        platform::kitHostReset();
    }
    state.counters["latency_ms"] = static_cast<double>(kLatencyNs) / 1e6;
    reportErrors(state, all_errors);
}
// Polled once per display frame at 59.94 Hz (as the demo does), and every 0.1 ms.
BENCHMARK(BM_AvErrorVirtual)
    ->ArgName("poll_ns")
    ->Arg(static_cast<int64_t>(1e9 / 59.94))
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

std::vector<TimeNs> timer_runs;
void recordTimerRun() {
    timer_runs.push_back(platform::machineClock().now_ns());
}

void BM_FrameTimerRealClock(benchmark::State& state) {
    support::TempFolder dir{support::TempFolder::Enter::Yes};
    writeSong("DEMO.XM", TestSong{});
    platform::kitHostReset();
    platform::useRealClock();
    platform::vga::resetAdapter();
    for (auto _ : state) {
        timer_runs.clear();
        startKit(offlineSettings());
        platform::kitPlayModule(platform::kitLoadModule("DEMO.XM"), 1);
        if (platform::kitDisplayRefreshRate() == 0) {
            state.SkipWithError("display could not be timed");
            break;
        }
        const TimeNs from_ns = platform::machineClock().now_ns();
        platform::kitSetTimerCallbacks(70000, 1, recordTimerRun, nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        platform::kitRemoveTimerCallbacks();
        const TimeNs to_ns = platform::machineClock().now_ns();
        const TimeNs line_ns = platform::vga::currentTiming().line_ns;
        int retraces = 0;
        for (TimeNs t = platform::vga::nextRetraceStartNs(from_ns + line_ns); t <= to_ns;
             t = platform::vga::nextRetraceStartNs(t))
            ++retraces;
        double worst_late_us = 0;
        for (TimeNs t : timer_runs) {
            // The retrace this run was for: the first one after its due time.
            const TimeNs due_ns = platform::vga::nextRetraceStartNs(t - 2 * line_ns) - line_ns;
            worst_late_us = std::max(worst_late_us, static_cast<double>(t - due_ns) / 1e3);
        }
        state.counters["callbacks"] = static_cast<double>(timer_runs.size());
        state.counters["retraces"] = retraces;
        state.counters["worst_late_us"] = worst_late_us;
        platform::kitHostReset();
    }
    platform::useVirtualClock();
}
BENCHMARK(BM_FrameTimerRealClock)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
