// The frame writer's side of a video encoder's pipe: each new picture is
// converted once into the encoder's format (yuv420p, or the RGB pixels as
// they are for the lossless master) in pages of its own, and those pages go
// into the pipe as often as the picture stays (spliceAll).
//
// The consumer writes through a descriptor of its own for the pipe, a
// duplicate of the encoder's, and never through the encoder's number: the
// run's thread closes that one when it stops the encoder, which may be
// while a frame is under way here, and the number may then go to the next
// file anyone opens. The duplicate keeps the writer on the pipe (whose
// reader is gone by then, so the frame fails at once) until the consumer
// itself goes, when FrameWriter::close drops it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "recorder/recorder_testing.h"

namespace platform::rec {
namespace {

// The consumer's own write end of the encoder's pipe, closed with the last
// copy of the consumer.
class PipeEnd {
  public:
    explicit PipeEnd(int fd) : fd_(fd) {}
    ~PipeEnd() { close(fd_); }
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;
    int fd() const { return fd_; }

  private:
    const int fd_;
};

}  // namespace

FrameWriter::Consumer encoderFrameConsumer(int fd, const EncoderFrames& frames,
                                           std::shared_ptr<std::atomic<bool>> failed,
                                           std::shared_ptr<std::string> why) {
    // Closed on exec: a child started later (the sound's encoder, the mux)
    // that held a write end would keep the encoder from ever seeing the end
    // of its input.
    const int own_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own_fd < 0) return nullptr;
    auto pipe_end = std::make_shared<const PipeEnd>(own_fd);
    const size_t frame_bytes =
        static_cast<size_t>(frames.width_px) * static_cast<size_t>(frames.height_px) *
        (frames.as_rgb ? sizeof(uint32_t) : size_t{3}) / (frames.as_rgb ? 1 : 2);
    // The frame last made for the encoder: only the writer's thread holds
    // it. A picture that changes gets new pages, since the pipe may still
    // be reading the old ones.
    auto current = std::make_shared<std::unique_ptr<FramePages>>();
    return [pipe_end, frames, failed, why, current, frame_bytes](
               const std::vector<uint32_t>& scaled, bool changed) {
        if (changed || !*current) {
            std::unique_ptr<FramePages> next = FramePages::make(frame_bytes);
            if (!next) {
                *why = std::string("no memory for a frame of the video: ") + std::strerror(errno);
                *failed = true;
                return false;
            }
            if (frames.as_rgb) {
                std::memcpy(next->data(), scaled.data(), frame_bytes);
            } else {
                xrgbToYuv420(scaled.data(), frames.width_px, frames.height_px, next->data());
            }
            *current = std::move(next);
        }
        const bool ok = spliceAll(pipe_end->fd(), **current, frames.stall_ms, frames.give_up);
        if (!ok) {
            const int stall_ms = frames.stall_ms;
            if (errno == ETIMEDOUT)
                *why = "ffmpeg is not taking frames (none for " +
                       (stall_ms % 1000 == 0 ? std::to_string(stall_ms / 1000) + " s"
                                             : std::to_string(stall_ms) + " ms") +
                       "), so it was stopped";
            *failed = true;
        }
        return ok;
    };
}

}  // namespace platform::rec
