// The hand-over line of a device's callbacks: steady through the scatter of
// the callbacks around the pace of playback, started again when the
// timeline itself moves, exact over long runs. And the latency figure from a
// sound server's answers: the middle of their spread, without the answers of
// a sink still settling. And what a graph cycle's time report says is
// heard: the cycle's own samples from the report's time on, and the
// timeline free to run through the cycle. And the check for a device whose
// callbacks stopped: never on a device that plays, however its server
// starts it. And when a server stream must be serviced next: as its queue
// runs down to a margin, never more than its buffer ahead, never at once.
#include <gtest/gtest.h>

#include <vector>

#include "kit/kit_output.h"

namespace {

using platform::TimeNs;
using platform::kit::CallbackStall;
using platform::kit::CycleReport;
using platform::kit::HandOverLine;
using platform::kit::heardInCycle;
using platform::kit::latencyFromAnswers;
using platform::kit::StreamQueue;
using platform::kit::streamService;

constexpr int kRateHz = 48000;
constexpr int kBufferFrames = 2048;
constexpr TimeNs kMs = platform::kNsPerMs;
constexpr TimeNs kStartNs = 200 * kMs;

// Buffer k's first frame at the nominal pace, from kStartNs on.
TimeNs paceNs(int64_t frame) {
    return kStartNs + frame / kRateHz * platform::kNsPerSecond +
           frame % kRateHz * platform::kNsPerSecond / kRateHz;
}

struct LineCase {
    const char* name;
    // Each callback's time less its buffer's time at the pace, in order.
    std::vector<TimeNs> scatter_ns;
    // The line's time for the last callback's buffer, less its time at the pace.
    TimeNs expected_ns;
    TimeNs tolerance_ns;
};

std::vector<TimeNs> repeat(std::vector<TimeNs> pattern, int times) {
    std::vector<TimeNs> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), pattern.begin(), pattern.end());
    return out;
}

std::vector<TimeNs> concat(std::vector<TimeNs> a, const std::vector<TimeNs>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class HandOverLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(HandOverLines, FollowsThePaceNotTheCallbacks) {
    const LineCase& c = GetParam();
    HandOverLine line(kRateHz);
    TimeNs last_ns = 0;
    int64_t frame = 0;
    for (const TimeNs scatter_ns : c.scatter_ns) {
        last_ns = line.add(paceNs(frame) + scatter_ns, frame, kBufferFrames);
        frame += kBufferFrames;
    }
    frame -= kBufferFrames;
    EXPECT_NEAR(static_cast<double>(last_ns - paceNs(frame)), static_cast<double>(c.expected_ns),
                static_cast<double>(c.tolerance_ns));
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, HandOverLines,
    ::testing::Values(
        // On the pace: the line is the callbacks.
        LineCase{"on_the_pace", repeat({0}, 40), 0, 0},
        // The server asks for a quarter of a buffer at a time: callbacks come
        // 48 and 36 ms apart around a pace of 42.7 ms; the line is the pace.
        LineCase{"scattered_by_the_requests", repeat({+6 * kMs, -6 * kMs}, 40), 0, 1},
        // One callback late by half a buffer, the rest on the pace: the line
        // keeps to the pace (within its share of the mean).
        LineCase{"one_late_callback", concat(repeat({0}, 40), {21 * kMs}),
                 21 * kMs / HandOverLine::kCallbacksKept, 1},
        // The first buffers go quickly, then the pace starts 120 ms later:
        // the burst is not averaged in.
        LineCase{"first_buffers_at_once",
                 concat({0, -42 * kMs, -85 * kMs}, repeat({+35 * kMs}, 40)), +35 * kMs, 0},
        // A stall of 100 ms (an underrun): the line moves with the timeline
        // at once, also when the jump lands among scattered callbacks.
        LineCase{"stall", concat(repeat({+6 * kMs, -6 * kMs}, 20), {+106 * kMs}), +106 * kMs, 0},
        LineCase{"stall_then_scatter", concat(repeat({0}, 20), repeat({+106 * kMs, +94 * kMs}, 20)),
                 +100 * kMs, 1}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// A month of callbacks at 48 kHz: frame times stay exact, with no overflow.
TEST(HandOverLine, ExactAfterAMonth) {
    HandOverLine line(kRateHz);
    const int64_t month_frames = int64_t{kRateHz} * 3600 * 24 * 31;
    TimeNs at_ns = 0;
    for (int64_t frame = month_frames; frame < month_frames + 40 * kBufferFrames;
         frame += kBufferFrames)
        at_ns = line.add(paceNs(frame), frame, kBufferFrames);
    EXPECT_EQ(at_ns, paceNs(month_frames + 39 * kBufferFrames));
}

struct StallCase {
    const char* name;
    TimeNs buffer_ns;
    std::vector<TimeNs> callbacks_ns;  // from the start on
    TimeNs looked_ns;                  // when the check is asked, after the last of them
    bool gone;
};

class CallbackStalls : public ::testing::TestWithParam<StallCase> {};

TEST_P(CallbackStalls, TellADeviceThatStoppedFromOneThatPlays) {
    const StallCase& c = GetParam();
    CallbackStall stall(c.buffer_ns, kStartNs);
    TimeNs last_ns = kStartNs;
    for (const TimeNs at_ns : c.callbacks_ns) {
        last_ns = kStartNs + at_ns;
        stall.callback(last_ns);
    }
    EXPECT_EQ(last_ns + c.looked_ns >= stall.goneAtNs(), c.gone);
}

// Callbacks every `every_ns` from 0 up to `until_ns` (exclusive).
std::vector<TimeNs> every(TimeNs every_ns, TimeNs until_ns) {
    std::vector<TimeNs> out;
    for (TimeNs at_ns = 0; at_ns < until_ns; at_ns += every_ns) out.push_back(at_ns);
    return out;
}

constexpr TimeNs kSecond = platform::kNsPerSecond;
constexpr TimeNs kBuffer2048Ns = 42'666'667;
constexpr TimeNs kBuffer8192Ns = 170'666'667;

INSTANTIATE_TEST_SUITE_P(
    Callbacks, CallbackStalls,
    ::testing::Values(
        // Playing at the pace, looked at between two callbacks, or late by a
        // few buffers (a busy machine).
        StallCase{"playing", kBuffer2048Ns, every(kBuffer2048Ns, 2 * kSecond), 30 * kMs, false},
        StallCase{"late_by_five_buffers", kBuffer2048Ns, every(kBuffer2048Ns, 2 * kSecond),
                  5 * kBuffer2048Ns, false},
        // The callbacks stop (SDL's PipeWire driver when the server dies).
        StallCase{"stopped", kBuffer2048Ns, every(kBuffer2048Ns, 2 * kSecond), 250 * kMs, true},
        // Long buffers: a quarter of a second is not yet a stop; three buffers are.
        StallCase{"long_buffers_late", kBuffer8192Ns, every(kBuffer8192Ns, 2 * kSecond), 260 * kMs,
                  false},
        StallCase{"long_buffers_stopped", kBuffer8192Ns, every(kBuffer8192Ns, 2 * kSecond),
                  3 * kBuffer8192Ns, true},
        // A PulseAudio server asks for a new stream's second buffer 2 s after
        // its first, then plays at the pace.
        StallCase{"server_starting_the_stream", kBuffer2048Ns, {0}, 1990 * kMs, false},
        StallCase{"server_started_the_stream",
                  kBuffer2048Ns,
                  {0, 1990 * kMs, 2033 * kMs},
                  100 * kMs,
                  false},
        // No callback at all after the start.
        StallCase{"not_called_back_yet", kBuffer2048Ns, {}, 4900 * kMs, false},
        StallCase{"never_called_back", kBuffer2048Ns, {}, 5 * kSecond, true}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

struct AnswersCase {
    const char* name;
    std::vector<int64_t> answers;  // frames, oldest first
    int64_t band_frames;
    int64_t expected_frames;
};

class LatencyAnswers : public ::testing::TestWithParam<AnswersCase> {};

TEST_P(LatencyAnswers, GiveTheMiddleOfTheirSpread) {
    const AnswersCase& c = GetParam();
    EXPECT_EQ(latencyFromAnswers(c.answers, c.band_frames), c.expected_frames);
}

INSTANTIATE_TEST_SUITE_P(
    ServerAnswers, LatencyAnswers,
    ::testing::Values(
        AnswersCase{"one", {1344}, 2048, 1344},
        // Spread over a request of 480 frames around 1344.
        AnswersCase{"even_spread", {1104, 1584, 1344, 1200, 1488, 1150, 1530}, 2048, 1344},
        // Most moments fell early in the request: the median would say 1110.
        AnswersCase{"lopsided_spread", {1104, 1110, 1584, 1106, 1120, 1108}, 2048, 1344},
        // The sink settles from a second of latency: those answers are left out.
        AnswersCase{
            "sink_settling", {52000, 40000, 28000, 1104, 1584, 1344, 1200, 1488}, 2048, 1344},
        AnswersCase{
            "settled_high", {1104, 1584, 52000, 53000, 52500, 53500, 52200, 53100}, 2048, 52750}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

struct CycleCase {
    const char* name;
    CycleReport report;
    int64_t heard_frame;
    int ahead_frames;
};

class CycleReports : public ::testing::TestWithParam<CycleCase> {};

TEST_P(CycleReports, SayWhatIsHeard) {
    const CycleCase& c = GetParam();
    const platform::kit::HeardInCycle heard = heardInCycle(c.report);
    EXPECT_EQ(heard.frame, c.heard_frame);
    EXPECT_EQ(heard.ahead_frames, c.ahead_frames);
}

// Reports as a 1024-frame cycle makes them, after 40 cycles handed over.
INSTANTIATE_TEST_SUITE_P(GraphCycles, CycleReports,
                         ::testing::Values(
                             // Nothing held back: the cycle presents its own first sample at the
                             // report, and the timeline may run through the whole cycle.
                             CycleCase{"at_the_report", {40960, 0, 0, 0, 0, 1024}, 40960, 1024},
                             // The report is 5 ms old: heard 240 samples on.
                             CycleCase{"report_ago", {40960, 0, 0, 0, 240, 1024}, 41200, 784},
                             // Queued in the stream and in its resampler: heard that much earlier.
                             CycleCase{
                                 "held_by_the_stream", {40960, 1024, 48, 0, 0, 1024}, 39888, 2096},
                             // A device 10 ms behind the graph.
                             CycleCase{"device_delay", {40960, 0, 0, 480, 0, 1024}, 40480, 1504},
                             // The first cycles, still inside the device's delay: nothing heard.
                             CycleCase{"not_heard_yet", {1024, 0, 0, 2048, 0, 1024}, -1, 0},
                             CycleCase{"first_sample_due", {2048, 0, 0, 2048, 0, 1024}, -1, 0}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

struct QueueCase {
    const char* name;
    StreamQueue queue;
    TimeNs from_ns;  // from the service to the program's next
    TimeNs wait_ns;  // from the service to the stream's own thread's
};

class ServerQueues : public ::testing::TestWithParam<QueueCase> {};

TEST_P(ServerQueues, LetTheStreamWaitUntilTheyRunLow) {
    const QueueCase& c = GetParam();
    const platform::kit::StreamService service = streamService(kStartNs, c.queue);
    EXPECT_EQ(service.from_ns - kStartNs, c.from_ns);
    EXPECT_EQ(service.deadline_ns - kStartNs, c.wait_ns);
}

constexpr TimeNs kShortest = platform::kit::kShortestWaitNs;

// 8192 frames at 48 kHz are 170.67 ms; 1024 frames 21.33 ms.
INSTANTIATE_TEST_SUITE_P(
    Streams, ServerQueues,
    ::testing::Values(
        // Just filled: no request before half the buffer has been read;
        // left alone, the whole buffer less the 20 ms margin.
        QueueCase{"just_filled", {8192, 0, 8192, 4096, kRateHz}, 85'333'333, 150'666'666},
        QueueCase{"half_read", {16384, 12288, 8192, 4096, kRateHz}, 0, 65'333'333},
        // No timing reply yet: nothing counts as read.
        QueueCase{"read_not_known", {8192, -1, 8192, 4096, kRateHz}, 85'333'333, 150'666'666},
        // A short buffer keeps a quarter of it as the margin.
        QueueCase{"short_buffer", {1024, 0, 1024, 512, kRateHz}, 10'666'666, 16'000'000},
        // Small requests come soon; a request of the whole buffer comes
        // only once it is empty: the program's waits start no later than
        // the deadline.
        QueueCase{"small_requests", {8192, 0, 8192, 256, kRateHz}, 5'333'333, 150'666'666},
        QueueCase{"whole_buffer_requests", {1024, 0, 1024, 1024, kRateHz}, 16'000'000, 16'000'000},
        // Written past what the server holds (the buffer it granted is
        // smaller): the queue is never more than the buffer.
        QueueCase{"more_than_the_buffer", {8192, 0, 4096, 2048, kRateHz}, 42'666'666, 65'333'333},
        // Down to the margin, or read past what was written (an underrun):
        // looked at again soon, never at once.
        QueueCase{"at_the_margin", {8192, 7232, 8192, 4096, kRateHz}, 0, kShortest},
        QueueCase{"read_past_written", {8192, 9000, 8192, 4096, kRateHz}, 0, kShortest}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
