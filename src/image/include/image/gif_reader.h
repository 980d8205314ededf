// The GIF reader: one picture file in, palette indices, a 6-bit palette and
// the image size out.
//
// It reads a fixed subset of the format at fixed places: the header, the
// logical screen descriptor, the global colour table (always 3 * 2^(N+1)
// bytes, whatever its flag says), one image descriptor right behind it and
// the LZW data of that image, up to its end code. Nothing behind the end code
// is read, extension blocks and local tables are not looked for, interlaced
// rows are not rearranged. It prints nothing.
//
// Results: 1 when the image was decoded (see below), 0 when the file cannot
// be opened, does not begin with "GIF", or has a minimum code size outside
// 2..9. Every output may be absent (a null pointer, an empty pixel span) and
// is then not written; without a pixel block the reader stops after the image
// height and returns 1.
//
// Pixels are written straight into the block, in stream order from its first
// byte; the bytes after the last pixel decoded keep what the caller had
// there, however the image ends, and nothing past the block is written.
//
// A stream need not begin with a clear code: its first code is read as the
// first code after a clear code is (a root; no table entry).
//
// Damaged files, where the reader decides for itself:
//  - header bytes beyond the end of the file read as 0 (a file that ends
//    before its minimum code size thus has size 0 and gives 0);
//  - the end of the file inside the image data ends the image: every code
//    whose bits were all read is decoded, the result is 1 and the rest of the
//    pixel block is left as it was;
//  - once the pixel block is full the image ends (nothing more could be
//    written; the result is 1 as at the end code);
//  - a prefix chain that does not come down to a root code within the decode
//    stack ends the image like the end of the file (result 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

constexpr int kGifPaletteBytes = 768;  // 256 entries of red, green, blue, 0..63

// `palette`, when given, points to kGifPaletteBytes bytes.
int readGif(const char* fileName, std::span<uint8_t> pixels, uint8_t* palette, int32_t* width,
            int32_t* height);

// The same on a stream already open for binary reading, from its present
// position; the stream is left open.
int readGifStream(std::FILE* file, std::span<uint8_t> pixels, uint8_t* palette, int32_t* width,
                  int32_t* height);

// A file as the reader sees it, for a check of a picture before the demo
// reads it: what the reader takes from its fixed places, and the file's
// blocks walked as the format lays them out from the place where the reader
// takes its image descriptor (the reader itself stops at its image's end code).
struct GifWalk {
    bool isGif = false;            // begins with "GIF" (else nothing below is read)
    bool globalTableFlag = false;  // the screen descriptor announces a global colour table
    // At the image descriptor's place: its first byte (0x2C an image, 0x21 an
    // extension block, 0 past the end) and what the reader takes from there.
    int separator = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool localTable = false;
    bool interlaced = false;
    int minimumCodeSize = 0;
    // The blocks from that place on.
    int images = 0;               // image descriptors
    bool extensionFirst = false;  // an extension block before the first image
    bool cutShort = false;        // no trailer: the file ends early or is damaged
};

// Walks a stream open for binary reading from its present position, reading
// at most about `maxBytes` of image data; a file larger than that counts as
// cut short. The stream is left open.
GifWalk walkGifStream(std::FILE* file, size_t maxBytes);

// What the reader makes of a walked file, in words: each rule the file
// breaks, with what the demo then shows; none when it takes the file as it is.
std::vector<std::string> gifProblems(const GifWalk& walk);
