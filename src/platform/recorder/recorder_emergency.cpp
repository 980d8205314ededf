// The partial files of a recording, for the emergency undoing: kept as
// plain byte arrays so that a signal handler can remove them with system
// calls alone (unlink, and a folder read with getdents64, its files removed
// with unlinkat, then rmdir).
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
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

// A folder's own files (one level, as a recording makes them).
void emptyFolder(const char* path) {
    const int folder = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    alignas(8) char entries[4096];
    for (;;) {
        const long got = syscall(SYS_getdents64, folder, entries, sizeof entries);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            // struct linux_dirent64: inode, offset, record length, type, name.
            unsigned short length = 0;
            std::memcpy(&length, entries + at + 16, sizeof length);
            const char* name = entries + at + 19;
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
                unlinkat(folder, name, 0);
            at += length;
        }
    }
    close(folder);
}

void removeAll() {
    const int count = removal_count.load();
    for (int i = 0; i < count && i < kRemovalSlots; ++i) {
        const Removal& r = removals[i];
        if (!r.is_folder) {
            unlink(r.path);
            continue;
        }
        emptyFolder(r.path);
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
