// The recording's progress line on standard error (see recorder_parts.h).
//
// The line is redrawn at most four times a second of wall time, with a
// carriage return and an erase to the end of the line, so it stays one line
// however long the run; clear() wipes it, so that what follows starts on a
// clean line.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "core/life.h"
#include "kit/kit_host.h"
#include "recorder/recorder_testing.h"

namespace platform::rec {
namespace {

constexpr int64_t kRedrawEveryNs = kNsPerSecond / 4;

int64_t wallNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

std::string minutesAndSeconds(TimeNs ns) {
    const long long seconds = ns / kNsPerSecond;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

}  // namespace

ProgressLine::ProgressLine() : on_(isatty(STDERR_FILENO) == 1), started_wall_ns_(wallNs()) {}

std::string ProgressLine::text(uint32_t position, TimeNs done_ns, TimeNs total_ns,
                               double times_real_time) {
    std::string line =
        "recording: song position " + std::to_string(position) + ", " + minutesAndSeconds(done_ns);
    if (total_ns > 0) line += " of " + minutesAndSeconds(total_ns);
    char rate[32];
    std::snprintf(rate, sizeof rate, ", %.1fx real time", times_real_time);
    return line + rate;
}

void ProgressLine::update(TimeNs clock_ns) {
    if (!on_) return;
    const int64_t now = wallNs();
    if (now < next_wall_ns_) return;
    next_wall_ns_ = now + kRedrawEveryNs;
    const KitSongProgress song = kitHostSongProgress();
    TimeNs total_ns = machineTimeLimitNs();
    if (song.playing && song.length_ns > 0) {
        const TimeNs song_end_ns = song.started_ns + song.length_ns;
        total_ns = total_ns > 0 ? std::min(total_ns, song_end_ns) : song_end_ns;
    }
    const double wall_s = static_cast<double>(std::max<int64_t>(now - started_wall_ns_, 1)) / 1e9;
    const double rate = static_cast<double>(clock_ns) / 1e9 / wall_s;
    std::fprintf(stderr, "\r%s\x1b[K", text(song.position, clock_ns, total_ns, rate).c_str());
    std::fflush(stderr);
    shown_ = true;
}

void ProgressLine::clear() {
    if (!shown_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace platform::rec
