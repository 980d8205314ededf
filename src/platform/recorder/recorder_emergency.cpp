// The partial files of a recording, for the emergency undoing: kept as
// plain byte arrays so that a signal handler can remove them with system
// calls alone (unlink; a folder's files through emptyFolderNow, then rmdir).
#include "recorder_emergency.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "core/life.h"
#include "recorder/recorder_testing.h"

namespace platform::rec {
namespace {

struct Removal {
    char path[PATH_MAX] = {};
    bool is_folder = false;
    bool keep_folder = false;
};

constexpr int kRemovalSlots = 8;
// Written by the run's thread before `removal_count` counts them, read by
// the emergency undoing.
Removal removals[kRemovalSlots];
std::atomic<int> removal_count{0};

void removeAll() {
    const int count = removal_count.load();
    for (int i = 0; i < count && i < kRemovalSlots; ++i) {
        const Removal& r = removals[i];
        if (!r.is_folder) {
            unlink(r.path);
            continue;
        }
        emptyFolderNow(r.path);
        if (!r.keep_folder) rmdir(r.path);
    }
}

}  // namespace

void removeInEmergency(const std::string& path, bool is_folder, bool keep_folder) {
    const int slot = removal_count.load();
    if (slot >= kRemovalSlots || path.size() >= PATH_MAX) return;
    Removal& r = removals[slot];
    std::memcpy(r.path, path.c_str(), path.size() + 1);
    r.is_folder = is_folder;
    r.keep_folder = keep_folder;
    removal_count.store(slot + 1);
    atMachineEmergency(removeAll);
}

void forgetEmergencyRemovals() {
    removal_count.store(0);
}

}  // namespace platform::rec
