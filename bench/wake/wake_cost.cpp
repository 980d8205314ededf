// What a thread's wake-up costs on this machine, in the thread's own CPU time,
// at the display's frame rate: the floor under any program that wakes once a
// frame, whatever it does when awake. Three ways of waking, each measured
// over the same number of wakes:
//
//   frame sleep       an absolute clock_nanosleep to the next frame, nothing
//                     else (the program's retrace wait, stripped bare)
//   woken by a peer   poll() on an eventfd that a second thread, on another
//                     core, writes once a frame (how a sound server's request
//                     wakes a player's thread)
//   frame sleep + copies
//                     the frame sleep and then two 64000-byte copies, as the
//                     demo's frame makes them; the copies' own time is given
//                     cold (just after the wake) and hot (repeated at once)
//
// CPU time is CLOCK_THREAD_CPUTIME_ID: the on-CPU time that the realtime_cpu.sh
// benchmark reads from /proc for each thread. Run it pinned to two idle cores:
//   taskset -c 11,12 build/release/bench/wake/wake_cost [WAKES]
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kFramePeriodNs = 16'683'333;  // 59.94 Hz
constexpr size_t kFrameBytes = 64000;

int64_t nowNs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void sleepUntilNs(int64_t at_ns) {
    const timespec at{static_cast<time_t>(at_ns / 1'000'000'000),
                      static_cast<long>(at_ns % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
    }
}

// The cores this process may run on.
std::vector<int> allowedCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cores;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cores;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cores.push_back(c);
    return cores;
}

void pinTo(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

void report(const char* what, int64_t cpu_ns, int wakes) {
    const double us = static_cast<double>(cpu_ns) / 1000.0 / wakes;
    std::printf("%-22s %7.1f us of CPU a wake = %.3f %% of a core at 59.94 wakes/s\n", what, us,
                us * 59.94 / 1e4);
}

void frameSleep(int wakes) {
    int64_t next_ns = nowNs(CLOCK_MONOTONIC);
    const int64_t cpu0_ns = nowNs(CLOCK_THREAD_CPUTIME_ID);
    for (int i = 0; i < wakes; ++i) sleepUntilNs(next_ns += kFramePeriodNs);
    report("frame sleep", nowNs(CLOCK_THREAD_CPUTIME_ID) - cpu0_ns, wakes);
}

void wokenByPeer(int wakes, int peer_core) {
    const int fd = eventfd(0, EFD_CLOEXEC);
    if (fd < 0) {
        std::perror("eventfd");
        return;
    }
    std::thread peer([&] {
        if (peer_core >= 0) pinTo(peer_core);
        int64_t next_ns = nowNs(CLOCK_MONOTONIC);
        for (int i = 0; i <= wakes; ++i) {
            sleepUntilNs(next_ns += kFramePeriodNs);
            const uint64_t one = 1;
            if (write(fd, &one, sizeof one) != sizeof one) break;
        }
    });
    uint64_t count = 0;
    auto wait = [&] {
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, -1) < 0) {
        }
        if (read(fd, &count, sizeof count) != sizeof count) std::perror("read");
    };
    wait();  // the first write starts the count
    const int64_t cpu0_ns = nowNs(CLOCK_THREAD_CPUTIME_ID);
    for (int i = 0; i < wakes; ++i) wait();
    report("woken by a peer", nowNs(CLOCK_THREAD_CPUTIME_ID) - cpu0_ns, wakes);
    peer.join();
    close(fd);
}

void frameSleepAndCopies(int wakes) {
    std::vector<uint8_t> picture(kFrameBytes, 1), frame(kFrameBytes), screen(kFrameBytes);
    int64_t next_ns = nowNs(CLOCK_MONOTONIC);
    int64_t cold_ns = 0, hot_ns = 0;
    const int64_t cpu0_ns = nowNs(CLOCK_THREAD_CPUTIME_ID);
    for (int i = 0; i < wakes; ++i) {
        sleepUntilNs(next_ns += kFramePeriodNs);
        const int64_t t0_ns = nowNs(CLOCK_THREAD_CPUTIME_ID);
        std::memcpy(frame.data(), picture.data(), kFrameBytes);
        std::memcpy(screen.data(), frame.data(), kFrameBytes);
        const int64_t t1_ns = nowNs(CLOCK_THREAD_CPUTIME_ID);
        std::memcpy(frame.data(), picture.data(), kFrameBytes);
        std::memcpy(screen.data(), frame.data(), kFrameBytes);
        const int64_t t2_ns = nowNs(CLOCK_THREAD_CPUTIME_ID);
        cold_ns += t1_ns - t0_ns;
        hot_ns += t2_ns - t1_ns;
        picture[static_cast<size_t>(i) % kFrameBytes] ^= screen[0];
    }
    report("frame sleep + copies", nowNs(CLOCK_THREAD_CPUTIME_ID) - cpu0_ns - hot_ns, wakes);
    std::printf("%-22s %7.1f us cold after the wake, %.1f us hot\n", "  the two copies",
                static_cast<double>(cold_ns) / 1000.0 / wakes,
                static_cast<double>(hot_ns) / 1000.0 / wakes);
}

}  // namespace

int main(int argc, char** argv) {
    const int wakes = argc > 1 ? std::atoi(argv[1]) : 600;
    if (wakes <= 0) {
        std::fprintf(stderr, "usage: wake_cost [WAKES]\n");
        return 2;
    }
    const std::vector<int> cores = allowedCores();
    if (!cores.empty()) pinTo(cores[0]);
    const int peer_core = cores.size() > 1 ? cores[1] : -1;
    std::printf("%d wakes each, the measured thread on core %d, the peer on core %d\n", wakes,
                cores.empty() ? -1 : cores[0], peer_core);
    frameSleep(wakes);
    wokenByPeer(wakes, peer_core);
    frameSleepAndCopies(wakes);
    return 0;
}
