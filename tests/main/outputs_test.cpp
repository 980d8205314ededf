// The program's outputs are what they say, on the built program in a child
// process: closed standard descriptors never become a file the run writes;
// a failed write of the help, the version or the report gives status 1 with
// the reason; --trace never replaces the song or a picture, whatever name
// reaches them; a trace that can no longer be written (the file size limit,
// a reader that went away) is said at once, ends the run with status 1 and
// leaves no partial trace file; and an ending signal while the trace waits
// for a FIFO's reader ends the run as one during the show does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"
#include "support/files.h"
#include "ways_out_fixture.h"
#include "xm_writer.h"

namespace {

namespace fs = std::filesystem;

class Outputs : public ways_out::WaysOut {
  protected:
    void SetUp() override {
        WaysOut::SetUp();
        fs::create_directory(folder_ / "img");
        support::writeFile(folder_ / "img" / "soppa0.gif", "GIF89a, or so it says");
    }

    // The demo with its arguments, through the shell for `shell_prefix` (a
    // redirection or a limit) before it.
    support::ChildResult runThroughShell(const std::string& shell_prefix,
                                         const std::string& redirections,
                                         const std::vector<std::string>& args) {
        std::vector<std::string> argv = {
            "/bin/sh", "-c", shell_prefix + " exec \"$0\" \"$@\" " + redirections, DEMO_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return support::runProgram(argv, {.folder = folder_, .without_display = true});
    }
};

// Closed descriptors 0 to 2 are opened on /dev/null at the start: the trace
// is never opened as one of them, so nothing the program prints lands in it.
struct ClosedCase {
    const char* name;
    const char* redirections;
};
void PrintTo(const ClosedCase& c, std::ostream* os) {
    *os << c.name;
}

const ClosedCase kClosedCases[] = {
    {"StandardInput", "<&-"},
    {"StandardOutput", ">&-"},
    {"StandardError", "2>&-"},
    {"StandardOutputAndError", ">&- 2>&-"},
};

class ClosedDescriptors : public Outputs, public ::testing::WithParamInterface<ClosedCase> {};

TEST_P(ClosedDescriptors, NeverBecomeTheTrace) {
    const support::ChildResult result =
        runThroughShell("", GetParam().redirections,
                        {"--offline", "--setup", "accept", "--limit", "2", "--trace", "t.tsv"});
    EXPECT_CHILD_STATUS(result, 0);
    const std::string trace = support::readFile(folder_ / "t.tsv");
    EXPECT_EQ(trace.rfind("frame\ttime_ms\t", 0), 0u) << trace.substr(0, 80);
    EXPECT_EQ(trace.find("Please wait"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ClosedDescriptors, ::testing::ValuesIn(kClosedCases),
                         [](const ::testing::TestParamInfo<ClosedCase>& param_info) {
                             return param_info.param.name;
                         });

// What a full disk does to the texts on standard output.
struct TextCase {
    const char* name;
    const char* option;
    const char* what;
};
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

const TextCase kTextCases[] = {
    {"Help", "--help", "the help text"},
    {"Version", "--version", "the version"},
    {"Check", "--check", "the report"},
};

class TextsOnAFullDisk : public Outputs, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextsOnAFullDisk, FailWithTheReason) {
    const TextCase& c = GetParam();
    const support::ChildResult result = runThroughShell("", ">/dev/full", {c.option});
    EXPECT_CHILD_STATUS(result, 1);
    EXPECT_NE(
        result.err.find(std::string("demo: cannot write ") + c.what + ": No space left on device"),
        std::string::npos)
        << result.err;
}

INSTANTIATE_TEST_SUITE_P(Texts, TextsOnAFullDisk, ::testing::ValuesIn(kTextCases),
                         [](const ::testing::TestParamInfo<TextCase>& param_info) {
                             return param_info.param.name;
                         });

// --trace onto the content is refused before anything is written, by the
// file's identity rather than its name.
struct RefusedCase {
    const char* name;
    const char* trace;    // the name given to --trace
    const char* link_to;  // made first as a hard link to this, or null
    bool symbolic;        // the link is a symbolic one
    const char* protected_file;
};
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

const RefusedCase kRefusedCases[] = {
    {"TheSong", "DEMO.XM", nullptr, false, "DEMO.XM"},
    {"APicture", "img/soppa0.gif", nullptr, false, "img/soppa0.gif"},
    {"APictureByAnotherPath", "./img/../img/soppa0.gif", nullptr, false, "img/soppa0.gif"},
    {"TheSongByAHardLink", "song-link.tsv", "DEMO.XM", false, "DEMO.XM"},
    {"APictureByASymbolicLink", "picture-link.tsv", "img/soppa0.gif", true, "img/soppa0.gif"},
};

class TraceOntoTheContent : public Outputs, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(TraceOntoTheContent, IsRefusedAndLeavesItAlone) {
    const RefusedCase& c = GetParam();
    if (c.link_to != nullptr) {
        std::error_code ec;
        if (c.symbolic) {
            fs::create_symlink(c.link_to, folder_ / c.trace, ec);
        } else {
            fs::create_hard_link(folder_ / c.link_to, folder_ / c.trace, ec);
        }
        ASSERT_FALSE(ec) << ec.message();
    }
    const std::string before = support::readFile(folder_ / c.protected_file);
    const support::ChildResult result =
        support::runProgram({DEMO_BINARY, "--offline", "--setup", "accept", "--trace", c.trace},
                            {.folder = folder_, .without_display = true});
    EXPECT_CHILD_STATUS(result, 1);
    EXPECT_NE(result.err.find("would overwrite the demo's own"), std::string::npos) << result.err;
    EXPECT_EQ(support::readFile(folder_ / c.protected_file), before);
}

INSTANTIATE_TEST_SUITE_P(Paths, TraceOntoTheContent, ::testing::ValuesIn(kRefusedCases),
                         [](const ::testing::TestParamInfo<RefusedCase>& param_info) {
                             return param_info.param.name;
                         });

// Past the file size limit the write fails (the signal that would end the
// process is ignored): the reason, status 1, and no partial trace.
TEST_F(Outputs, ATraceThatHitsTheFileSizeLimitIsReportedAndRemoved) {
    // 64 blocks of 512 bytes: some hundreds of frames' lines.
    const support::ChildResult result = runThroughShell(
        "ulimit -f 64;", "", {"--offline", "--setup", "accept", "--trace", "t.tsv"});
    EXPECT_CHILD_STATUS(result, 1);
    EXPECT_NE(result.err.find("demo: cannot write the trace file"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(folder_ / "t.tsv"));
}

// Whether `pid` is blocked opening a FIFO that has no other end yet.
bool waitingForAFifosPartner(pid_t pid) {
    return support::readFile("/proc/" + std::to_string(pid) + "/wchan") == "wait_for_partner";
}

// A FIFO with no reader holds the trace's open; Ctrl+C there ends the run
// as it does during the show.
TEST_F(Outputs, AnInterruptWhileTheTraceWaitsForAReaderGivesTheSignalsStatus) {
    ASSERT_EQ(mkfifo((folder_ / "t.fifo").c_str(), 0600), 0);
    support::RunningChild demo(folder_, {DEMO_BINARY, "--offline", "--trace", "t.fifo"});
    // Waits for the open to block, which the kernel shows; bounded.
    for (int look = 0; look < 1000 && !waitingForAFifosPartner(demo.pid()); ++look)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(waitingForAFifosPartner(demo.pid()));
    kill(demo.pid(), SIGINT);
    const support::ChildResult result = demo.finish();
    EXPECT_CHILD_STATUS(result, 128 + SIGINT);
    EXPECT_EQ(result.err, "");
}

// A real-time run whose trace reader goes away says so at once and ends
// with status 1 instead of playing the whole show.
TEST_F(Outputs, ARealTimeRunThatCanNoLongerWriteItsTraceEndsAtOnce) {
    ASSERT_EQ(mkfifo((folder_ / "t.fifo").c_str(), 0600), 0);
    // The reader is there before the demo opens the FIFO.
    const int reader = open((folder_ / "t.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    support::RunningChild::Start start;
    start.folder = folder_;
    start.without_display = true;
    support::RunningChild demo({"env", "SDL_AUDIODRIVER=dummy", DEMO_BINARY, "--headless",
                                "--setup", "accept", "--trace", "t.fifo"},
                               start);
    // The header and a first frame's line, then the reader goes.
    std::string read_so_far;
    pollfd wait_for_lines{reader, POLLIN, 0};
    while (std::count(read_so_far.begin(), read_so_far.end(), '\n') < 2 &&
           poll(&wait_for_lines, 1, 10000) > 0) {
        char buffer[256];
        const ssize_t got = read(reader, buffer, sizeof buffer);
        if (got <= 0) break;
        read_so_far.append(buffer, static_cast<size_t>(got));
    }
    close(reader);
    ASSERT_GE(std::count(read_so_far.begin(), read_so_far.end(), '\n'), 2) << read_so_far;
    const support::ChildResult result = demo.finish();
    EXPECT_CHILD_STATUS(result, 1);
    EXPECT_NE(result.err.find("demo: cannot write the trace file"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("Broken pipe"), std::string::npos) << result.err;
}

}  // namespace
