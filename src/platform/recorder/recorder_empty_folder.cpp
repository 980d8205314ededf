// A folder emptied from a signal handler: read with getdents64, each file
// removed with unlinkat; no allocation, no lock.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "recorder_emergency.h"

namespace platform::rec {

void emptyFolderNow(const char* path) {
    const int folder = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    alignas(8) char entries[4096];
    for (;;) {
        const long got = syscall(SYS_getdents64, folder, entries, sizeof entries);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            // struct linux_dirent64: inode (8 bytes), offset (8), record
            // length (2), type (1), then the name.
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

}  // namespace platform::rec
