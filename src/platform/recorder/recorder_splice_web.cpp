// Frame pages in a web page: ordinary memory, copied into the pipe by
// spliceAll, since a page has no call that hands pages to a pipe.
#include <algorithm>
#include <cerrno>
#include <new>

#include "recorder/recorder_testing.h"
#include "recorder_splice.h"

namespace platform::rec {

std::unique_ptr<FramePages> FramePages::make(size_t bytes) {
    auto* at = new (std::nothrow) uint8_t[std::max<size_t>(bytes, 1)];
    if (at == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    return std::unique_ptr<FramePages>(new FramePages(at, bytes));
}

FramePages::~FramePages() {
    delete[] data_;
}

ssize_t putPagesIntoPipe(int, const uint8_t*, size_t) {
    errno = ENOSYS;
    return -1;
}

}  // namespace platform::rec
