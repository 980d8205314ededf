// A second, plain reading of the GIF reader's algorithm over bytes in memory,
// step by step as the reader is described: byte-wise sub-block reads, the
// bit reader one byte at a time, every string walked down its prefix chain
// onto the decode stack. Tests and the fuzz target hold the real reader
// against it; it makes the same choices on damaged files (header bytes past
// the end read as 0, the end of the file ends the image, a looping chain
// ends it, pixels past the block are dropped) and takes the first code of a
// stream without a leading clear code as the first after a clear code.
#pragma once

#include <cstdint>
#include <span>

int referenceReadGif(std::span<const uint8_t> file, std::span<uint8_t> pixels, uint8_t* palette,
                     int32_t* width, int32_t* height);
