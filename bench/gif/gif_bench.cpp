// readGif against giflib (DGifSlurp) and stb_image on the same 320x200 files.
//
// Every picture is decoded from memory by each reader (ours through a stream
// over the file's bytes, as it reads a file), so the figures compare the
// decoders rather than the file system. Compare/<picture> times the three in
// turn within one loop and reports microseconds a picture for each and the
// ratios ours/giflib and ours/stb. ReadFile/<picture> is ours on the file
// itself through the DOS file layer. WholeSet reads the 14 files of the
// demo's content; LoadPictureSet runs the whole loading sequence, 365 frames
// on the virtual clock included.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <stb/stb_image.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/clock.h"
#include "image/gif_reader.h"
#include "image/picture_set.h"
#include "vga/vga_model.h"
#include "video/picture.h"

namespace {

namespace fs = std::filesystem;

// The raw file bytes are held beside the path because the in-memory decoders use only `bytes`,
// while benchReadFile goes back to `path`. `name` becomes the part after the slash in the
// benchmark names.
struct BenchPicture {
    std::string name;
    fs::path path;
    std::vector<uint8_t> bytes;
};

// Bare stems, because two callers build different paths from them: findPictures makes host paths
// under DEMO_CONTENT_DIR, benchWholeSet makes relative names with a backslash.
const char* const kSetStems[] = {"loading", "isologo", "ihmis",  "soppa0", "soppa1",
                                 "soppa2",  "soppa3",  "soppa4", "aika0",  "aika1",
                                 "aika2",   "soppa5",  "soppaC", "isomaku"};

// A file that cannot be opened gives an empty vector, since the stream iterator then equals the
// end iterator at once.
std::vector<uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 320x200 by the reader's own account.
bool is320x200(const std::vector<uint8_t>& bytes) {
    // fmemopen wants a non-const pointer, but the "rb" mode only reads, so the cast does not lead
    // to a write into `bytes`.
    std::FILE* stream = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
    if (stream == nullptr) return false;
    // Starting from zero means that a file whose size the reader never fills in fails the test
    // below. The result code is ignored; the size alone decides.
    int32_t width = 0;
    int32_t height = 0;
    readGifStream(stream, {}, nullptr, &width, &height);
    std::fclose(stream);
    return width == 320 && height == 200;
}

std::vector<BenchPicture> findPictures() {
    std::vector<BenchPicture> found;
    // Missing files and those of another size are dropped silently, so the benchmarks cover
    // whatever has been built. The size check matters because every later decode goes into blocks
    // made for one 320x200 picture.
    auto add = [&](const std::string& name, const fs::path& path) {
        if (!fs::exists(path)) return;
        BenchPicture picture{name, path, readBytes(path)};
        if (is320x200(picture.bytes)) found.push_back(std::move(picture));
    };
    for (const char* stem : kSetStems)
        add(stem, fs::path(DEMO_CONTENT_DIR) / "img" / (std::string(stem) + ".gif"));
    add("porsche", fs::path(DEMO_CORPUS_DIR) / "gif/giflib/pic/porsche.gif");
    return found;
}

// Ours, through a stream over the bytes.
void decodeOurs(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& pixels,
                std::vector<uint8_t>& palette) {
    // Opening and closing the stream falls inside the timed call, so its cost counts towards our
    // figure. The pixel and palette blocks belong to the caller and are reused, whereas giflib and
    // stb_image allocate their output on each decode.
    std::FILE* stream = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
    int32_t width = 320;
    int32_t height = 200;
    const int result = readGifStream(stream, pixels, palette.data(), &width, &height);
    std::fclose(stream);
    benchmark::DoNotOptimize(result);
    // Makes the compiler treat the pixel and palette writes as observed, so the decoding cannot be
    // optimised away.
    benchmark::ClobberMemory();
}

// A read position over bytes it does not own. `position` never passes `size`, which keeps the
// subtraction in readFromMemory from wrapping round.
struct MemoryCursor {
    const uint8_t* data;
    size_t size;
    size_t position;
};

// giflib's input callback. A request beyond the end is cut short: with 10 bytes left and 255 asked
// for, it copies 10 and returns 10, and the next call returns 0. giflib takes a short count as a
// read error.
int readFromMemory(GifFileType* gif, GifByteType* out, int count) {
    auto* cursor = static_cast<MemoryCursor*>(gif->UserData);
    const size_t n = std::min(static_cast<size_t>(count), cursor->size - cursor->position);
    std::memcpy(out, cursor->data + cursor->position, n);
    cursor->position += n;
    return static_cast<int>(n);
}

void decodeGiflib(const std::vector<uint8_t>& bytes) {
    // Lives on this stack frame, and giflib keeps only its address, so the handle has to be closed
    // before the function returns.
    MemoryCursor cursor{bytes.data(), bytes.size(), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&cursor, readFromMemory, &error);
    if (gif == nullptr) return;
    const int result = DGifSlurp(gif);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(gif->SavedImages);
    // Also frees the images that DGifSlurp stored, so releasing them is part of giflib's measured
    // time.
    DGifCloseFile(gif, &error);
}

void decodeStb(const std::vector<uint8_t>& bytes) {
    int width = 0;
    int height = 0;
    int components = 0;
    // The final 0 asks for the file's own channel count. For a GIF stb_image delivers RGBA, so it
    // writes four bytes a pixel where ours writes one palette index.
    stbi_uc* image = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width,
                                           &height, &components, 0);
    benchmark::DoNotOptimize(image);
    stbi_image_free(image);
}

double secondsOf(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Running all three decoders in each iteration exposes them to the same machine conditions, such
// as clock speed changes. The library's own time column therefore shows the sum of the three, and
// the counters hold the separate figures.
void benchCompare(benchmark::State& state, const BenchPicture* picture) {
    std::vector<uint8_t> pixels(kPicturePixelBytes);
    std::vector<uint8_t> palette(kPicturePaletteBytes);
    double ours_s = 0;
    double giflib_s = 0;
    double stb_s = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        decodeOurs(picture->bytes, pixels, palette);
        ours_s += secondsOf(start);
        // The start is taken afresh after the previous sum is updated, so no decoder is charged
        // for another's time.
        start = std::chrono::steady_clock::now();
        decodeGiflib(picture->bytes);
        giflib_s += secondsOf(start);
        start = std::chrono::steady_clock::now();
        decodeStb(picture->bytes);
        stb_s += secondsOf(start);
    }
    const double n = static_cast<double>(state.iterations());
    // Seconds in total to microseconds a picture: 0.05 s over 1000 iterations gives 50.
    state.counters["ours_us"] = ours_s / n * 1e6;
    state.counters["giflib_us"] = giflib_s / n * 1e6;
    state.counters["stb_us"] = stb_s / n * 1e6;
    // The iteration count cancels out, so the totals are divided directly. Below 1 means ours was
    // faster.
    state.counters["ours/giflib"] = ours_s / giflib_s;
    state.counters["ours/stb"] = ours_s / stb_s;
    state.counters["file_bytes"] = static_cast<double>(picture->bytes.size());
}

void benchOurs(benchmark::State& state, const BenchPicture* picture) {
    std::vector<uint8_t> pixels(kPicturePixelBytes);
    std::vector<uint8_t> palette(kPicturePaletteBytes);
    for (auto _ : state) decodeOurs(picture->bytes, pixels, palette);
}

void benchGiflib(benchmark::State& state, const BenchPicture* picture) {
    for (auto _ : state) decodeGiflib(picture->bytes);
}

void benchStb(benchmark::State& state, const BenchPicture* picture) {
    for (auto _ : state) decodeStb(picture->bytes);
}

// Runs `body` with the demo's content directory as the current directory.
template <typename Body>
bool inContentDir(benchmark::State& state, Body body) {
    const fs::path before = fs::current_path();
    // The error_code overload reports a missing directory without throwing, so the benchmark is
    // skipped and `body` does not run.
    std::error_code ec;
    fs::current_path(DEMO_CONTENT_DIR, ec);
    if (ec) {
        state.SkipWithError("the demo's content has not been built");
        return false;
    }
    body();
    // The current directory belongs to the whole process, so it is put back for the benchmarks
    // that follow.
    fs::current_path(before);
    return true;
}

// The 14 files of the set as the demo names them, into reused blocks.
void benchWholeSet(benchmark::State& state) {
    std::vector<uint8_t> pixels(kPicturePixelBytes);
    std::vector<uint8_t> palette(kPicturePaletteBytes);
    inContentDir(state, [&] {
        for (auto _ : state) {
            for (const char* stem : kSetStems) {
                const std::string name = std::string("img\\") + stem + ".gif";
                // Set again for each file, because the reader takes both by pointer and can change
                // them.
                int32_t width = 320;
                int32_t height = 200;
                benchmark::DoNotOptimize(
                    readGif(name.c_str(), pixels, palette.data(), &width, &height));
            }
        }
    });
}

// The whole loading sequence on the virtual clock (its blocks are kept for
// the life of the process, so the run is short).
void benchLoadPictureSet(benchmark::State& state) {
    inContentDir(state, [&] {
        for (auto _ : state) {
            platform::useVirtualClock();
            platform::vga::resetAdapter();
            loadPictureSet();
        }
    });
}

void benchReadFile(benchmark::State& state, const BenchPicture* picture) {
    std::vector<uint8_t> pixels(kPicturePixelBytes);
    std::vector<uint8_t> palette(kPicturePaletteBytes);
    const fs::path before = fs::current_path();
    // Moving into the picture's own folder lets a bare file name reach it, which also works for
    // the corpus picture outside the content directory.
    fs::current_path(picture->path.parent_path());
    const std::string name = picture->path.filename().string();
    for (auto _ : state) {
        int32_t width = 320;
        int32_t height = 200;
        benchmark::DoNotOptimize(readGif(name.c_str(), pixels, palette.data(), &width, &height));
    }
    fs::current_path(before);
}

}  // namespace

int main(int argc, char** argv) {
    // The registered benchmarks keep pointers to these elements until they run, so the vector must
    // not change after registration.
    static const std::vector<BenchPicture> pictures = findPictures();
    if (pictures.empty())
        std::fprintf(stderr, "gif_bench: no 320x200 pictures found (build the content)\n");
    // The loop variable has to be a reference: the address of a by-value copy would dangle by the
    // time the benchmarks run.
    for (const BenchPicture& picture : pictures) {
        benchmark::RegisterBenchmark(("Compare/" + picture.name).c_str(), benchCompare, &picture)
            ->Unit(benchmark::kMicrosecond);
    }
    for (const BenchPicture& picture : pictures) {
        benchmark::RegisterBenchmark(("Ours/" + picture.name).c_str(), benchOurs, &picture)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("Giflib/" + picture.name).c_str(), benchGiflib, &picture)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("Stb/" + picture.name).c_str(), benchStb, &picture)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("ReadFile/" + picture.name).c_str(), benchReadFile, &picture)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("WholeSet", benchWholeSet)->Unit(benchmark::kMillisecond);
    // The fixed count stops the library from adding iterations to fill its minimum time, each of
    // which would keep another set of blocks.
    benchmark::RegisterBenchmark("LoadPictureSet", benchLoadPictureSet)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
