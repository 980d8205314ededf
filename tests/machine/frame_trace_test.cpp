// The frame trace file: header, one line per presented frame with the clock
// time, what the driver said it drew and the CRC-32 of the frame.
#include "trace/frame_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "core/life.h"
#include "support/child.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace {

// The tests run the trace through opening, presenting frames and closing, and compare the file's
// whole text with the expected lines. The trace functions take no handle and share one trace in
// the process, so a test that opens it must also close it. The clock is shared too, and tests that
// check times switch to the virtual one before presenting.
constexpr const char* kHeader = "frame\ttime_ms\tposition\trow\tscene\tfb_crc32\n";

std::string traceOf(const std::function<void()>& presents) {
    support::TempFolder dir;
    const std::string path = (dir.path() / "trace.tsv").string();
    std::string error;
    EXPECT_TRUE(platform::traceOpen(path, error)) << error;
    presents();
    // Closed before the file is read, so that lines still in a buffer are in it. The folder must
    // outlive the read as well.
    EXPECT_TRUE(platform::traceClose(error)) << error;
    return support::readFile(path);
}

const uint8_t* bytes(const char* text) {
    return reinterpret_cast<const uint8_t*>(text);
}

TEST(FrameTraceTest, WritesOneLinePerFrameWithTimeSceneAndCrc) {
    platform::useVirtualClock();
    const std::string trace = traceOf([] {
        // The CRC-32 check value of "123456789" is cbf43926.
        platform::traceFramePresented(bytes("123456789"), 9);
        // 16,683,333 ns is 16.683333 ms, written as 16.683.
        platform::machineClock().sleep_until_ns(16'683'333);
        // An empty frame still gets its line, with a CRC of zero.
        platform::traceFramePresented(bytes(""), 0);
        platform::traceSetScene(8, 21, "aika1");
        // 2000.001999 ms must come out as 2000.001, so digits past the microsecond are cut off,
        // not rounded.
        platform::machineClock().sleep_until_ns(2 * platform::kNsPerSecond + 1'999);
        platform::traceFramePresented(bytes("a"), 1);
        // The largest 32-bit unsigned values, which a signed format would print as -1.
        platform::traceSetScene(4294967295u, 4294967295u, "wobble");
        platform::machineClock().sleep_until_ns(3'600 * platform::kNsPerSecond);
        platform::traceFramePresented(bytes("a"), 1);
    });
    EXPECT_EQ(trace, std::string(kHeader) +
                         "0\t0.000\t0\t0\tloading\tcbf43926\n"
                         "1\t16.683\t0\t0\tloading\t00000000\n"
                         "2\t2000.001\t8\t21\taika1\te8b7be43\n"
                         "3\t3600000.000\t4294967295\t4294967295\twobble\te8b7be43\n");
}

TEST(FrameTraceTest, ReopeningStartsAgainFromFrameZeroAndLoading) {
    platform::useVirtualClock();
    // Leaves a scene and a frame count behind, which the second trace must not carry over.
    traceOf([] {
        platform::traceSetScene(3, 4, "soppa1");
        platform::traceFramePresented(bytes("a"), 1);
    });
    const std::string trace = traceOf([] { platform::traceFramePresented(bytes("a"), 1); });
    EXPECT_EQ(trace, std::string(kHeader) + "0\t0.000\t0\t0\tloading\te8b7be43\n");
}

TEST(FrameTraceTest, FramesWithoutAnOpenTraceAreIgnored) {
    std::string error;
    EXPECT_FALSE(platform::traceActive());
    platform::traceFramePresented(bytes("a"), 1);
    // Closing with no trace open counts as success.
    EXPECT_TRUE(platform::traceClose(error));
}

TEST(FrameTraceTest, AFileThatCannotBeCreatedIsRefusedWithItsName) {
    support::TempFolder dir;
    // Opening doesn't create missing folders, so this path has to fail.
    const std::string path = (dir.path() / "missing-folder" / "trace.tsv").string();
    std::string error;
    EXPECT_FALSE(platform::traceOpen(path, error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_FALSE(platform::traceActive());
}

// A line that cannot be written is said at once with its reason and ends
// the run as a failure; nothing more is written, and the close does not say
// it again.
TEST(FrameTraceTest, AWriteFailureIsSaidAtOnceAndEndsTheRun) {
    const support::ChildResult result = support::runInChild([] {
        platform::useVirtualClock();  // whole blocks: the header fits in the first
        std::string error;
        CHILD_EXPECT(platform::traceOpen("/dev/full", error));
        std::vector<uint8_t> frame(64000, 7);
        for (int i = 0; i < 1000; ++i) platform::traceFramePresented(frame.data(), 64000);
        CHILD_EXPECT(platform::machineEndedByFailure());
        CHILD_EXPECT(platform::traceClose(error));
    });
    EXPECT_CHILD_STATUS(result, 0);
    EXPECT_EQ(result.err, "demo: cannot write the trace file /dev/full: No space left on device\n");
}

}  // namespace
