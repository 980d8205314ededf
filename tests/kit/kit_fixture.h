// Shared pieces of the kit and music tests: a fresh kit on the virtual clock,
// test songs made with the XM writer, and standard input from a pipe. The
// temporary folder, the child runner and the corpus come from the tests'
// support library.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/clock.h"
#include "kit/kit_host.h"
#include "kit/kit_testing.h"
#include "kit/sound_kit.h"
#include "support/files.h"
#include "vga/vga_model.h"
#include "xm_writer.h"

namespace kit_test {

// A song of `pattern_rows.size()` patterns played in `orders`, one channel, a
// square-wave note at the start of every row (a different note each row).
struct TestSong {
    std::vector<int> pattern_rows = {16};
    std::vector<uint8_t> orders = {0};
    int restart = 0;
    int speed = 3;
    int bpm = 125;
};

inline xmw::Module buildTestSong(const TestSong& song) {
    xmw::Module m;
    m.name = "kit test song";
    m.channels = 1;
    m.speed = song.speed;
    m.bpm = song.bpm;
    m.restart = song.restart;
    m.orders = song.orders;
    m.instruments.push_back(xmw::synthInstrument("square", xmw::Wave::Square));
    for (int rows : song.pattern_rows) {
        xmw::Pattern& p = m.addPattern(rows);
        for (int r = 0; r < rows; ++r) p.at(r, 0) = xmw::Cell{xmw::note(r % 12, 4), 1};
    }
    return m;
}

inline void writeSong(const std::filesystem::path& path, const TestSong& song) {
    const std::vector<uint8_t> bytes = xmw::writeXm(buildTestSong(song));
    support::writeFile(path, bytes);
}

// The kit on a fresh virtual clock with a set-up that accepts `settings`.
inline platform::KitSettings offlineSettings(int rate_hz = 48000) {
    platform::KitSettings s;
    s.device = platform::KitDevice::NoSound;
    s.rate_hz = rate_hz;
    return s;
}

inline void freshMachine() {
    platform::kitHostReset();
    platform::useVirtualClock();
    platform::vga::resetAdapter();
}

// Advance the virtual clock to `at_ns`, running what is due on the way.
inline void runUntil(platform::TimeNs at_ns) {
    platform::machineClock().sleep_until_ns(at_ns);
}

// Standard input from a pipe holding `bytes`, for the life of the object.
class PipedStdin {
  public:
    explicit PipedStdin(const std::string& bytes, bool close_writer = true) {
        saved_ = dup(STDIN_FILENO);
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        if (!bytes.empty() && write(fds[1], bytes.data(), bytes.size()) < 0) std::abort();
        writer_ = fds[1];
        if (close_writer) closeWriter();
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
    }
    ~PipedStdin() {
        closeWriter();
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }
    PipedStdin(const PipedStdin&) = delete;
    PipedStdin& operator=(const PipedStdin&) = delete;
    void closeWriter() {
        if (writer_ >= 0) close(writer_);
        writer_ = -1;
    }

  private:
    int saved_ = -1;
    int writer_ = -1;
};

}  // namespace kit_test
