// Whole frames of the wobble scene: the FrameBuffer against a per-pixel
// computation written out the long way, the edge strips, the tile bounds, and
// the one-time picture and palette upload.
#include <atomic>
#include <climits>
#include <cmath>
#include <thread>
#include <vector>

#include "vga/vga_testing.h"
#include "wobble_fixture.h"

namespace {

struct Sample {
    int32_t u = 0;
    int32_t v = 0;
};

// The sample at an even grid position straight from the formulas; the
// uncomputed column 318 and row 198 read as zero.
Sample referencePoint(int x, int y, int32_t frame_count) {
    if (x >= 318 || y >= 198) return Sample{};
    const double step = 0.800000011920928955078125;  // 0.8 in single precision
    const double u = std::sin(y / 55.0) * 12.0 + step * x;
    const double v = step * y + 32.0 + static_cast<double>(frame_count / 2);
    return Sample{static_cast<int32_t>(std::trunc(u)) & 127,
                  static_cast<int32_t>(std::trunc(v)) & 127};
}

Sample mean(Sample a, Sample b) {
    return Sample{(a.u + b.u) / 2, (a.v + b.v) / 2};
}

Sample referenceSample(int x, int y, int32_t frame_count) {
    const int x0 = x & ~1;
    const int y0 = y & ~1;
    const Sample p = referencePoint(x0, y0, frame_count);
    if (x == x0 && y == y0) return p;
    if (y == y0) return mean(p, referencePoint(x0 + 2, y0, frame_count));
    if (x == x0) return mean(p, referencePoint(x0, y0 + 2, frame_count));
    return mean(p, referencePoint(x0 + 2, y0 + 2, frame_count));
}

class WobbleReferenceTest : public WobbleTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(WobbleReferenceTest, FrameMatchesPerPixelComputation) {
    const int32_t count = GetParam();
    frameCount.store(count);
    drawWobbleFrame();
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            uint8_t expected = testPicturePixel(x, y);
            if (x < 318 && y < 198) {
                const Sample s = referenceSample(x, y, count);
                expected = testPicturePixel(s.u, s.v);
            }
            ASSERT_EQ(FrameBuffer[y * 320 + x], expected) << "pixel (" << x << ", " << y << ")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FrameCounts, WobbleReferenceTest,
                         ::testing::Values(0, 1, 2, 77, 255, -3, -1000, 100000000, INT32_MAX,
                                           INT32_MIN));

// drawWobbleFrame takes its own way to the frame; the three stages through
// WobbleGrid are the long way. Every count of a full cycle of v and past the
// wrap of the count, and a picture with no pattern in it.
TEST_F(WobbleTest, FrameIsTheOneTheThreeStagesMake) {
    uint32_t noise = 12345;
    for (uint8_t& pixel : pixels_) {
        noise = noise * 1103515245u + 12345u;
        pixel = static_cast<uint8_t>(noise >> 24);
    }
    std::vector<uint8_t> longWay(kFrameBufferBytes);
    const int32_t starts[] = {-300, INT32_MAX - 5};
    for (const int32_t start : starts) {
        for (int frame = 0; frame < 300; ++frame) {
            const auto count =
                static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(frame));
            frameCount.store(count);
            computeGridPoints();
            fillGridGaps();
            remapPicture();
            std::memcpy(longWay.data(), FrameBuffer, longWay.size());
            std::memset(FrameBuffer, 0, sizeof(FrameBuffer));
            wobblePictureShown = true;
            drawWobbleFrame();
            for (int y = 0; y < 198; ++y) {
                for (int x = 0; x < 318; ++x) {
                    ASSERT_EQ(FrameBuffer[y * 320 + x], longWay[static_cast<size_t>(y * 320 + x)])
                        << "pixel (" << x << ", " << y << ") frameCount " << count;
                }
            }
        }
    }
}

// While the timer ticks in the middle of a frame, points of one row are read
// at different counts. Whatever they were read at, each cell between the
// points is still their mean, and u never moves. A picture whose pixel is its
// own row (or column) shows the v (or u) of every cell in the frame.
TEST_F(WobbleTest, CountMovingWithinTheFrameKeepsTheMeans) {
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x)
            pixels_[static_cast<size_t>(y * 320 + x)] = static_cast<uint8_t>(y);
    }
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        while (!stop.load(std::memory_order_relaxed))
            frameCount.fetch_add(1, std::memory_order_relaxed);
    });
    while (frameCount.load() < 1000) {
    }
    auto v = [](int x, int y) { return static_cast<int>(FrameBuffer[y * 320 + x]); };
    int movingRows = 0;
    for (int attempt = 0; attempt < 50 && movingRows == 0; ++attempt) {
        wobblePictureShown = true;
        drawWobbleFrame();
        for (int y = 0; y < 198; y += 2) {
            // The points of this row and the next (zero past the computed ones).
            auto point = [&](int i, int row) { return i < 159 && row < 198 ? v(2 * i, row) : 0; };
            bool moved = false;
            for (int i = 0; i < 159; ++i) {
                moved = moved || point(i, y) != point(0, y);
                ASSERT_EQ(v(2 * i + 1, y), (point(i, y) + point(i + 1, y)) / 2) << "row " << y;
                ASSERT_EQ(v(2 * i, y + 1), (point(i, y) + point(i, y + 2)) / 2) << "row " << y;
                ASSERT_EQ(v(2 * i + 1, y + 1), (point(i, y) + point(i + 1, y + 2)) / 2)
                    << "row " << y;
            }
            movingRows += moved;
        }
    }
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x)
            pixels_[static_cast<size_t>(y * 320 + x)] = static_cast<uint8_t>(x);
    }
    wobblePictureShown = true;
    drawWobbleFrame();
    stop.store(true);
    ticker.join();
    for (int y = 0; y < 198; ++y) {
        for (int x = 0; x < 318; ++x) {
            ASSERT_EQ(FrameBuffer[y * 320 + x], referenceSample(x, y, 0).u)
                << "pixel (" << x << ", " << y << ")";
        }
    }
    if (movingRows == 0) GTEST_SKIP() << "the count never moved within a row of points here";
}

// Over a full cycle of v (256 frames) and a few frames past the wrap of the
// count, the edge strips keep the picture's pixels and every other pixel comes
// from the 128x128 tile.
TEST_F(WobbleTest, EdgeStripsKeptAndSamplesStayInTile) {
    const int32_t starts[] = {0, INT32_MAX - 3};
    for (const int32_t start : starts) {
        wobblePictureShown = false;
        for (int frame = 0; frame < 260; ++frame) {
            frameCount.store(
                static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(frame)));
            drawWobbleFrame();
            for (int y = 0; y < 200; ++y) {
                for (int x = 0; x < 320; ++x) {
                    const uint8_t pixel = FrameBuffer[y * 320 + x];
                    if (x >= 318 || y >= 198) {
                        ASSERT_EQ(pixel, testPicturePixel(x, y))
                            << "strip (" << x << ", " << y << ") frame " << frame;
                    } else {
                        ASSERT_LT(pixel, kOutsideTile)
                            << "pixel (" << x << ", " << y << ") frame " << frame;
                    }
                }
            }
        }
    }
}

int paletteIndexWrites() {
    int writes = 0;
    for (const platform::vga::PortAccess& access : platform::vga::portLog()) {
        if (access.kind == platform::vga::Access::out_byte && access.port == 0x3C8) ++writes;
    }
    return writes;
}

// Only the first call uploads the palette and copies the picture; a later
// entry into the scene keeps what the previous scene left in the strips.
TEST_F(WobbleTest, PictureAndPaletteOnlyOnFirstCall) {
    platform::vga::setPortLogEnabled(true);
    platform::vga::clearPortLog();
    drawWobbleFrame();
    EXPECT_TRUE(wobblePictureShown);
    EXPECT_EQ(paletteIndexWrites(), 256);

    std::vector<uint8_t> previousScene(kFrameBufferBytes, 7);
    std::memcpy(FrameBuffer, previousScene.data(), previousScene.size());
    platform::vga::clearPortLog();
    frameCount.store(5);
    drawWobbleFrame();
    platform::vga::setPortLogEnabled(false);
    EXPECT_EQ(paletteIndexWrites(), 0);
    EXPECT_EQ(FrameBuffer[0 * 320 + 318], 7);
    EXPECT_EQ(FrameBuffer[100 * 320 + 319], 7);
    EXPECT_EQ(FrameBuffer[198 * 320 + 0], 7);
    EXPECT_EQ(FrameBuffer[199 * 320 + 319], 7);
    EXPECT_LT(FrameBuffer[0], kOutsideTile);
}

}  // namespace
