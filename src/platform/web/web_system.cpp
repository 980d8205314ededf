// The two system calls the machine makes that a page's C library lacks, and
// the process's guards, which a page has no use for.
// A page has no timer slack to set, and starts no processes: a recording
// (--capture with ffmpeg) cannot be made in a page and says so.
#include <errno.h>
#include <spawn.h>

#include "core/life.h"

extern "C" int prctl(int, ...) {
    return 0;
}

extern "C" int posix_spawnp(pid_t*, const char*, const posix_spawn_file_actions_t*,
                            const posix_spawnattr_t*, char* const[], char* const[]) {
    return ENOSYS;
}

// A page's instance has no standard descriptors to fill, no signals and no
// exit of its own that a library could call: nothing to guard.
namespace platform {
void guardProcess() {}
}  // namespace platform
