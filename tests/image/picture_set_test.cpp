// The picture set and the loading screen, on the VGA model and the virtual
// clock: the frames presented (from the frame trace, with a checksum of the
// frame buffer each), the DAC entries written (from the model's DAC log), the
// loading copy for odd sizes, and the records filled from the files.
#include "image/picture_set.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/clock.h"
#include "core/dos_file_testing.h"
#include "gif_test_support.h"
#include "trace/frame_trace.h"
#include "vga/vga_model.h"
#include "vga/vga_testing.h"
#include "video/vga_display.h"

namespace giftest {
namespace {

struct TracedFrame {
    double time_ms = 0;
    uint32_t crc = 0;
};

uint32_t crcOf(std::span<const uint8_t> bytes) {
    return static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

class PictureSetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::useVirtualClock();
        platform::vga::resetAdapter();
        platform::vga::clearDacLog();
        platform::vga::setDacLogEnabled(true);
    }
    void TearDown() override { platform::vga::setDacLogEnabled(false); }

    // Writes img/<name> with the given pixels (row-major, width x height).
    void writePicture(const std::string& name, const std::vector<uint8_t>& pixels, int width,
                      int height, const std::vector<uint8_t>& colours = {}) {
        GifFile gif = imageFile(pixels, width, height);
        if (!colours.empty()) gif.colours = colours;
        writeFile(dir_.path() / "img" / name, buildGif(gif));
    }

    // Runs loadPictureSet with the frame trace on; the frames presented.
    std::vector<TracedFrame> runLoadPictureSet() {
        const std::string tracePath = (dir_.path() / "trace.tsv").string();
        std::string error;
        EXPECT_TRUE(platform::traceOpen(tracePath, error)) << error;
        loadPictureSet();
        EXPECT_TRUE(platform::traceClose(error)) << error;
        std::vector<TracedFrame> frames;
        std::ifstream in(tracePath);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string frame, time, position, row, scene, crc;
            std::getline(fields, frame, '\t');
            std::getline(fields, time, '\t');
            std::getline(fields, position, '\t');
            std::getline(fields, row, '\t');
            std::getline(fields, scene, '\t');
            std::getline(fields, crc, '\t');
            frames.push_back(
                {std::stod(time), static_cast<uint32_t>(std::stoul(crc, nullptr, 16))});
        }
        return frames;
    }

    // The DAC writes to one entry, in order.
    static std::vector<platform::vga::DacWrite> writesTo(uint8_t index) {
        std::vector<platform::vga::DacWrite> out;
        for (const auto& w : platform::vga::dacLog()) {
            if (w.index == index) out.push_back(w);
        }
        return out;
    }

    support::TempFolder dir_{support::TempFolder::Enter::Yes};
};

std::vector<uint8_t> rampColours() {
    std::vector<uint8_t> colours(768);
    colours[0] = 255;  // entry 0: 63, 2, 32
    colours[1] = 8;
    colours[2] = 128;
    for (size_t i = 3; i < colours.size(); ++i) colours[i] = static_cast<uint8_t>(i);
    return colours;
}

TEST_F(PictureSetTest, ShowsTheLoadingPictureThenFadesItOutIn365Frames) {
    const std::vector<uint8_t> loading = patternPixels(64000, 256, 4);
    writePicture("loading.gif", loading, 320, 200, rampColours());
    const std::vector<TracedFrame> frames = runLoadPictureSet();
    ASSERT_EQ(frames.size(), 365u);

    const uint32_t shown = crcOf(loading);
    for (size_t i = 0; i < 364; ++i) ASSERT_EQ(frames[i].crc, shown) << "frame " << i;
    EXPECT_EQ(frames[364].crc, crcOf(std::vector<uint8_t>(64000, 0)));
    // The BIOS mode's own 70 Hz: 300 frames in about 4.28 s.
    EXPECT_NEAR(frames[299].time_ms - frames[0].time_ms, 299 * 1000.0 / 70.086, 1.0);

    // Entry 0: once as loaded, then every fade step, each before its frame.
    const auto writes = writesTo(0);
    ASSERT_EQ(writes.size(), 65u);
    EXPECT_EQ(writes[0].red, 63);
    EXPECT_EQ(writes[0].green, 2);
    EXPECT_EQ(writes[0].blue, 32);
    EXPECT_LT(static_cast<double>(writes[0].time_ns) / 1e6, frames[0].time_ms);
    for (int step = 0; step < 64; ++step) {
        SCOPED_TRACE("fade step value " + std::to_string(step * 4));
        const auto& w = writes[static_cast<size_t>(step + 1)];
        EXPECT_EQ(w.red, std::max(63 - step * 4, 0));
        EXPECT_EQ(w.green, step == 0 ? 2 : 0);
        EXPECT_EQ(w.blue, std::max(32 - step * 4, 0));
        const double at_ms = static_cast<double>(w.time_ns) / 1e6;
        EXPECT_GT(at_ms, frames[static_cast<size_t>(299 + step)].time_ms);
        EXPECT_LT(at_ms, frames[static_cast<size_t>(300 + step)].time_ms);
    }
    EXPECT_EQ(writes[16].red, 3);  // step value 60
    EXPECT_EQ(writes[17].red, 0);  // 64 on
    // All 256 entries each time: once loaded, then 64 fade steps.
    EXPECT_EQ(platform::vga::dacLog().size(), 65u * 256u);
    for (int index = 0; index < 256; ++index) {
        EXPECT_EQ(platform::vga::dacEntry(static_cast<uint8_t>(index)).red, 0);
    }
    EXPECT_EQ(platform::vga::videoMode(), 0x13);
    for (const uint8_t byte : FrameBuffer) ASSERT_EQ(byte, 0);
}

// Each record holds its own file, read through its DOS name; every record
// is 320 x 200 and its blocks are its own.
TEST_F(PictureSetTest, FillsEveryRecordFromItsFile) {
    const std::vector<std::pair<const char*, Picture*>> records = {
        {"isologo", &PictureSet.isologo}, {"ihmis", &PictureSet.ihmis},
        {"soppa0", &PictureSet.soppa0},   {"soppa1", &PictureSet.soppa1},
        {"soppa2", &PictureSet.soppa2},   {"soppa3", &PictureSet.soppa3},
        {"soppa4", &PictureSet.soppa4},   {"aika0", &PictureSet.aika0},
        {"aika1", &PictureSet.aika1},     {"aika2", &PictureSet.aika2},
        {"soppa5", &PictureSet.soppa5},   {"soppaC", &PictureSet.soppaC},
        {"isomaku", &PictureSet.isomaku}};
    for (size_t i = 0; i < records.size(); ++i) {
        std::vector<uint8_t> colours(768, static_cast<uint8_t>(i * 4));
        std::string file = std::string(records[i].first) + ".gif";
        if (file == "soppaC.gif") file = "SOPPAC.GIF";  // letter case does not matter
        writePicture(file, std::vector<uint8_t>(64000, static_cast<uint8_t>(i + 1)), 320, 200,
                     colours);
    }
    EXPECT_EQ(runLoadPictureSet().size(), 365u);
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(records[i].first);
        const Picture& p = *records[i].second;
        EXPECT_EQ(p.width, 320);
        EXPECT_EQ(p.height, 200);
        EXPECT_EQ(p.pixels[0], i + 1);
        EXPECT_EQ(p.pixels[63999], i + 1);
        EXPECT_EQ(p.palette[767], i);
        for (size_t j = 0; j < i; ++j) EXPECT_NE(p.pixels, records[j].second->pixels);
    }
}

TEST_F(PictureSetTest, WithEveryPictureMissingTheSequenceStillRuns) {
    const std::vector<TracedFrame> frames = runLoadPictureSet();
    ASSERT_EQ(frames.size(), 365u);
    const uint32_t black = crcOf(std::vector<uint8_t>(64000, 0));
    for (const TracedFrame& f : frames) ASSERT_EQ(f.crc, black);
    for (const auto& w : platform::vga::dacLog()) {
        ASSERT_EQ(w.red | w.green | w.blue, 0);
    }
    for (const Picture* p : {&PictureSet.isologo, &PictureSet.soppaC, &PictureSet.isomaku}) {
        EXPECT_EQ(p->width, 320);
        EXPECT_EQ(p->height, 200);
        for (int i = 0; i < kPicturePixelBytes; ++i) ASSERT_EQ(p->pixels[i], 0);
        for (int i = 0; i < kPicturePaletteBytes; ++i) ASSERT_EQ(p->palette[i], 0);
    }
}

// The files in the order they are read: the loading picture, then the 13
// records of the set.
const std::vector<std::string> kLoadOrder = {
    "img\\loading.gif", "img\\isologo.gif", "img\\ihmis.gif",  "img\\soppa0.gif", "img\\soppa1.gif",
    "img\\soppa2.gif",  "img\\soppa3.gif",  "img\\soppa4.gif", "img\\aika0.gif",  "img\\aika1.gif",
    "img\\aika2.gif",   "img\\soppa5.gif",  "img\\soppaC.gif", "img\\isomaku.gif"};

struct OpenOrderCase {
    const char* name;
    size_t first_written;  // the files of kLoadOrder written: from this one on,
    size_t every;          // every this many (0: none)
};

class PictureSetOpens : public PictureSetTest,
                        public ::testing::WithParamInterface<OpenOrderCase> {};

// Each file is opened once, in the load order, whether it is there or not.
TEST_P(PictureSetOpens, EachFileOnceInItsOrder) {
    const OpenOrderCase& c = GetParam();
    for (size_t i = c.first_written; c.every > 0 && i < kLoadOrder.size(); i += c.every) {
        const std::string name = kLoadOrder[i].substr(4);  // after "img\"
        writePicture(name, std::vector<uint8_t>(64000, static_cast<uint8_t>(i)), 320, 200);
    }
    platform::setDosOpenLogEnabled(true);
    runLoadPictureSet();
    const std::vector<std::string> opened = platform::dosOpenLog();
    platform::setDosOpenLogEnabled(false);
    EXPECT_EQ(opened, kLoadOrder);
}

INSTANTIATE_TEST_SUITE_P(Files, PictureSetOpens,
                         ::testing::Values(OpenOrderCase{"all_there", 0, 1},
                                           OpenOrderCase{"none_there", 0, 0},
                                           OpenOrderCase{"every_second_there", 1, 2}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// A picture whose code size is refused keeps its zeroed pixels but takes the
// palette and size from the file.
TEST_F(PictureSetTest, ARefusedCodeSizeStillGivesPaletteAndSize) {
    GifFile gif;
    gif.width = 123;
    gif.height = 45;
    gif.minimumCodeSize = 11;
    gif.data = {1, 2, 3};
    writeFile(dir_.path() / "img" / "ihmis.gif", buildGif(gif));
    runLoadPictureSet();
    EXPECT_EQ(PictureSet.ihmis.width, 123);
    EXPECT_EQ(PictureSet.ihmis.height, 45);
    EXPECT_EQ(PictureSet.ihmis.palette[1], 10 >> 2);
    for (int i = 0; i < kPicturePixelBytes; ++i) ASSERT_EQ(PictureSet.ihmis.pixels[i], 0);
}

struct LoadingSizeCase {
    const char* name;
    int width;
    int height;
};

class LoadingSize : public PictureSetTest, public ::testing::WithParamInterface<LoadingSizeCase> {};

// Row y of the screen starts at y * width of the picture, columns from the
// width on repeat the row's last pixel; places outside the block are 0, and
// rows the file did not fill show the zeroed block.
TEST_P(LoadingSize, CopiesByTheWidthRule) {
    const LoadingSizeCase& c = GetParam();
    const size_t count = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
    const std::vector<uint8_t> pixels = patternPixels(count, 256, 8);
    writePicture("loading.gif", pixels, c.width, c.height);
    std::vector<uint8_t> block(64000, 0);
    std::copy_n(pixels.begin(), std::min<size_t>(count, 64000), block.begin());
    std::vector<uint8_t> expected(64000, 0);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            const long column = std::min(x, c.width - 1);
            const long index = static_cast<long>(y) * c.width + column;
            if (column >= 0 && index >= 0 && index < 64000)
                expected[static_cast<size_t>(y * 320 + x)] = block[static_cast<size_t>(index)];
        }
    }
    if (c.width == 100) {
        // Columns 100..319 of row 7 repeat its pixel 99.
        EXPECT_EQ(expected[7 * 320 + 250], pixels[7 * 100 + 99]);
    }
    const std::vector<TracedFrame> frames = runLoadPictureSet();
    ASSERT_EQ(frames.size(), 365u);
    EXPECT_EQ(frames[0].crc, crcOf(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, LoadingSize,
    ::testing::Values(LoadingSizeCase{"full", 320, 200}, LoadingSizeCase{"narrow", 100, 200},
                      LoadingSizeCase{"one_column", 1, 200}, LoadingSizeCase{"short", 320, 50},
                      LoadingSizeCase{"wide", 400, 160}, LoadingSizeCase{"very_wide", 2000, 40},
                      LoadingSizeCase{"zero_width", 0, 200}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace giftest
