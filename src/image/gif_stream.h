// The GIF reader's file (private to the reader and its walk): the stream and
// its sub-block buffer, the fixed-place header reads and the sub-block read.
// The reader reads the file once from the front through the stream's own
// buffering; the stream is locked for the whole call, so each byte is a
// plain buffer read.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

namespace gifstream {

constexpr int kSubBlockBytes = 257;  // a sub-block carries at most 255

struct GifReaderState {
    std::FILE* file = nullptr;
    std::array<uint8_t, kSubBlockBytes> block{};  // the current sub-block
    bool endOfFile = false;
};

extern GifReaderState GifReader;

inline int readByte() {
    return getc_unlocked(GifReader.file);
}

// A header byte; 0 once the file has ended.
int readHeaderByte();
// A fixed-size header read; bytes beyond the end of the file stay 0.
void readHeaderBytes(uint8_t* buffer, size_t count);
int readWord();

// The next sub-block into the buffer, from its start: its byte count (0 for
// an empty one, which leaves the buffer as it was), or -1 when the file has
// ended before a byte of it could be read. A sub-block cut short by the end
// of the file counts the bytes that were there.
int readSubBlock();

// The header, the logical screen descriptor and the global colour table, at
// the reader's fixed places (the table always 3 * 2^(N+1) bytes, whatever its
// flag says), the table into `palette` when given. False when the file does
// not begin with "GIF"; `screenFlags` gets the descriptor's packed byte.
bool readScreen(uint8_t* palette, int& screenFlags);

// The image descriptor right behind the table, as far as the reader takes it.
struct ImageDescriptor {
    int separator = 0;
    int width = 0;
    int height = 0;
    int packed = 0;
    int minimumCodeSize = 0;
};

// Its separator, position and size.
void readDescriptorSize(ImageDescriptor& d);
// Its packed byte and the minimum code size right behind it.
void readDescriptorCodeSize(ImageDescriptor& d);

}  // namespace gifstream
