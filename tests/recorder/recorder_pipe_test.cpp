// The frames on their way into a video encoder's pipe (encoderFrameConsumer
// on the frame writer's thread), against what the run's thread does to the
// encoder meanwhile: the encoder stopped while the writer is inside a frame,
// and the good end, where the encoder must see the end of its input once
// the writer is closed, also with a child started after the writer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "recorder/recorder_testing.h"
#include "support/temp_folder.h"

namespace {

using namespace platform;

constexpr int kWidthPx = 320;
constexpr int kHeightPx = 240;
constexpr size_t kYuvFrameBytes = size_t{kWidthPx} * kHeightPx * 3 / 2;

// Holds the writer's thread at the door of the consumer until the test
// lets it in, so that the run's thread can act while a frame is under way.
struct Door {
    std::mutex mutex;
    std::condition_variable changed;  // with mutex
    bool reached = false;             // mutex: the writer waits at the door
    bool open = false;                // mutex: the test let it in

    void waitUntilReached() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return reached; });
    }
    void letIn() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

rec::FrameWriter::Consumer behind(const std::shared_ptr<Door>& door,
                                  rec::FrameWriter::Consumer consume) {
    return [door, consume](const std::vector<uint32_t>& scaled, bool changed) {
        {
            std::unique_lock lock(door->mutex);
            door->reached = true;
            door->changed.notify_all();
            door->changed.wait(lock, [&] { return door->open; });
        }
        return consume(scaled, changed);
    };
}

rec::EncoderFrames smallFrames() {
    rec::EncoderFrames frames;
    frames.width_px = kWidthPx;
    frames.height_px = kHeightPx;
    return frames;
}

// How many of the process's descriptors are the write or read end of the
// pipe `pipe_inode` ("self" or a child's number).
int endsOfPipe(const std::string& process, ino_t pipe_inode) {
    const std::string pipe_name = "pipe:[" + std::to_string(pipe_inode) + "]";
    int ends = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + process + "/fd", ec)) {
        std::error_code link_ec;
        if (std::filesystem::read_symlink(entry.path(), link_ec).string() == pipe_name) ++ends;
    }
    return ends;
}

ino_t inodeOf(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

TEST(EncoderPipe, StoppedWhileAFrameIsUnderWayItsBytesReachNoFileThatGetsTheNumber) {
    ::signal(SIGPIPE, SIG_IGN);
    support::TempFolder dir;
    rec::ChildProcess encoder;
    std::string error;
    // An encoder that takes nothing, as one that has stalled.
    ASSERT_TRUE(rec::spawnChild({"sleep", "60"}, true, encoder, error)) << error;
    const int pipe_fd = encoder.stdin_fd;
    auto failed = std::make_shared<std::atomic<bool>>(false);
    auto why = std::make_shared<std::string>();
    rec::FrameWriter::Consumer consume =
        rec::encoderFrameConsumer(pipe_fd, smallFrames(), failed, why);
    ASSERT_TRUE(consume);
    auto door = std::make_shared<Door>();
    rec::FrameWriter writer(behind(door, consume), 8, kWidthPx, kHeightPx);
    consume = nullptr;
    auto grey = std::make_shared<const std::vector<uint32_t>>(4, 0x808080u);
    writer.push({grey, 2, 2}, 2);
    door->waitUntilReached();

    // A run cut short: the encoder is stopped first, its pipe closed.
    rec::endChildren({&encoder}, 2000);
    ASSERT_EQ(fcntl(pipe_fd, F_GETFD), -1) << "the encoder's pipe is still open";
    // Anything that opens a file now may get the pipe's old number.
    const std::string gap_file = (dir / "opened-meanwhile").string();
    const int file_fd = open(gap_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file_fd, 0);
    ASSERT_EQ(dup2(file_fd, pipe_fd), pipe_fd);
    close(file_fd);

    door->letIn();
    EXPECT_FALSE(writer.close()) << "the frames went somewhere";
    EXPECT_TRUE(failed->load());
    close(pipe_fd);
    EXPECT_EQ(std::filesystem::file_size(gap_file), 0u);
}

TEST(EncoderPipe, TheEncoderSeesTheEndOfEveryFrameOnceTheWriterIsClosed) {
    support::TempFolder dir;
    rec::ChildProcess encoder;
    std::string error;
    ASSERT_TRUE(rec::spawnChild({"wc", "-c"}, true, encoder, error)) << error;
    const ino_t pipe_inode = inodeOf(encoder.stdin_fd);
    ASSERT_NE(pipe_inode, 0u);
    auto failed = std::make_shared<std::atomic<bool>>(false);
    auto why = std::make_shared<std::string>();
    auto writer = std::make_unique<rec::FrameWriter>(
        rec::encoderFrameConsumer(encoder.stdin_fd, smallFrames(), failed, why), 8, kWidthPx,
        kHeightPx);
    auto grey = std::make_shared<const std::vector<uint32_t>>(4, 0x808080u);
    auto white = std::make_shared<const std::vector<uint32_t>>(4, 0xFFFFFFu);
    writer->push({grey, 2, 2}, 2);
    // A child started while the writer runs (as the sound's encoder is)
    // holds no end of the video's pipe: it would keep the encoder waiting
    // for more input for ever.
    rec::ChildProcess later;
    ASSERT_TRUE(rec::spawnChild({"sleep", "60"}, true, later, error)) << error;
    ASSERT_EQ(endsOfPipe(std::to_string(later.pid), pipe_inode), 0);
    rec::endChildren({&later}, 2000);
    writer->push({white, 2, 2}, 1);
    ASSERT_TRUE(writer->close()) << *why;
    // Closed, the writer holds no end of the pipe either: the encoder's
    // own is the one left.
    ASSERT_EQ(endsOfPipe("self", pipe_inode), 1);
    EXPECT_EQ(rec::finishChild(encoder), 0);
    EXPECT_EQ(encoder.said(), std::to_string(3 * kYuvFrameBytes) + "\n");
    EXPECT_FALSE(failed->load());
}

}  // namespace
