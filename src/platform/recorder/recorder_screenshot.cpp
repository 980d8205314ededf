// Screenshots: the monitor picture scaled as the default capture is, saved
// under a numbered name that is created only if it is free, so that two
// screenshots (or two programs) never write to one file and nothing the
// user has is replaced.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "recorder/recorder.h"
#include "recorder/recorder_testing.h"
#include "vga/monitor_scale.h"

namespace platform {
namespace {

// The picture is scaled and encoded in memory before the search for a name starts, so a file is
// created only once its bytes are ready. Only a taken name moves the search on to the next number;
// other failures end it with a message.
constexpr int kLastNumber = 9999;

// A write may take only part of the bytes, so this goes on from `done` until none are left; an
// empty vector succeeds without a write.
bool writeWhole(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// `saved` is set only on success and `error` only on failure.
bool saveScreenshot(const std::vector<uint32_t>& pixels_xrgb, int width_px, int height_px,
                    const std::string& folder, std::string& saved, std::string& error) {
    const int width = rec::kOutputWidthPx;
    const int height = rec::kOutputHeightPx;
    std::vector<uint32_t> scaled(static_cast<size_t>(width) * height);
    MonitorScaler scaler;
    scaler.scale(pixels_xrgb.data(), width_px, height_px, scaled.data(), width, height);
    const std::vector<uint8_t> png = rec::encodePng(scaled.data(), width, height);
    for (int number = 1; number <= kLastNumber; ++number) {
        char name[32];
        // Number 7 gives undertow-0007.png.
        std::snprintf(name, sizeof name, "undertow-%04d.png", number);
        const std::string path = (std::filesystem::path(folder) / name).string();
        // O_EXCL makes the test for a free name and its creation one step, with no gap for another
        // program.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            error = "cannot save a screenshot as " + path + ": " + std::strerror(errno);
            return false;
        }
        const bool written = writeWhole(fd, png);
        // Kept now because close may overwrite errno.
        const int write_errno = errno;
        // Close can report a write error that came late.
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            ::unlink(path.c_str());
            error = "cannot save a screenshot as " + path + ": " +
                    std::strerror(written ? errno : write_errno);
            return false;
        }
        saved = path;
        return true;
    }
    error = "cannot save a screenshot in " + folder + ": undertow-0001.png to undertow-" +
            std::to_string(kLastNumber) + ".png are all taken";
    return false;
}

}  // namespace platform
