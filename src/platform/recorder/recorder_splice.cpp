// Frame pages natively: a mapping of their own for each, put into the
// encoder's pipe with vmsplice. A pipe may hold the pages after the
// mapping is gone (it keeps them alive until they are read), so a mapping
// is unmapped when done with and never handed back to the allocator, which
// could give the same pages to something else while the pipe still reads them.
#include "recorder_splice.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>

#include <algorithm>

#include "recorder/recorder_testing.h"

namespace platform::rec {

std::unique_ptr<FramePages> FramePages::make(size_t bytes) {
    const size_t mapped = std::max<size_t>(bytes, 1);
    void* at = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return nullptr;
    // A 4K frame is a few huge pages where the system allows them: a few
    // faults when it is first written instead of thousands (no harm when
    // refused).
    (void)madvise(at, mapped, MADV_HUGEPAGE);
    return std::unique_ptr<FramePages>(new FramePages(static_cast<uint8_t*>(at), bytes));
}

FramePages::~FramePages() {
    munmap(data_, heldBytes());
}

ssize_t putPagesIntoPipe(int fd, const uint8_t* data, size_t bytes) {
    iovec piece{const_cast<uint8_t*>(data), bytes};
    // Never waits for room, whatever the descriptor says: spliceAll does
    // the waiting, bounded.
    return vmsplice(fd, &piece, 1, SPLICE_F_NONBLOCK);
}

}  // namespace platform::rec
