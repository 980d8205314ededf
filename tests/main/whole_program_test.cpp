// The whole program, run offline on the virtual clock with test songs whose
// rows come at known times and pictures of one colour each, checked through
// its trace, its console output, what it left on standard input and its exit
// status.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "demo_run.h"
#include "gif_writer.h"
#include "main/demo_driver.h"
#include "support/corpus.h"
#include "support/temp_folder.h"
#include "xm_writer.h"

namespace {

namespace fs = std::filesystem;

// The first test compares the trace's header line with this whole text, so renaming, adding or
// reordering a column has to be matched here.
constexpr const char* kTraceHeader = "frame\ttime_ms\tposition\trow\tscene\tfb_crc32";
// Also the index of the first demo frame in a trace: frames 0 to 364 are the loading screen and
// frame 365 is the first one of the show.
constexpr int kLoadingFrames = 365;  // 300 shown, 64 fading, 1 black
constexpr int kSpeed = 3;
constexpr int kBpm = 125;              // 3 ticks of 20 ms: a row lasts 60 ms, over 3 frames
constexpr const char* kAccept = "\r";  // accepts the sound set-up's defaults

// The pictures by file stem, each filled with its own palette index.
const std::pair<const char*, uint8_t> kPictures[] = {
    {"loading", 200}, {"isologo", 10}, {"ihmis", 11},  {"soppa0", 12},  {"soppa1", 13},
    {"soppa2", 14},   {"soppa3", 15},  {"soppa4", 16}, {"aika0", 17},   {"aika1", 18},
    {"aika2", 19},    {"soppa5", 20},  {"soppaC", 21}, {"isomaku", 22},
};

// The checksum of a 320 by 200 frame whose 64000 bytes all hold `value`, as eight lower-case hex
// digits with leading zeros, so that it can be compared as text with the trace's last column.
std::string crcOfFilled(uint8_t value) {
    const std::vector<uint8_t> frame(64000, value);
    char text[16];
    // The inner call with a null buffer returns zlib's starting value, and the outer one runs the
    // whole frame through it.
    std::snprintf(text, sizeof text, "%08lx", crc32(crc32(0L, Z_NULL, 0), frame.data(), 64000));
    return text;
}

// A song of one channel: short 8-row patterns everywhere but at position 8
// (64 rows, so that every row of its spans is seen) and at position 13, whose
// pattern has `last_rows` rows.
xmw::Module testSong(int last_rows, int positions = 14) {
    xmw::Module song;
    song.channels = 1;
    song.speed = kSpeed;
    song.bpm = kBpm;
    song.instruments.push_back(xmw::synthInstrument("tone", xmw::Wave::Square));
    // Patterns are used below by the order in which they are added: 0 is the short one, 1 has 64
    // rows and 2 has `last_rows` rows.
    xmw::Pattern& short_pattern = song.addPattern(8);
    short_pattern.at(0, 0) = xmw::Cell{xmw::note("C-4"), 1};
    song.addPattern(64).at(0, 0) = xmw::Cell{xmw::note("E-4"), 1};
    song.addPattern(last_rows).at(0, 0) = xmw::Cell{xmw::note("G-4"), 1};
    for (int position = 0; position < positions; ++position) {
        // With the default 14 positions the last one plays pattern 2. If `last_rows` is 64 the
        // song gets past row 50 there and the show ends; if it is 32 the song goes round again.
        song.orders.push_back(position == 8 ? 1 : position == 13 ? 2 : 0);
    }
    return song;
}

// Each test gets a new, empty folder. A test writes just the files it is about before calling
// run(), so a missing song or missing pictures are made by leaving out the call that writes them.
class WholeProgramTest : public ::testing::Test {
  protected:
    void writeSong(const xmw::Module& song) {
        ASSERT_TRUE(xmw::saveXm(song, (folder_ / "DEMO.XM").string()));
    }

    // As every pixel of a picture has the same index, a frame that shows it is 64000 equal bytes,
    // and its checksum tells which picture was on screen.
    void writePictures() {
        fs::create_directories(folder_ / "img");
        for (const auto& [stem, value] : kPictures) {
            gifwriter::GifImage image;
            image.width_px = 320;
            image.height_px = 200;
            image.pixels.assign(64000, value);
            image.colours_rgb.assign(768, 0);
            // Entry i is red i with no green or blue, so the 256 colours all differ: picture
            // "loading" with index 200 is (200, 0, 0).
            for (int i = 0; i < 256; ++i) image.colours_rgb[3 * i] = static_cast<uint8_t>(i);
            std::string error;
            ASSERT_TRUE(gifwriter::writeGifFile(
                (folder_ / "img" / (std::string(stem) + ".gif")).string(), image, error))
                << error;
        }
    }

    // Runs the program in the test's folder with `input` on standard input. The trace is asked for
    // here, so tests pass in `extra` just what they need on top, such as a limit.
    DemoRun run(const std::string& input, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--offline", "--trace", "trace.tsv"};
        args.insert(args.end(), extra.begin(), extra.end());
        return runDemo(folder_, {args, input, false});
    }

    // Must stay above folder_: members are initialised in the order they are declared, and folder_
    // takes its path from this one.
    support::TempFolder temp_;
    const fs::path folder_ = temp_.path();
};

// The loading screen's frames come first, in order, all "loading".
void expectLoadingScreen(const std::vector<TraceRow>& trace) {
    // Fatal because the loop below indexes the first 365 rows; a shorter trace would be read past
    // its end.
    ASSERT_GE(trace.size(), static_cast<size_t>(kLoadingFrames));
    for (int i = 0; i < kLoadingFrames; ++i) {
        // Frame numbers start at 0 and equal the index in the trace, so a frame that was dropped
        // or written twice shows up here.
        EXPECT_EQ(trace[i].frame, i);
        EXPECT_EQ(trace[i].scene, "loading") << "frame " << i;
        EXPECT_EQ(trace[i].position, 0u);
        EXPECT_EQ(trace[i].row, 0u);
    }
}

// Checksums by scene name, worked out once at the first call. The keys are the file stems, which
// are also the names in the trace's scene column, so a traced scene can be looked up directly.
const std::map<std::string, std::string>& pictureCrcs() {
    static const std::map<std::string, std::string> crcs = [] {
        std::map<std::string, std::string> m;
        for (const auto& [stem, value] : kPictures) m[stem] = crcOfFilled(value);
        return m;
    }();
    return crcs;
}

// No limit is given, so it is the song that has to end the run. Up to the end of row 50 at
// position 13 it plays 12 short positions of 480 ms, 64 rows at position 8 (3840 ms) and 51 rows
// (3060 ms), 12.66 s in all.
TEST_F(WholeProgramTest, ASongThatReachesTheEndPointShowsTheTimelineAndEndsThere) {
    writeSong(testSong(64));
    writePictures();
    const DemoRun result = run(kAccept);
    ASSERT_CHILD_STATUS(result, 0);
    EXPECT_EQ(result.trace_header, kTraceHeader);
    EXPECT_NE(result.out.find("Please wait..."), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("MIDAS error"), std::string::npos) << result.out;
    expectLoadingScreen(result.trace);
    EXPECT_EQ(result.trace[0].crc, pictureCrcs().at("loading"));
    EXPECT_EQ(result.trace[kLoadingFrames - 1].crc, crcOfFilled(0))
        << "the black frame after the fade";

    // From here demo[i] is trace[365 + i], which is what the frame number check in the loop relies
    // on.
    const std::vector<TraceRow> demo(result.trace.begin() + kLoadingFrames, result.trace.end());
    ASSERT_FALSE(demo.empty());
    // The first frame is drawn before the first poll.
    EXPECT_EQ(demo.front().position, 0u);
    EXPECT_EQ(demo.front().row, 0u);
    EXPECT_EQ(demo.front().scene, "isologo");
    EXPECT_EQ(demo.front().crc, pictureCrcs().at("isologo"));

    // Filled by the loop below with one entry for each row seen at position 8. A row lasts several
    // frames and later ones overwrite the entry, so the map's size is the number of different rows
    // shown.
    std::map<uint32_t, std::string> position8_scene_by_row;
    for (size_t i = 0; i < demo.size(); ++i) {
        const TraceRow& frame = demo[i];
        EXPECT_EQ(frame.frame, static_cast<long>(kLoadingFrames + i));
        // The expected scene comes from sceneFor() itself, so this loop proves that a frame shows
        // the scene of its own position and row. The fixed names in `spans` further down check the
        // choice sceneFor() makes.
        const std::string expected = sceneName(sceneFor(frame.position, frame.row));
        ASSERT_EQ(frame.scene, expected)
            << "frame " << frame.frame << " at " << frame.position << "/" << frame.row;
        // "wobble" has no entry in kPictures, so its frames have no known checksum and at() would
        // throw for that name.
        if (expected != "wobble") {
            EXPECT_EQ(frame.crc, pictureCrcs().at(expected)) << "frame " << frame.frame;
        }
        EXPECT_FALSE(frame.position == 13 && frame.row > 50)
            << "frame " << frame.frame << " shown past the end";
        if (frame.position == 8) position8_scene_by_row[frame.row] = frame.scene;
        if (i > 0) {
            const TraceRow& before = demo[i - 1];
            EXPECT_GT(frame.time_ms, before.time_ms);
            // The row may fall when the position rises, as from 7/7 to 8/0, and may stay the same
            // while a row lasts. A step such as 8/12 to 8/11, or a jump back to an earlier
            // position, fails.
            EXPECT_TRUE(frame.position > before.position ||
                        (frame.position == before.position && frame.row >= before.row))
                << "the song went back at frame " << frame.frame;
        }
    }
    // Every row of position 8 was on screen with its span's picture.
    ASSERT_EQ(position8_scene_by_row.size(), 64u);
    // The first and last row of each span, so that a border moved by one row is caught: row 7
    // still has aika0 and row 8 already has aika1.
    const std::pair<uint32_t, const char*> spans[] = {
        {0, "aika0"},  {7, "aika0"},  {8, "aika1"},   {11, "aika1"}, {12, "aika2"},
        {16, "aika2"}, {17, "aika0"}, {19, "aika0"},  {20, "aika1"}, {21, "aika1"},
        {22, "aika2"}, {31, "aika2"}, {32, "soppa4"}, {63, "soppa4"}};
    for (const auto& [row, scene] : spans)
        EXPECT_EQ(position8_scene_by_row[row], scene) << "row " << row;

    // Every position was shown; the last frame is position 13 row 50: the
    // pass at row 51 ended the loop without presenting its frame.
    std::set<uint32_t> positions;
    // The set drops repeats, and the loop above saw no step back, so 14 entries ending at position
    // 13 mean that no position was skipped.
    for (const TraceRow& frame : demo) positions.insert(frame.position);
    EXPECT_EQ(positions.size(), 14u);
    EXPECT_EQ(demo.back().position, 13u);
    EXPECT_EQ(demo.back().row, 50u);
    EXPECT_EQ(demo.back().scene, "isomaku");
    // The key that accepted the set-up was read, and nothing else was sent.
    EXPECT_EQ(result.input_left, "");
}

TEST_F(WholeProgramTest, ASongThatNeverReachesTheEndPointRunsUntilTheLimit) {
    // Position 13 has only 32 rows: the song loops without passing row 50.
    writeSong(testSong(32));
    // The limit is in seconds. One pass of this song takes 12 x 480 + 3840 + 1920 = 11520 ms, so
    // 30 s leave room for it to start again after the loading screen. No pictures are written,
    // which is why the loop below compares scene names and no checksums.
    const DemoRun result = run(kAccept, {"--limit", "30"});
    ASSERT_CHILD_STATUS(result, 0);
    expectLoadingScreen(result.trace);
    bool looped = false;
    // Starts at the second demo frame so that the frame before it is a demo frame too; a fall in
    // position then means that the song looped.
    for (size_t i = kLoadingFrames + 1; i < result.trace.size(); ++i) {
        const TraceRow& frame = result.trace[i];
        EXPECT_EQ(frame.scene, sceneName(sceneFor(frame.position, frame.row)));
        if (frame.position < result.trace[i - 1].position) looped = true;
    }
    EXPECT_TRUE(looped) << "the song should have looped";
    ASSERT_GT(result.trace.size(), static_cast<size_t>(kLoadingFrames));
    const double last_ms = result.trace.back().time_ms;
    // The key test after the first frame presented at the limit ends the run.
    EXPECT_NEAR(last_ms, 30000.0, 2 * 1000.0 / 59.94);
}

// Real songs nobody here wrote, under the user's own spelling of the name.
struct CorpusSongCase {
    const char* file;
    // The name the song gets in the test's folder. Neither spelling used is the upper-case DEMO.XM
    // of the other tests, so a run that plays the song shows that letter case does not matter.
    const char* saved_as;
};

void PrintTo(const CorpusSongCase& c, std::ostream* os) {
    *os << c.file;
}

class CorpusSongTest : public WholeProgramTest,
                       public ::testing::WithParamInterface<CorpusSongCase> {};

// The songs come from the corpus folder and the test is skipped where they are not there. The loop
// below has to hold for whatever positions and rows a real song visits, as sceneFor() gives the
// expected scene for each frame.
TEST_P(CorpusSongTest, ASongThatNeverPassesRow50AtPosition13RunsUntilTheLimit) {
    const fs::path song = support::corpusDir() / "xm" / GetParam().file;
    SKIP_WITHOUT_CORPUS_FILE(song);
    fs::copy_file(song, folder_ / GetParam().saved_as);
    const DemoRun result = run(kAccept, {"--limit", "20"});
    ASSERT_CHILD_STATUS(result, 0);
    expectLoadingScreen(result.trace);
    ASSERT_GT(result.trace.size(), static_cast<size_t>(kLoadingFrames));
    for (size_t i = kLoadingFrames; i < result.trace.size(); ++i) {
        const TraceRow& frame = result.trace[i];
        ASSERT_EQ(frame.scene, sceneName(sceneFor(frame.position, frame.row)))
            << "frame " << frame.frame;
        EXPECT_FALSE(frame.position == 13 && frame.row > 50) << "frame " << frame.frame;
    }
    // Two frames of leeway at 59.94 Hz, about 33.4 ms, because the run ends on a frame and not
    // exactly at the limit.
    EXPECT_NEAR(result.trace.back().time_ms, 20000.0, 2 * 1000.0 / 59.94);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusSongTest,
                         ::testing::Values(CorpusSongCase{"mph.xm", "demo.xm"},
                                           CorpusSongCase{"walk.xm", "Demo.Xm"}),
                         [](const auto& case_info) {
                             // Test names may hold letters, digits and underscores but no dot, so
                             // the file name itself cannot be used. A third song needs a branch of
                             // its own here, as two cases may not share a name.
                             return std::string(case_info.param.file[0] == 'm' ? "mph" : "walk");
                         });

// Both keys are waiting from the start: the first accepts the set-up and "k" is still there when
// the show is about to begin. It does not shorten the loading screen, and it is noticed without
// being read.
TEST_F(WholeProgramTest, AKeyDuringTheLoadingScreenEndsBeforeTheFirstFrameAndStaysUnread) {
    writeSong(testSong(64));
    const DemoRun result = run(std::string(kAccept) + "k");
    EXPECT_CHILD_STATUS(result, 0);
    // The loading screen, then not one demo frame.
    expectLoadingScreen(result.trace);
    EXPECT_EQ(result.trace.size(), static_cast<size_t>(kLoadingFrames));
    EXPECT_EQ(result.input_left, "k");
    EXPECT_EQ(result.out.find("MIDAS error"), std::string::npos) << result.out;
}

// The pictures are there, so the song is the one thing missing. The loading screen runs in full
// and the failure comes before a demo frame is shown.
TEST_F(WholeProgramTest, AMissingSongIsASoundFailureAfterTheLoadingScreen) {
    writePictures();
    const DemoRun result = run(kAccept);
    EXPECT_CHILD_STATUS(result, 255);
    const size_t wait = result.out.find("Please wait...");
    const size_t error = result.out.find("MIDAS error: ");
    ASSERT_NE(wait, std::string::npos) << result.out;
    ASSERT_NE(error, std::string::npos) << result.out;
    EXPECT_LT(wait, error);
    EXPECT_EQ(result.out.back(), '\n');
    // The first line end after the start of the message is also the last character of the output,
    // so the message is one line and nothing follows it.
    EXPECT_EQ(result.out.find('\n', error), result.out.size() - 1) << "one line, the last";
    EXPECT_EQ(result.trace.size(), static_cast<size_t>(kLoadingFrames));
}

// Every file the program opened in `folder` and its img folder, by name.
class OpenWatch {
  public:
    // The img folder is created first because a watch needs an existing folder, and it gets a
    // watch of its own because inotify does not look into subfolders. Non-blocking reads let
    // opened() stop when the queue is empty.
    explicit OpenWatch(const fs::path& folder) : fd_(inotify_init1(IN_NONBLOCK)) {
        fs::create_directories(folder / "img");
        inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
        inotify_add_watch(fd_, (folder / "img").c_str(), IN_OPEN);
    }
    ~OpenWatch() { close(fd_); }
    // Takes the waiting events off the queue, so a second call would report just the opens since
    // the first. Names come without their folder, and a file opened several times appears once.
    std::set<std::string> opened() {
        std::set<std::string> names;
        // The buffer is read through inotify_event pointers and so needs that type's alignment.
        alignas(inotify_event) char buffer[8192];
        ssize_t got = 0;
        while ((got = read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                // An event about the watched folder itself carries no name and has length 0.
                if (event->len > 0) names.insert(event->name);
                // Events vary in size: a fixed header, then `len` bytes of name, which include the
                // padding that aligns the next event.
                p += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }

  private:
    int fd_;
};

TEST_F(WholeProgramTest, LeavingTheSetUpEndsAtOnceReadingNoPictureAndNoMusic) {
    writeSong(testSong(64));
    writePictures();
    // Made after the files are written, since writing them opens them too and would be counted as
    // reads by the program.
    OpenWatch watch(folder_);
    const DemoRun result = run("\x1b");
    EXPECT_CHILD_STATUS(result, 0);
    EXPECT_NE(result.out.find("EXITED!\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("Please wait..."), std::string::npos) << result.out;
    EXPECT_TRUE(result.trace.empty());
    const std::set<std::string> opened = watch.opened();
    for (const auto& [stem, value] : kPictures)
        EXPECT_EQ(opened.count(std::string(stem) + ".gif"), 0u) << stem;
    EXPECT_EQ(opened.count("DEMO.XM"), 0u);
}

TEST_F(WholeProgramTest, ThePicturesAndTheSongAreReadWhenTheSetUpIsAccepted) {
    // The counterpart of the test above: the watch does see the reads.
    writeSong(testSong(64));
    writePictures();
    OpenWatch watch(folder_);
    // The extra key ends the run right after the loading screen, so the opens counted below all
    // happened before the first demo frame.
    const DemoRun result = run(std::string(kAccept) + "k");
    EXPECT_CHILD_STATUS(result, 0);
    const std::set<std::string> opened = watch.opened();
    for (const auto& [stem, value] : kPictures)
        EXPECT_EQ(opened.count(std::string(stem) + ".gif"), 1u) << stem;
    EXPECT_EQ(opened.count("DEMO.XM"), 1u);
}

// One command line and how it must end. The two text fields are looked for anywhere in their
// stream, so they hold a telling part and not the whole text.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* out_part;  // in standard output
    const char* err_part;  // in standard error
};

void PrintTo(const CommandLineCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandLineTest : public WholeProgramTest,
                        public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLineTest, EndsWithItsStatusAndText) {
    const CommandLineCase& c = GetParam();
    // Calls runDemo() directly because run() would add --offline and --trace, and these cases need
    // exactly their own arguments.
    const DemoRun result = runDemo(folder_, {c.args, "", false});
    EXPECT_CHILD_STATUS(result, c.status);
    EXPECT_NE(result.out.find(c.out_part), std::string::npos) << result.out;
    EXPECT_NE(result.err.find(c.err_part), std::string::npos) << result.err;
    // A failure is one line of the program's own and nothing else (no
    // display library gets to add complaints of its own).
    if (c.status == 0) {
        EXPECT_EQ(result.err, "");
    } else {
        // Six characters are the length of "demo: ". Together with the count of line ends this
        // makes the whole of standard error a single line that starts with the program's name.
        EXPECT_EQ(result.err.compare(0, 6, "demo: "), 0) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

// Status 2 is for a command line that is refused, status 1 for an accepted one that cannot be
// carried out, such as a trace in a folder that does not exist.
const CommandLineCase kCommandLineCases[] = {
    {"Help", {"--help"}, 0, "Usage: demo", ""},
    {"UnknownOption", {"--bogus"}, 2, "", "unknown option '--bogus'"},
    {"BadValue", {"--window", "wide"}, 2, "", "--window wants"},
    {"Argument", {"DEMO.XM"}, 2, "", "unexpected argument"},
    // No display in the environment and no --headless.
    {"NoDisplay", {}, 1, "", "demo: "},
    {"TraceNotWritable",
     {"--offline", "--trace", "no-such-folder/trace.tsv"},
     1,
     "",
     "no-such-folder/trace.tsv"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineTest, ::testing::ValuesIn(kCommandLineCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
