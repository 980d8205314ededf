// The options a user meets first, on the built program: -h, --version,
// --setup accept (a start without a terminal or any input), --content (the
// demo's files from another folder while relative paths keep meaning the
// folder the demo was started in) and --check (what the demo will make of
// a content folder, with its status).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo_run.h"
#include "gif_writer.h"
#include "image/picture_set.h"
#include "support/child.h"
#include "xm_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kLoadingFrames = 365;

// A one-colour picture with every pixel at index 7. Its colour table is always written in full,
// which the edits at kImageAt depend on.
std::vector<uint8_t> pictureBytes(int width_px = 320, int height_px = 200) {
    gifwriter::GifImage image;
    image.width_px = width_px;
    image.height_px = height_px;
    image.pixels.assign(static_cast<size_t>(width_px) * height_px, 7);
    image.colours_rgb.assign(gifwriter::kColourTableBytes, 40);
    return gifwriter::encodeGif87a(image);
}

void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the program under test opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

class UserOptions : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // made.
        char pattern[] = "/tmp/demo-options-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        // With an error code the removal reports failure without throwing, so clean-up can't fail
        // a test.
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    // DEMO.XM and all fourteen pictures, good, in `content`.
    static void writeContent(const fs::path& content, bool reaches_the_end_point = true) {
        fs::create_directories(content / "img");
        ASSERT_TRUE(xmw::saveXm(quickSong(reaches_the_end_point), (content / "DEMO.XM").string()));
        for (const PictureFile& file : kPictureFiles)  // "img\\NAME.gif"
            writeBytes(content / "img" / (file.fileName + 4), pictureBytes());
    }

    fs::path folder_;
};

TEST_F(UserOptions, HelpHasAShortNameAndListsTheStatuses) {
    for (const char* name : {"-h", "--help"}) {
        // The braces hold the arguments, an empty standard input and no access to the display.
        const DemoRun run = runDemo(folder_, {{name}, "", false});
        EXPECT_EQ(run.status, 0) << name;
        EXPECT_EQ(run.out.rfind("Usage: demo", 0), 0u) << name;
        for (const char* status :
             {"255", "128+N", "130", "--setup", "--content", "--check", "--version"})
            EXPECT_NE(run.out.find(status), std::string::npos) << status;
    }
}

TEST_F(UserOptions, VersionPrintsTheVersion) {
    const DemoRun run = runDemo(folder_, {{"--version"}, "", false});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("demo ", 0), 0u) << run.out;
    EXPECT_EQ(run.out.back(), '\n');
}

// With no input at all (a launcher, < /dev/null) the set-up reads its end
// and the demo ends with "EXITED!"; --setup accept starts the show anyway.
TEST_F(UserOptions, SetupAcceptStartsTheShowWithoutReadingInput) {
    writeContent(folder_);
    // The same folder serves both runs, so --setup accept is what makes the difference, not the
    // content.
    const DemoRun declined = runDemo(folder_, {{"--offline"}, "", false});
    EXPECT_EQ(declined.out, "EXITED!\n");
    const DemoRun run =
        runDemo(folder_, {{"--offline", "--setup", "accept", "--trace", "t.tsv"}, "", false});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("EXITED!"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Please wait..."), std::string::npos) << run.out;
    EXPECT_GT(run.trace.size(), kLoadingFrames) << "the show ran past the loading screen";
    // Position 13 is where quickSong's last, longer pattern plays, so the show ran through to its
    // end point.
    EXPECT_EQ(run.trace.back().position, 13u);
}

TEST_F(UserOptions, ContentComesFromTheFolderAndRelativePathsFromWhereTheDemoStarted) {
    const fs::path content = folder_ / "content";
    const fs::path here = folder_ / "here";
    writeContent(content);
    fs::create_directories(here);
    // The program starts in here, with the content given as an absolute path. The carriage return
    // accepts the set-up, since --setup isn't passed. Trace and capture are relative, so they must
    // land in here, and the checks below also look that nothing was left in content.
    const DemoRun run = runDemo(here, {{"--offline", "--content", content.string(), "--trace",
                                        "t.tsv", "--capture", "frames/"},
                                       "\r",
                                       false});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_GT(run.trace.size(), kLoadingFrames) << "the trace is in the folder the demo started in";
    EXPECT_TRUE(fs::exists(here / "frames" / "frame_000000.png"));
    EXPECT_FALSE(fs::exists(content / "t.tsv"));
    EXPECT_FALSE(fs::exists(content / "frames"));
    EXPECT_NE(run.trace.back().scene, "loading") << "the pictures and the song came from --content";
}

TEST_F(UserOptions, AContentFolderThatIsNotThereIsSaidSo) {
    const DemoRun run = runDemo(folder_, {{"--content", "nowhere"}, "\r", false});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("nowhere"), std::string::npos) << run.err;
}

// --check: every way a picture can go wrong is named on its own line, with
// status 1; a good folder gives "All is well." and status 0.
struct CheckCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    const char* stem;                       // the picture made wrong; null: none
    void (*make)(const fs::path& picture);  // null: removed
    bool song_reaches_the_end_point;
    int status;
    const char* line_part;  // on the picture's line (or the song's)
};
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

// A GIF starts with a 6-byte signature and a 7-byte screen descriptor, then 256 colours of 3
// bytes: 13 + 768 = 781. This holds for pictures from pictureBytes, with their full global table.
constexpr size_t kImageAt = 13 + 768;  // the image descriptor, behind the global table

// A fifo has the right name but isn't a regular file, and is expected to be reported as missing.
const CheckCase kCheckCases[] = {
    {"AllGood", nullptr, nullptr, true, 0, "All is well."},
    {"Missing", "aika1", nullptr, true, 1, "img\\aika1.gif: missing"},
    {"Fifo", "aika1", [](const fs::path& p) { mkfifo(p.c_str(), 0644); }, true, 1,
     "img\\aika1.gif: missing"},
    {"NotAGif", "ihmis",
     [](const fs::path& p) {
         writeBytes(p, {'h', 'e', 'l', 'l', 'o'});
     },
     true, 1, "not a GIF file"},
    {"WrongSize", "soppa3", [](const fs::path& p) { writeBytes(p, pictureBytes(256, 200)); }, true,
     1, "the image is 256x200, not 320x200"},
    {"ExtensionFirst", "soppa0",
     [](const fs::path& p) {
         std::vector<uint8_t> bytes = pictureBytes();
         // A graphic control extension: introducer, label, a size of 4, four data bytes and the
         // terminator. Put in at 781, it pushes the image descriptor back by 8 bytes.
         const uint8_t control[] = {0x21, 0xF9, 0x04, 0, 0, 0, 0, 0};
         bytes.insert(bytes.begin() + kImageAt, std::begin(control), std::end(control));
         writeBytes(p, bytes);
     },
     true, 1, "an extension block before the image"},
    {"LocalColourTable", "isomaku",
     [](const fs::path& p) {
         std::vector<uint8_t> bytes = pictureBytes();
         // Byte 9 of the descriptor holds the flags. 0x80 announces a local colour table and the
         // low bits, 7, give its size as 2 to the power of 7 + 1, so 256 colours.
         bytes[kImageAt + 9] |= 0x87;
         // The 768 bytes announced must follow the 10-byte descriptor directly, at 791, or the
         // image data would be read as colours.
         bytes.insert(bytes.begin() + kImageAt + 10, 768, 0);
         writeBytes(p, bytes);
     },
     true, 1, "a local colour table"},
    {"Interlaced", "soppa5",
     [](const fs::path& p) {
         std::vector<uint8_t> bytes = pictureBytes();
         // Sets the interlace flag alone; the rows need no reordering, as all pixels are alike.
         bytes[kImageAt + 9] |= 0x40;
         writeBytes(p, bytes);
     },
     true, 1, "interlaced"},
    {"MoreFrames", "loading",
     [](const fs::path& p) {
         std::vector<uint8_t> bytes = pictureBytes();
         // Takes the image from its descriptor up to the trailer, which is the file's last byte.
         // The separate copy is needed because a vector can't insert a range of its own elements.
         const std::vector<uint8_t> image(bytes.begin() + kImageAt, bytes.end() - 1);
         // Goes in before the trailer, so the file still ends properly and now holds two images.
         bytes.insert(bytes.end() - 1, image.begin(), image.end());
         writeBytes(p, bytes);
     },
     true, 1, "2 frames"},
    {"SongWithoutTheEndPoint", nullptr, nullptr, false, 1, "never reaches position 13 past row 50"},
};

// Adds the parameter through WithParamInterface because UserOptions already derives from Test;
// TestWithParam would bring in a second Test base.
class ContentCheck : public UserOptions, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ContentCheck, NamesWhatIsWrongAndSaysSoInItsStatus) {
    const CheckCase& c = GetParam();
    writeContent(folder_, c.song_reaches_the_end_point);
    if (c.stem != nullptr) {
        const fs::path picture = folder_ / "img" / (std::string(c.stem) + ".gif");
        // Removed first, so that a null make leaves the picture missing and mkfifo finds the name
        // free.
        fs::remove(picture);
        if (c.make != nullptr) c.make(picture);
    }
    const DemoRun run = runDemo(folder_, {{"--check"}, "", false});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE(run.out.find(c.line_part), std::string::npos) << run.out;
    if (c.stem != nullptr) {
        // The part is on the picture's own line or right under it.
        const size_t line = run.out.find(std::string("img\\") + c.stem + ".gif");
        ASSERT_NE(line, std::string::npos) << run.out;
        // The + 1 allows both to start at the same place, as when the part is itself the picture's
        // line, such as img\aika1.gif: missing.
        EXPECT_LT(line, run.out.find(c.line_part) + 1) << run.out;
    }
    // With status 1 the text must be absent; with status 0 its presence is already demanded
    // through line_part.
    EXPECT_EQ(run.out.find("All is well."),
              c.status == 0 ? run.out.find("All is well.") : std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Content, ContentCheck, ::testing::ValuesIn(kCheckCases),
                         [](const ::testing::TestParamInfo<CheckCase>& param_info) {
                             return param_info.param.name;
                         });

// The check reads a picture where the reader reads it: the colour table
// always 3 * 2^(N+1) bytes, whatever the screen descriptor's flag says, so
// with the flag cleared the image behind the table is still found.
TEST_F(UserOptions, TheCheckFindsThePictureWhereTheReaderTakesIt) {
    writeContent(folder_);
    std::vector<uint8_t> bytes = pictureBytes();
    bytes[10] &= 0x7F;  // the global colour table flag
    writeBytes(folder_ / "img" / "aika2.gif", bytes);
    const DemoRun run = runDemo(folder_, {{"--check"}, "", false});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const size_t line = run.out.find("img\\aika2.gif: found as img/aika2.gif (");
    ASSERT_NE(line, std::string::npos) << run.out;
    const std::string rest = run.out.substr(line, run.out.find("img\\soppa5.gif") - line);
    EXPECT_NE(rest.find(", 320x200):\n  no global colour table"), std::string::npos) << rest;
    EXPECT_EQ(rest.find("\n  ", rest.find("no global colour table")), std::string::npos)
        << "the flag is all that is wrong:\n"
        << rest;
}

// --check on the song: missing, refused by the kit, or good.
struct SongCheckCase {
    const char* name;
    void (*make)(const fs::path& song);  // null: removed
    int status;
    const char* line_part;
};
void PrintTo(const SongCheckCase& c, std::ostream* os) {
    *os << c.name;
}

// The last row leaves no DEMO.XM, only demo.xm, and still expects status 0: the song is to be
// found whatever the case of its name. A folder called DEMO.XM counts as missing.
const SongCheckCase kSongChecks[] = {
    {"Missing", nullptr, 1, "DEMO.XM: missing"},
    {"AFolder", [](const fs::path& p) { fs::create_directory(p); }, 1, "DEMO.XM: missing"},
    {"NotAModule",
     [](const fs::path& p) {
         writeBytes(p, {'n', 'o', 't', ' ', 'm', 'u', 's', 'i', 'c'});
     },
     1, "the sound kit refuses it: Not a module file: DEMO.XM"},
    {"LowerCaseName",
     [](const fs::path& p) {
         // The path handed in names DEMO.XM, so the new name is built from its parent. ASSERT_TRUE
         // works here because the lambda returns void.
         ASSERT_TRUE(xmw::saveXm(quickSong(true), (p.parent_path() / "demo.xm").string()));
     },
     0, "reaches position 13 past row 50 at 0:"},
};

class SongCheck : public UserOptions, public ::testing::WithParamInterface<SongCheckCase> {};

TEST_P(SongCheck, SaysWhatTheKitMakesOfIt) {
    const SongCheckCase& c = GetParam();
    writeContent(folder_);
    // The name must be free before make runs, or create_directory would meet the old song file.
    fs::remove(folder_ / "DEMO.XM");
    if (c.make != nullptr) c.make(folder_ / "DEMO.XM");
    const DemoRun run = runDemo(folder_, {{"--check"}, "", false});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE(run.out.find(c.line_part), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Content, SongCheck, ::testing::ValuesIn(kSongChecks),
                         [](const ::testing::TestParamInfo<SongCheckCase>& param_info) {
                             return param_info.param.name;
                         });

// On a terminal a capture shows its progress on one line of standard error,
// and wipes it at the end.
TEST_F(UserOptions, ACaptureShowsItsProgressOnATerminalAndWipesIt) {
    // This song loops without reaching the end point, so the 3-second limit is what ends the
    // capture.
    writeContent(folder_, false);
    support::RunningChild demo(
        folder_, {DEMO_BINARY, "--setup", "accept", "--limit", "3", "--capture", "frames/"},
        support::RunningChild::Console::ControllingTerminal);
    const support::ChildResult result = demo.finish();
    EXPECT_CHILD_STATUS(result, 0);
    const std::string& out = result.out;
    // Progress is rewritten in place, each text starting with a carriage return. The last one is
    // taken, and the searches below start from it so that earlier output can't satisfy them.
    const size_t last = out.rfind("\rrecording: song position ");
    ASSERT_NE(last, std::string::npos) << out;
    // The 3 seconds of --limit appear as minutes and seconds, 0:03.
    EXPECT_NE(out.find(" of 0:03, ", last), std::string::npos)
        << "the time of --limit: " << out.substr(last);
    // A carriage return followed by the terminal's erase-to-end-of-line sequence; it has to come
    // after the last progress text.
    EXPECT_NE(out.find("\r\x1b[K", last + 1), std::string::npos) << "wiped at the end";
    EXPECT_TRUE(fs::exists(folder_ / "frames" / "frame_000000.png"));
}

}  // namespace
