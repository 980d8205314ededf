// The one host call of spliceAll (recorder_process.cpp): putting pages into
// a pipe by reference. Natively vmsplice (recorder_splice.cpp); in a web
// page there is no such call and spliceAll copies (recorder_splice_web.cpp).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace platform::rec {

// Puts up to `bytes` from `data` into the pipe `fd` as references to their
// pages; returns how many it put, or -1 with errno (ENOSYS where pages
// cannot be put into a pipe at all).
ssize_t putPagesIntoPipe(int fd, const uint8_t* data, size_t bytes);

}  // namespace platform::rec
