// A folder of PNG frames, encoded on worker threads and written in order.
//
// add() copies a frame into a free slot (slots are made once and reused)
// and marks it ready; a frame the same as the one before (most of a show
// whose pictures stand still) is only marked so, and its file gets the
// bytes of the one before. A worker takes the ready slot of the lowest frame
// number, encodes it with its own PngEncoder (whose buffers are reused too)
// without holding the lock, then waits for its frame's turn to be written:
// frames reach the disk strictly in order.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "recorder/recorder_testing.h"

namespace platform::rec {
namespace {

constexpr int kMostWorkers = 4;

}  // namespace

PngFolderWriter::PngFolderWriter(std::string folder, int width_px, int height_px, uint32_t aspect_x,
                                 uint32_t aspect_y, int workers)
    : folder_(std::move(folder)),
      width_px_(width_px),
      height_px_(height_px),
      aspect_x_(aspect_x),
      aspect_y_(aspect_y) {
    workers = std::max(1, workers);
    // Two frames a worker: one encoding, one waiting for it.
    slots_.resize(static_cast<size_t>(workers) * 2);
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

PngFolderWriter::~PngFolderWriter() {
    std::string why;
    finish(why);
}

int PngFolderWriter::defaultWorkers() {
    // One a processor, up to four: past that the run and the scaling, one
    // thread each, keep pace no longer, and each worker holds two frames.
    const unsigned processors = std::thread::hardware_concurrency();
    return std::clamp(static_cast<int>(processors), 1, kMostWorkers);
}

bool PngFolderWriter::add(const std::vector<uint32_t>& pixels_xrgb, bool same) {
    std::unique_lock lock(mutex_);
    Slot* slot = nullptr;
    changed_.wait(lock, [&] {
        if (failed_) return true;
        for (Slot& s : slots_) {
            if (s.state == SlotState::Free) {
                slot = &s;
                return true;
            }
        }
        return false;
    });
    if (failed_) return false;
    slot->state = SlotState::Encoding;  // held by this thread while it copies
    slot->index = next_index_;
    slot->same = same && next_index_ > 0;
    ++next_index_;
    if (!slot->same) {
        lock.unlock();
        slot->pixels_xrgb.assign(pixels_xrgb.begin(), pixels_xrgb.end());
        lock.lock();
    }
    slot->state = SlotState::Ready;
    changed_.notify_all();
    return true;
}

void PngFolderWriter::work() {
    PngEncoder encoder;
    std::unique_lock lock(mutex_);
    for (;;) {
        Slot* slot = nullptr;
        changed_.wait(lock, [&] {
            slot = nullptr;
            for (Slot& s : slots_) {
                if (s.state == SlotState::Ready && (slot == nullptr || s.index < slot->index))
                    slot = &s;
            }
            return slot != nullptr || stopping_;
        });
        if (slot == nullptr) return;  // stopping, and nothing is left
        slot->state = SlotState::Encoding;
        const int64_t index = slot->index;
        const bool same = slot->same;
        const bool skip = failed_;
        lock.unlock();
        const std::vector<uint8_t>* png = nullptr;
        if (!skip && !same)
            png = &encoder.encode(slot->pixels_xrgb.data(), width_px_, height_px_, aspect_x_,
                                  aspect_y_);
        lock.lock();
        changed_.wait(lock, [&] { return next_write_ == index; });
        // A frame the same as the one before gets its bytes, written before
        // this one and kept (under the lock, which the turns pass on).
        if (same) png = &last_png_;
        if (png != nullptr && !failed_) {
            char name[32];
            std::snprintf(name, sizeof name, "frame_%06lld.png", static_cast<long long>(index));
            lock.unlock();
            errno = 0;
            std::FILE* file = std::fopen((std::filesystem::path(folder_) / name).c_str(), "wb");
            bool ok =
                file != nullptr && std::fwrite(png->data(), 1, png->size(), file) == png->size();
            if (file != nullptr && std::fclose(file) != 0) ok = false;
            const int error = errno;
            lock.lock();
            if (png != &last_png_) last_png_.assign(png->begin(), png->end());
            if (!ok && !failed_) {
                failed_ = true;
                why_ =
                    std::string(name) + ": " + (error != 0 ? std::strerror(error) : "write failed");
            }
        }
        ++next_write_;
        slot->state = SlotState::Free;
        changed_.notify_all();
    }
}

bool PngFolderWriter::finish(std::string& why) {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    std::lock_guard lock(mutex_);
    why = why_;
    return !failed_;
}

}  // namespace platform::rec
