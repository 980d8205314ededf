// Shared pieces of the kit and music tests: a fresh kit on the virtual clock,
// test songs made with the XM writer, a temporary working directory, and a
// forked child whose standard input, output and exit status a test can see.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "kit/kit_host.h"
#include "kit/kit_testing.h"
#include "kit/sound_kit.h"
#include "vga/vga_model.h"
#include "xm_writer.h"

namespace kit_test {

inline std::filesystem::path corpusDir() {
    return std::filesystem::path(DEMO_SOURCE_DIR) / ".." / "shared" / "corpus";
}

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

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline void writeSong(const std::filesystem::path& path, const TestSong& song) {
    const std::vector<uint8_t> bytes = xmw::writeXm(buildTestSong(song));
    writeFile(path, std::string(bytes.begin(), bytes.end()));
}

// A fresh directory, the current directory while it lives.
class WorkDir {
  public:
    WorkDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kit-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~WorkDir() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
        std::filesystem::remove_all(path_, ec);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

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

struct ChildResult {
    int exit_status = -1;  // -1: did not exit normally
    std::string out;       // standard output
    std::string err;       // standard error
};

inline std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    return text;
}

// Runs `body` in a forked child with `input` as its standard input (a pipe);
// the child exits with 0 when `body` returns.
inline ChildResult runChild(const std::function<void()>& body, const std::string& input = {}) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) std::abort();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        body();
        std::fflush(nullptr);
        _exit(0);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (!input.empty() && write(in_pipe[1], input.data(), input.size()) < 0) std::abort();
    close(in_pipe[1]);
    ChildResult result;
    // Small outputs only: read one pipe after the other.
    result.out = drain(out_pipe[0]);
    result.err = drain(err_pipe[0]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    return result;
}

}  // namespace kit_test
