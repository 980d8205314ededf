// Modules on the kit, on the virtual clock: loading and its failures (and
// that what loads plays, modules that libxmp mishandles included), looped
// and unlooped play, the status that follows what is audible, the volume,
// the WAV file of offline output, and the real modules of the corpus.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <vector>

#include "kit/kit_testing.h"
#include "kit_fixture.h"
#include "support/child.h"
#include "support/corpus.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace {

using platform::TimeNs;
using namespace kit_test;

constexpr TimeNs kMs = platform::kNsPerMs;

// Each test begins with a reset kit, a fresh virtual clock and a reset adapter, and leaves the kit
// reset, so the tests do not depend on their order.
class KitModules : public ::testing::Test {
  protected:
    void SetUp() override { freshMachine(); }
    void TearDown() override { platform::kitHostReset(); }

    // The order is fixed: the scripted answer must be in place before kitSetupMenu, which would
    // otherwise wait for keys, and kitInit comes after the set-up has been accepted. A failed
    // ASSERT here leaves this function, not the test that called it.
    static void startKit(const platform::KitSettings& settings = offlineSettings()) {
        platform::kitStartup();
        platform::kitHostScriptSetup(platform::KitSetupAnswer::Accept, settings);
        ASSERT_TRUE(platform::kitSetupMenu());
        ASSERT_TRUE(platform::kitInit());
    }

    static platform::KitPlayStatus status(platform::KitPlayHandle play) {
        platform::KitPlayStatus s;
        EXPECT_TRUE(platform::kitGetPlayStatus(play, &s));
        return s;
    }

    // Entering the folder makes it the working directory, so the bare name DEMO.XM in the load
    // calls finds the files written under dir_.path(). As a member it is built before SetUp and
    // goes after TearDown.
    support::TempFolder dir_{support::TempFolder::Enter::Yes};
};

struct LoadCase {
    const char* name;
    bool exists;
    std::string contents;
    int code;
    const char* text;  // expected kitErrorText; null for a successful load
};
void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class KitLoad : public KitModules, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(KitLoad, EachKindOfFileHasItsOwnResult) {
    const LoadCase& c = GetParam();
    if (c.exists) support::writeFile(dir_.path() / "DEMO.XM", c.contents);
    startKit();
    platform::KitModuleHandle module = platform::kitLoadModule("DEMO.XM");
    if (c.text == nullptr) {
        ASSERT_NE(module, nullptr) << platform::kitErrorText(platform::kitLastError());
        EXPECT_TRUE(platform::kitFreeModule(module));
        // What loads must also play: for a second, in a child, so that a
        // fault inside libxmp ends only the child.
        const support::ChildResult played = support::runInChild([] {
            platform::KitModuleHandle again = platform::kitLoadModule("DEMO.XM");
            CHILD_EXPECT(again != nullptr);
            const platform::KitPlayHandle play = platform::kitPlayModule(again, 1);
            CHILD_EXPECT(play != 0);
            runUntil(platform::machineClock().now_ns() + 1000 * kMs);
            CHILD_EXPECT(platform::kitStopModule(play));
            CHILD_EXPECT(platform::kitFreeModule(again));
        });
        EXPECT_CHILD_STATUS(played, 0);
        EXPECT_EQ(played.err, "");
        return;
    }
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(platform::kitLastError(), c.code);
    EXPECT_STREQ(platform::kitErrorText(platform::kitLastError()), c.text);
}

std::string testSongBytes() {
    const std::vector<uint8_t> b = xmw::writeXm(buildTestSong(TestSong{}));
    return std::string(b.begin(), b.end());
}

// The test song with its header's channel count (after the 60-byte preamble,
// the header size, song length, restart position) set to zero.
std::string noChannelSongBytes() {
    // The channel count is a little-endian 16-bit field. The header size takes 4 bytes and the
    // song length and restart position 2 each, so it lies at 60 + 8 = 68, and both of its bytes,
    // 68 and 69, are cleared.
    std::string bytes = testSongBytes();
    bytes[60 + 8] = 0;
    bytes[60 + 9] = 0;
    return bytes;
}

// A four-channel module in the Protracker layout, with the given tag after
// its order list ("M.K." Protracker, "M&K!" His Master's Noise, whose
// finetunes past 15 keep libxmp from taking it for a Noisetracker module):
// one looped sample that lies past the file's end (libxmp loads it without
// data but keeps its loop), and one pattern whose first row plays it
// (period 428, C-2) with the given effect.
std::string protrackerBytes(const char* tag, unsigned char finetune, unsigned char effect,
                            unsigned char parameter) {
    std::string bytes(1084 + 1024, '\0');
    bytes.replace(0, 9, "a fixture");
    auto word = [&bytes](size_t at, unsigned value) {  // big-endian
        bytes[at] = static_cast<char>(value >> 8);
        bytes[at + 1] = static_cast<char>(value & 0xff);
    };
    constexpr size_t kSample1 = 20;  // after the title; 30 bytes a sample
    word(kSample1 + 22, 2000);       // length, in words
    bytes[kSample1 + 24] = static_cast<char>(finetune);
    bytes[kSample1 + 25] = 64;  // volume
    word(kSample1 + 26, 0);     // loop start, in words
    word(kSample1 + 28, 1000);  // loop length, in words
    bytes[950] = 1;             // song length; the order list holds pattern 0
    bytes[951] = 0x7f;
    bytes.replace(1080, 4, tag);
    // Row 0, channel 0: sample 1, period 428, the effect.
    const char event[] = {0x01, static_cast<char>(0xac), static_cast<char>(0x10 | effect),
                          static_cast<char>(parameter)};
    bytes.replace(1084, 4, event, 4);
    return bytes;
}

// An Asylum module (eight channels, one pattern, one instrument with a
// short sample) whose first row plays the sample on channel 0 with one of
// libxmp's own effects, which the Asylum loader takes as the file gives
// them, and whose second row plays it there again. The alternating speed:
// 0x32 plays rows at speeds 3 and 2 in turn, while 0x30 or 0x03 gives every
// other row speed 0. Impulse Tracker's instrument functions: 4 to 6 keep a
// note playing when the next comes, 3 cuts it.
std::string asylumBytes(unsigned char effect, unsigned char parameter) {
    constexpr size_t kInstruments = 294;  // after the header and the order list
    constexpr size_t kPatterns = kInstruments + 37 * 64;
    constexpr size_t kSampleBytes = 16;
    std::string bytes(kPatterns + 64 * 8 * 4 + kSampleBytes, '\0');
    bytes.replace(0, 24, "ASYLUM Music Format V1.0");
    bytes[32] = 6;                            // speed
    bytes[33] = 125;                          // BPM
    bytes[34] = 1;                            // instruments
    bytes[35] = 1;                            // patterns
    bytes[36] = 1;                            // song length; the order list holds pattern 0
    bytes[kInstruments + 23] = 64;            // volume
    bytes[kInstruments + 25] = kSampleBytes;  // sample length (32 bits, little-endian)
    const char first[] = {36, 1, static_cast<char>(effect), static_cast<char>(parameter)};
    bytes.replace(kPatterns, 4, first, 4);  // row 0, channel 0: note, instrument, effect
    const char second[] = {36, 1, 0, 0};
    bytes.replace(kPatterns + 8 * 4, 4, second, 4);  // row 1, channel 0
    for (size_t k = 0; k < kSampleBytes; ++k) bytes[bytes.size() - kSampleBytes + k] = 0x40;
    return bytes;
}

constexpr const char* kZeroSpeedText =
    "Module file is damaged or uses unsupported features: DEMO.XM (it sets a speed of 0)";

INSTANTIATE_TEST_SUITE_P(
    Files, KitLoad,
    ::testing::Values(
        LoadCase{"missing", false, "", platform::kKitErrFileNotFound,
                 "Module file not found: DEMO.XM"},
        LoadCase{"empty", true, "", platform::kKitErrNotModule,
                 "Not a module file: DEMO.XM (the file is empty)"},
        LoadCase{"text", true, "This is not music at all, just some words.\n",
                 platform::kKitErrNotModule, "Not a module file: DEMO.XM"},
        LoadCase{"xm_header_cut_short", true, testSongBytes().substr(0, 80),
                 platform::kKitErrBadModule,
                 "Module file is damaged or uses unsupported features: DEMO.XM"},
        LoadCase{"xm_no_channels", true, noChannelSongBytes(), platform::kKitErrBadModule,
                 "Module file is damaged or uses unsupported features: DEMO.XM (it "
                 "has no channels)"},
        LoadCase{"xm_samples_cut_short", true,
                 testSongBytes().substr(0, testSongBytes().size() - 1500), 0, nullptr},
        LoadCase{"asylum_speed_0_in_high_nibble", true, asylumBytes(0xa2, 0x03),
                 platform::kKitErrBadModule, kZeroSpeedText},
        LoadCase{"asylum_speed_0_in_low_nibble", true, asylumBytes(0xa2, 0x30),
                 platform::kKitErrBadModule, kZeroSpeedText},
        LoadCase{"asylum_alternating_speeds", true, asylumBytes(0xa2, 0x32), 0, nullptr},
        // The invert-loop effect (E-F, fastest) on the sample without data.
        LoadCase{"asylum_new_note_action_continue", true, asylumBytes(0x83, 4),
                 platform::kKitErrBadModule,
                 "Module file is damaged or uses unsupported features: DEMO.XM (it keeps notes "
                 "playing on channels it does not have)"},
        LoadCase{"asylum_new_note_action_cut", true, asylumBytes(0x83, 3), 0, nullptr},
        LoadCase{"mod_looped_sample_without_data", true, protrackerBytes("M.K.", 0, 0xe, 0xff), 0,
                 nullptr},
        LoadCase{"hmn_mega_arpeggio_past_the_tables", true,
                 protrackerBytes("M&K!", 0x10, 0x7, 0x42), platform::kKitErrBadModule,
                 "Module file is damaged or uses unsupported features: DEMO.XM (it plays an "
                 "arpeggio table that libxmp does not have)"},
        LoadCase{"hmn_mega_arpeggio", true, protrackerBytes("M&K!", 0x10, 0x7, 0x0f), 0, nullptr},
        LoadCase{"good", true, testSongBytes(), 0, nullptr}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// What stands under the module's name but is not a regular file counts as
// missing, at once (a FIFO with no writer must not hold the open); a file
// that is there but cannot be read gets the read error; a file larger than
// any module is refused before it is read. Each case runs in a child
// process: the unreadable case as an unprivileged user, since root reads
// anything.
struct FileKindCase {
    const char* name;
    bool (*make)(const std::filesystem::path& file);  // false: cannot be made here
    bool unprivileged;
    int code;
    const char* text_start;
};
// GoogleTest finds this by argument-dependent lookup, so it must stand in the namespace of
// FileKindCase. Without it the structure would be printed as raw bytes, pointers included, which
// can differ from run to run.
void PrintTo(const FileKindCase& c, std::ostream* os) {
    *os << c.name;
}

const FileKindCase kFileKinds[] = {
    {"fifo", [](const std::filesystem::path& f) { return mkfifo(f.c_str(), 0644) == 0; }, false,
     platform::kKitErrFileNotFound, "Module file not found: DEMO.XM"},
    {"folder", [](const std::filesystem::path& f) { return std::filesystem::create_directory(f); },
     false, platform::kKitErrFileNotFound, "Module file not found: DEMO.XM"},
    {"endless_device",  // the same device as /dev/zero
     [](const std::filesystem::path& f) {
         return mknod(f.c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0;
     },
     false, platform::kKitErrFileNotFound, "Module file not found: DEMO.XM"},
    {"unreadable",
     [](const std::filesystem::path& f) {
         support::writeFile(f, testSongBytes());
         return chmod(f.c_str(), 0) == 0;
     },
     true, platform::kKitErrFileRead, "Unable to read module file: DEMO.XM: Permission denied"},
    {"larger_than_any_module",
     [](const std::filesystem::path& f) {
         support::writeFile(f, testSongBytes());
         // One byte over the limit of 268435456 gives the 268435457 in the expected text. The file
         // still begins as a good song, so its size is the reason for the refusal.
         std::filesystem::resize_file(f, static_cast<uintmax_t>(platform::kKitMaxModuleBytes) + 1);
         return true;
     },
     false, platform::kKitErrModuleTooLarge, "Module file is too large: DEMO.XM (268435457 bytes"},
};

class KitLoadFileKinds : public KitModules, public ::testing::WithParamInterface<FileKindCase> {};

TEST_P(KitLoadFileKinds, OnlyARegularFileOfAModulesSizeIsRead) {
    const FileKindCase& c = GetParam();
    if (!c.make(dir_.path() / "DEMO.XM")) GTEST_SKIP() << "cannot make a " << c.name << " here";
    // The child may run as another user, who has to be able to enter this folder; otherwise the
    // unreadable case could fail on the folder and not on the file.
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
    const support::ChildResult result = support::runInChild([&] {
        // The group has to go first, since after setuid the process has no right left to change
        // it. Dropping root cannot be undone, so it must not happen in the test process itself.
        if (c.unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            std::fprintf(stderr, "cannot become an unprivileged user\n");
            return;
        }
        startKit();
        if (platform::kitLoadModule("DEMO.XM") != nullptr) std::fprintf(stderr, "loaded\n");
        if (platform::kitLastError() != c.code)
            std::fprintf(stderr, "code %d\n", platform::kitLastError());
        const std::string text = platform::kitErrorText(platform::kitLastError());
        if (!text.starts_with(c.text_start)) std::fprintf(stderr, "%s\n", text.c_str());
    });
    EXPECT_CHILD_STATUS(result, 0);
    // The child writes each mismatch to standard error, so this is the actual verdict: a child
    // that printed one can still end with status 0.
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Files, KitLoadFileKinds, ::testing::ValuesIn(kFileKinds),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// A song that does not fit in the memory left is said to be so, not damaged:
// the file is read whole, then libxmp cannot make its own copy of the
// samples under an address space limit that holds only about one. The
// sample is larger than one of the allocator's per-thread heaps (64 MB):
// those that threads of earlier tests left behind are already counted as
// mapped, and a smaller copy could be placed in one of them, limit or not.
TEST_F(KitModules, ASongThatDoesNotFitInMemoryIsNotCalledDamaged) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the address and thread sanitizers reserve more address space than any limit "
                    "allows";
#else
    xmw::Module song;
    song.channels = 1;
    xmw::Instrument big = xmw::synthInstrument("big", xmw::Wave::Saw);
    big.samples.front().data.assign(40u << 20, 1000);  // 80 MB of 16-bit sample data
    song.instruments.push_back(big);
    song.addPattern(4).at(0, 0) = xmw::Cell{xmw::note("C-4"), 1};
    song.orders = {0};
    ASSERT_TRUE(xmw::saveXm(song, (dir_.path() / "DEMO.XM").string()));
    const uintmax_t file_bytes = std::filesystem::file_size(dir_.path() / "DEMO.XM");
    const support::ChildResult result = support::runInChild([&] {
        startKit();
        // The address space in use now, plus the file and half of it again.
        std::ifstream statm("/proc/self/statm");
        uintmax_t pages = 0;
        statm >> pages;
        const auto page_bytes = static_cast<uintmax_t>(sysconf(_SC_PAGESIZE));
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = pages * page_bytes + file_bytes * 3 / 2;
        CHILD_EXPECT(setrlimit(RLIMIT_AS, &limit) == 0);
        CHILD_EXPECT(platform::kitLoadModule("DEMO.XM") == nullptr);
        CHILD_EXPECT(platform::kitLastError() == platform::kKitErrOutOfMemory);
    });
    EXPECT_CHILD_STATUS(result, 0);
    EXPECT_EQ(result.err, "");
#endif
}

// On a file system that tells upper and lower case apart, opening the name as given would fail, so
// the kit has to look for another spelling of it in the folder.
TEST_F(KitModules, DosNameFindsTheFileInAnyCase) {
    writeSong(dir_.path() / "demo.xm", TestSong{});
    startKit();
    EXPECT_NE(platform::kitLoadModule("DEMO.XM"), nullptr);
}

// Positions heard over time, each listed once when it begins.
std::vector<uint32_t> positionsHeard(platform::KitPlayHandle play, TimeNs for_ns) {
    std::vector<uint32_t> heard;
    const TimeNs start_ns = platform::machineClock().now_ns();
    // Held in a wider signed type so that -1 equals no 32-bit position; the one heard first is
    // then listed even when it is 0.
    int64_t last = -1;
    // Steps of 5 ms are far shorter than a position of the test songs, so none of those is missed.
    // A position that follows itself would be listed once, as the list grows on a change.
    for (TimeNs t = start_ns; t < start_ns + for_ns; t += 5 * kMs) {
        runUntil(t);
        platform::KitPlayStatus s;
        // The status must stay readable after an unlooped song has ended: no_loop_stops_at_end
        // keeps asking for some 1.5 s after its last row.
        EXPECT_TRUE(platform::kitGetPlayStatus(play, &s));
        if (s.position != last) heard.push_back(s.position);
        last = s.position;
    }
    return heard;
}

struct LoopCase {
    const char* name;
    TestSong song;
    int loop;
    std::vector<uint32_t> positions;
};

class KitLoop : public KitModules, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(KitLoop, SongGoesOnFromItsRestartPosition) {
    writeSong(dir_.path() / "DEMO.XM", GetParam().song);
    startKit();
    platform::KitModuleHandle module = platform::kitLoadModule("DEMO.XM");
    ASSERT_NE(module, nullptr);
    platform::KitPlayHandle play = platform::kitPlayModule(module, GetParam().loop);
    ASSERT_NE(play, 0u);
    // Four rows of 60 ms each position; enough time for about three passes.
    EXPECT_EQ(positionsHeard(play, 2300 * kMs), GetParam().positions);
}

// Positions are places in the order list, not pattern numbers: in restart_0 places 1 and 2 both
// play pattern 1 and are listed apart. A position of 4 rows lasts 240 ms, so ten of them begin
// within 2300 ms; with 8 rows it lasts 480 ms and five begin.
INSTANTIATE_TEST_SUITE_P(
    Songs, KitLoop,
    ::testing::Values(
        LoopCase{"restart_1",
                 TestSong{{4, 4, 4}, {0, 1, 2}, 1, 3, 125},
                 1,
                 {0, 1, 2, 1, 2, 1, 2, 1, 2, 1}},
        LoopCase{"restart_2_of_4",
                 TestSong{{4, 4}, {0, 1, 0, 1}, 2, 3, 125},
                 1,
                 {0, 1, 2, 3, 2, 3, 2, 3, 2, 3}},
        LoopCase{"restart_0", TestSong{{8, 8}, {0, 1, 1}, 0, 3, 125}, 1, {0, 1, 2, 0, 1}},
        LoopCase{"no_loop_stops_at_end", TestSong{{4, 4, 4}, {0, 1, 2}, 1, 3, 125}, 0, {0, 1, 2}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

struct AudibleCase {
    const char* name;
    TimeNs latency_ns;
};

class KitAudible : public KitModules, public ::testing::WithParamInterface<AudibleCase> {};

// Rows of the test song last 3 ticks of 960 samples at 48 kHz: 60 ms. The
// status at a clock time is the row whose sound is heard then: the row's first
// sample is handed over at its clock time and heard one latency later.
TEST_P(KitAudible, StatusIsTheRowHeardNowNotTheLastMixed) {
    // There are 32 rows of 60 ms, so one pass lasts 1.92 s and song row 32 is the first row of the
    // second pass.
    writeSong(dir_.path() / "DEMO.XM", TestSong{{16, 16}, {0, 1}, 0, 3, 125});
    platform::kitHostSetDeviceLatencyNs(GetParam().latency_ns);
    runUntil(123 * kMs);  // the song starts at some odd time after the clock's start
    startKit();
    EXPECT_EQ(platform::kitHostDeviceLatencyNs(), GetParam().latency_ns);
    platform::KitPlayHandle play = platform::kitPlayModule(platform::kitLoadModule("DEMO.XM"), 1);
    ASSERT_NE(play, 0u);
    runUntil(platform::machineClock().now_ns() + 2 * kMs);
    const std::vector<platform::KitTickRecord> ticks = platform::kitHostTickHistory();
    ASSERT_FALSE(ticks.empty());
    // Sample numbers count from clock time 0, so the first sample of the song fixes the clock time
    // of each later row.
    const int64_t first_sample = ticks.front().start_sample;
    EXPECT_EQ(ticks.front().position, 0u);
    EXPECT_EQ(ticks.front().row, 0u);
    // Clock time at which row k of the song is first heard.
    auto heardAt = [&](int k) {
        // Adding 47999 before dividing by 48000 rounds up to the first nanosecond at which the
        // sample has begun: sample 1 gives 20834 and not 20833. Row 16 starts 16 * 2880 = 46080
        // samples, or 960 ms, into the song.
        return ((first_sample + xmw::rowStartSample(k, 3, 125, 48000)) * platform::kNsPerSecond +
                47999) /
                   48000 +
               GetParam().latency_ns;
    };
    struct Probe {
        int row_of_song;
        TimeNs offset_ns;
        uint32_t position, row;
    };
    // In order of time, as the clock moves forward from one to the next. Both sides of a row
    // change are tried: 1 ms before row 16 the status is still position 0, row 15, and at row 16
    // it is position 1, row 0. Row 40 lies 8 rows into the second pass.
    const Probe probes[] = {{0, -1 * kMs, 0, 0},   {0, 0, 0, 0},        {1, -1 * kMs, 0, 0},
                            {1, 0, 0, 1},          {1, 30 * kMs, 0, 1}, {15, 59 * kMs, 0, 15},
                            {16, -1 * kMs, 0, 15}, {16, 0, 1, 0},       {17, 1 * kMs, 1, 1},
                            {31, 30 * kMs, 1, 15}, {32, 0, 0, 0},       {40, 10 * kMs, 0, 8}};
    for (const Probe& p : probes) {
        runUntil(heardAt(p.row_of_song) + p.offset_ns);
        const platform::KitPlayStatus s = status(play);
        EXPECT_EQ(s.position, p.position)
            << "song row " << p.row_of_song << " offset " << p.offset_ns;
        EXPECT_EQ(s.row, p.row) << "song row " << p.row_of_song << " offset " << p.offset_ns;
    }
}

// A latency of 10.667 ms is shorter than a row, so it takes the probes near a row change to tell
// it from none. At 250 ms the mix runs more than four rows ahead of the ear, and a status taken
// from the last mixed tick would be plainly wrong.
INSTANTIATE_TEST_SUITE_P(Latencies, KitAudible,
                         ::testing::Values(AudibleCase{"none", 0},
                                           AudibleCase{"one_buffer", 10667 * platform::kNsPerUs},
                                           AudibleCase{"long", 250 * kMs}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

struct Wav {
    int channels = 0, rate = 0, bits = 0;
    std::vector<uint8_t> data;
};

// Reads the plain 44-byte layout, with the data chunk straight after a 16-byte format chunk. For
// other files it returns a Wav of zeros, on which the caller's check of the channel count fails.
Wav readWav(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = support::readFileBytes(path);
    Wav w;
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 36, "data", 4))
        return w;
    auto u16 = [&](size_t at) { return bytes[at] | bytes[at + 1] << 8; };
    auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | u16(at + 2) << 16); };
    w.channels = u16(22);
    w.rate = static_cast<int>(u32(24));
    w.bits = u16(34);
    const uint32_t size = u32(40);
    // Both sizes must agree with the finished file: the data size leaves out the 44 header bytes,
    // the RIFF size the first 8.
    EXPECT_EQ(size, bytes.size() - 44);
    EXPECT_EQ(u32(4), bytes.size() - 8);
    w.data.assign(bytes.begin() + 44, bytes.end());
    return w;
}

struct WavCase {
    const char* name;
    platform::KitOutputMode mode;
    int rate_hz;
    int channels;
    int bits;
};

class KitWav : public KitModules, public ::testing::WithParamInterface<WavCase> {};

// The file starts at clock time 0, holds silence until the song, the song,
// and silence again from the mix after the volume went to 0.
TEST_P(KitWav, OfflineOutputIsWrittenInStepWithTheClock) {
    const WavCase& c = GetParam();
    writeSong(dir_.path() / "DEMO.XM", TestSong{{16}, {0}, 0, 3, 125});
    const std::filesystem::path wav_path = dir_.path() / "out.wav";
    // Set at clock time 0, ahead of the set-up at 200 ms: the file has to cover the time before
    // the kit has an output.
    platform::kitHostSetWavOutput(wav_path.string());
    runUntil(200 * kMs);
    platform::KitSettings settings = offlineSettings(c.rate_hz);
    settings.mode = c.mode;
    startKit(settings);
    runUntil(300 * kMs);
    platform::KitPlayHandle play = platform::kitPlayModule(platform::kitLoadModule("DEMO.XM"), 1);
    runUntil(800 * kMs);
    ASSERT_TRUE(platform::kitSetMusicVolume(play, 0));
    runUntil(1000 * kMs);
    ASSERT_TRUE(platform::kitClose());
    std::string error;
    EXPECT_TRUE(platform::kitHostWavOk(error)) << error;

    const Wav w = readWav(wav_path);
    ASSERT_EQ(w.channels, c.channels);
    ASSERT_EQ(w.rate, c.rate_hz);
    ASSERT_EQ(w.bits, c.bits);
    const size_t frame_bytes = static_cast<size_t>(c.channels * c.bits / 8);
    const size_t frames = w.data.size() / frame_bytes;
    // Up to one second of clock, mixed ahead by at most one tick.
    EXPECT_GE(frames, static_cast<size_t>(c.rate_hz));
    // At 48 kHz and 125 bpm a tick is 960 samples, so the limit is 48000 + 960 + 48 = 49008
    // frames; the last term is 1 ms of slack.
    EXPECT_LE(frames,
              static_cast<size_t>(c.rate_hz + xmw::tickSamples(125, c.rate_hz) + c.rate_hz / 1000));
    // 8-bit WAV samples are unsigned with their middle at 0x80. In 16 bits silence is 0 in both
    // bytes, so the data can be checked byte by byte.
    const int silence = c.bits == 8 ? 0x80 : 0x00;
    // Mixing to 8 bits leaves the last step of a silenced song at -1 (0x7F).
    const int tolerance = c.bits == 8 ? 1 : 0;
    // Counts bytes, not samples. The start is cut to a whole frame before it is multiplied by the
    // frame's size, so the range begins on a frame boundary.
    auto loudIn = [&](double from_s, double to_s) {
        size_t loud = 0;
        for (size_t i = static_cast<size_t>(from_s * c.rate_hz) * frame_bytes;
             i < static_cast<size_t>(to_s * c.rate_hz) * frame_bytes && i < w.data.size(); ++i)
            loud += std::abs(w.data[i] - silence) > tolerance;
        return loud;
    };
    EXPECT_EQ(loudIn(0.0, 0.300), 0u) << "before the song";
    // The first 2 ms of the song are left out. At 48 kHz in 16-bit stereo the range holds about
    // 95600 bytes and more than 4800 of them must be loud, a low bar that a silent file still
    // misses.
    EXPECT_GT(loudIn(0.302, 0.8), static_cast<size_t>(c.rate_hz / 10)) << "the song";
    // From the next tick on (at most 20 ms later), after libxmp's short anti-click ramp.
    EXPECT_EQ(loudIn(0.8 + 0.030, 1.0), 0u) << "after the volume went to 0";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, KitWav,
    ::testing::Values(WavCase{"stereo16_48k", platform::KitOutputMode::Stereo16, 48000, 2, 16},
                      WavCase{"mono16_44k", platform::KitOutputMode::Mono16, 44100, 1, 16},
                      WavCase{"stereo8_22k", platform::KitOutputMode::Stereo8, 22050, 2, 8},
                      WavCase{"mono8_11k", platform::KitOutputMode::Mono8, 11025, 1, 8}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(KitModules, HandlesFollowTheSongsLife) {
    writeSong(dir_.path() / "DEMO.XM", TestSong{});
    platform::kitStartup();
    platform::KitModuleHandle early = platform::kitLoadModule("DEMO.XM");
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(platform::kitPlayModule(early, 1), 0u) << "no output before kitInit";
    EXPECT_EQ(platform::kitLastError(), platform::kKitErrNotInitialised);
    platform::kitHostScriptSetup(platform::KitSetupAnswer::Accept, offlineSettings());
    ASSERT_TRUE(platform::kitSetupMenu());
    ASSERT_TRUE(platform::kitInit());

    platform::KitPlayHandle first = platform::kitPlayModule(early, 1);
    ASSERT_NE(first, 0u);
    platform::KitModuleHandle second_module = platform::kitLoadModule("DEMO.XM");
    // The kit plays one song at a time: starting the second ends the first, though the first
    // module stays loaded and can still be freed at the end.
    platform::KitPlayHandle second = platform::kitPlayModule(second_module, 1);
    ASSERT_NE(second, 0u);
    // A new handle for the new play is what lets the kit refuse the old one below instead of
    // acting on the song that replaced it.
    EXPECT_NE(second, first);
    platform::KitPlayStatus s;
    EXPECT_FALSE(platform::kitGetPlayStatus(first, &s)) << "a replaced song has no status";
    EXPECT_EQ(platform::kitLastError(), platform::kKitErrInvalidHandle);
    EXPECT_TRUE(platform::kitGetPlayStatus(second, &s));
    EXPECT_FALSE(platform::kitGetPlayStatus(0, &s));
    EXPECT_FALSE(platform::kitSetMusicVolume(first, 10));
    EXPECT_TRUE(platform::kitFreeModule(second_module));  // frees a playing song: it stops
    EXPECT_FALSE(platform::kitGetPlayStatus(second, &s));
    EXPECT_FALSE(platform::kitStopModule(second));
    EXPECT_FALSE(platform::kitFreeModule(second_module)) << "freed twice";
    EXPECT_FALSE(platform::kitFreeModule(nullptr));
    EXPECT_TRUE(platform::kitFreeModule(early));
}

class KitCorpus : public KitModules, public ::testing::WithParamInterface<const char*> {};

// The song's layout as the XM file stores it, read here on its own: the
// pattern of each position and the rows of each pattern stored.
struct XmLayout {
    std::vector<uint32_t> order;  // the pattern of each position
    std::vector<uint32_t> rows;   // the rows of each stored pattern
    uint32_t rowsOf(uint32_t pattern) const {
        // A position may name a pattern the file does not store: 64 empty rows.
        return pattern < rows.size() ? rows[pattern] : 64;
    }
};

XmLayout readXmLayout(const std::vector<uint8_t>& b) {
    auto le16 = [&](size_t at) { return static_cast<uint32_t>(b.at(at) | b.at(at + 1) << 8); };
    auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
    XmLayout layout;
    const uint32_t header_bytes = le32(60);  // counted from offset 60
    const uint32_t song_length = le16(64);
    const uint32_t pattern_count = le16(70);
    for (uint32_t p = 0; p < song_length; ++p) layout.order.push_back(b.at(80 + p));
    size_t at = 60 + header_bytes;
    for (uint32_t p = 0; p < pattern_count; ++p) {
        // length of this header, packing type, rows, packed data size
        layout.rows.push_back(le16(at + 5));
        at += le32(at) + le16(at + 7);
    }
    return layout;
}

// Each real module loads, plays looping, and reports positions and rows that
// exist in the song; every position is reached at its first row.
TEST_P(KitCorpus, RealModulesPlayAndReportPositionAndRow) {
    const std::filesystem::path file = support::corpusDir() / "xm" / GetParam();
    SKIP_WITHOUT_CORPUS_FILE(file);
    const XmLayout layout = readXmLayout(support::readFileBytes(file));
    ASSERT_FALSE(layout.order.empty());
    std::filesystem::copy_file(file, dir_.path() / "DEMO.XM");
    startKit();
    platform::KitModuleHandle module = platform::kitLoadModule("DEMO.XM");
    ASSERT_NE(module, nullptr) << platform::kitErrorText(platform::kitLastError());
    platform::KitPlayHandle play = platform::kitPlayModule(module, 1);
    ASSERT_NE(play, 0u);
    auto inTheSong = [&](uint32_t position, uint32_t row) {
        return position < layout.order.size() && row < layout.rowsOf(layout.order[position]);
    };
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (TimeNs t = 0; t < 20 * platform::kNsPerSecond; t += 16 * kMs) {
        runUntil(t);
        const platform::KitPlayStatus s = status(play);
        EXPECT_TRUE(inTheSong(s.position, s.row)) << "status " << s.position << "/" << s.row;
        seen.emplace(s.position, s.row);
    }
    EXPECT_GT(seen.size(), 10u) << "the status follows the song";

    // Every tick mixed: in the song, in the pattern its position names, and
    // a position entered (from another, or again as the song loops) at its
    // first row.
    const std::vector<platform::KitTickRecord> ticks = platform::kitHostTickHistory();
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.front().position, 0u);
    EXPECT_EQ(ticks.front().row, 0u);
    int entries = 0;
    for (size_t i = 0; i < ticks.size(); ++i) {
        const platform::KitTickRecord& tick = ticks[i];
        ASSERT_TRUE(inTheSong(tick.position, tick.row))
            << "tick " << i << ": " << tick.position << "/" << tick.row;
        EXPECT_EQ(tick.pattern, layout.order[tick.position]) << "tick " << i;
        if (i > 0 && (tick.position != ticks[i - 1].position ||
                      tick.loop_count != ticks[i - 1].loop_count)) {
            EXPECT_EQ(tick.row, 0u) << "position " << tick.position << " entered at tick " << i;
            ++entries;
        }
    }
    EXPECT_GT(entries, 0) << "the song goes on to another position, or loops";
    EXPECT_TRUE(platform::kitStopModule(play));
    EXPECT_TRUE(platform::kitFreeModule(module));
}

INSTANTIATE_TEST_SUITE_P(Corpus, KitCorpus,
                         ::testing::Values("mph.xm", "finalman-quickie.xm",
                                           "cerror-bomberclone_numero_2.xm", "satisfy.xm",
                                           "walk.xm", "clanbeat.xm"),
                         [](const auto& case_info) {
                             // GoogleTest takes letters, digits and underscores in a test name, so
                             // finalman-quickie.xm becomes finalman_quickie_xm.
                             std::string n = case_info.param;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// Clock output with no WAV file is heard by no one, so the kit mutes the
// song's channels there: the ticks, their samples and the song's way through
// its patterns must be the same as when the mix is written out.
struct UnheardCase {
    const char* name;
    const char* corpus_file;  // null: the test song
};

class KitUnheard : public KitModules, public ::testing::WithParamInterface<UnheardCase> {
  protected:
    std::vector<platform::KitTickRecord> ticksOfRun(bool with_wav) {
        // SetUp did this once, but each run needs the clock at 0 again, or the sample numbers of
        // the second run would be shifted. Both runs then start the song at the same 37 ms.
        freshMachine();
        if (with_wav) platform::kitHostSetWavOutput((dir_.path() / "out.wav").string());
        runUntil(37 * kMs);
        startKit();
        platform::KitPlayHandle play =
            platform::kitPlayModule(platform::kitLoadModule("DEMO.XM"), 1);
        EXPECT_NE(play, 0u);
        // 60 s: past the end of the test song many times, and within the
        // record's ring for any tempo.
        runUntil(60 * platform::kNsPerSecond);
        std::vector<platform::KitTickRecord> ticks = platform::kitHostTickHistory();
        EXPECT_TRUE(platform::kitClose());
        platform::kitHostReset();
        return ticks;
    }
};

TEST_P(KitUnheard, TicksAreTheSameWithAndWithoutTheWavFile) {
    const UnheardCase& c = GetParam();
    if (c.corpus_file) {
        const std::filesystem::path file = support::corpusDir() / "xm" / c.corpus_file;
        SKIP_WITHOUT_CORPUS_FILE(file);
        std::filesystem::copy_file(file, dir_.path() / "DEMO.XM");
    } else {
        // Places 0, 1, 0 play 16, 8 and 16 rows, and later passes repeat the last two: 24 rows or
        // 1.44 s, about forty times in the minute.
        writeSong(dir_.path() / "DEMO.XM", TestSong{{16, 8}, {0, 1, 0}, 1, 3, 125});
    }
    const std::vector<platform::KitTickRecord> heard = ticksOfRun(true);
    const std::vector<platform::KitTickRecord> unheard = ticksOfRun(false);
    // Keeps two empty or broken-off histories from passing as equal. The test song gives close to
    // 3000 ticks of 20 ms in a minute.
    ASSERT_GT(heard.size(), 1000u);
    ASSERT_EQ(unheard.size(), heard.size());
    for (size_t i = 0; i < heard.size(); ++i) {
        const platform::KitTickRecord& a = heard[i];
        const platform::KitTickRecord& b = unheard[i];
        // Stops at the first difference, as one tick of another length shifts the start sample of
        // those that follow.
        ASSERT_TRUE(a.start_sample == b.start_sample && a.position == b.position &&
                    a.pattern == b.pattern && a.row == b.row && a.loop_count == b.loop_count)
            << "tick " << i << ": sample " << a.start_sample << " / " << b.start_sample
            << ", position " << a.position << " / " << b.position << ", row " << a.row << " / "
            << b.row << ", loop " << a.loop_count << " / " << b.loop_count;
    }
}

INSTANTIATE_TEST_SUITE_P(Songs, KitUnheard,
                         ::testing::Values(UnheardCase{"test_song", nullptr},
                                           UnheardCase{"mph", "mph.xm"},
                                           UnheardCase{"finalman_quickie", "finalman-quickie.xm"},
                                           UnheardCase{"satisfy", "satisfy.xm"},
                                           UnheardCase{"clanbeat", "clanbeat.xm"}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// Corpus songs with a restart position loop back to it.
TEST_F(KitModules, CorpusSongLoopsFromItsRestartPosition) {
    const std::filesystem::path file = support::corpusDir() / "xm" / "finalman-quickie.xm";
    SKIP_WITHOUT_CORPUS_FILE(file);
    std::filesystem::copy_file(file, dir_.path() / "DEMO.XM");
    startKit();
    platform::KitPlayHandle play = platform::kitPlayModule(platform::kitLoadModule("DEMO.XM"), 1);
    ASSERT_NE(play, 0u);
    // 1:37 long: run past its end and look at where the second pass starts.
    std::vector<uint32_t> heard = positionsHeard(play, 110 * platform::kNsPerSecond);
    // Place 24 is the one the song leaves to start again. The entry after it must be 5, the
    // restart position, and not 0; the 110 s leave about 13 s of the second pass to hear it in.
    auto wrap = std::find(heard.begin() + 1, heard.end(), 24u);
    ASSERT_NE(wrap, heard.end());
    ASSERT_NE(wrap + 1, heard.end());
    EXPECT_EQ(*(wrap + 1), 5u);
}

// The copy carries the name of a module, so the refusal must come from its contents, and the kit
// must not unpack the file and load what is inside.
TEST_F(KitModules, CompressedCorpusFileIsNotAModule) {
    const std::filesystem::path file = support::corpusDir() / "xm" / "not-an-xm.xm.gz";
    SKIP_WITHOUT_CORPUS_FILE(file);
    std::filesystem::copy_file(file, dir_.path() / "DEMO.XM");
    startKit();
    EXPECT_EQ(platform::kitLoadModule("DEMO.XM"), nullptr);
    EXPECT_EQ(platform::kitLastError(), platform::kKitErrNotModule);
    EXPECT_STREQ(platform::kitErrorText(platform::kitLastError()), "Not a module file: DEMO.XM");
}

}  // namespace
