// The layering check itself: a small tree and table where each case puts one
// #include in one file and expects the check to pass it or to name the file
// and line that breaks the table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "layering_rules.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// An empty cell grants nothing, and a cell may hold several names parted by commas. The cases lean
// on single cells of this table: kit_includes_vga passes through the `vga` in the kit row, and
// sdl_in_the_demo is refused because the video row lists no host header. Changing a row can
// therefore turn a case's verdict round.
const char* const kTable = R"(
<!-- layering table: begin -->
| room | folder | may include | host headers |
|---|---|---|---|
| `core` | `src/platform/core` | | `termios.h` |
| `vga` | `src/platform/vga` | `core` | |
| `kit` | `src/platform/kit` | `vga`, `core` | `SDL.h`, `xmp.h` |
| `video` | `src/video` | `vga` | |
| `music` | `src/music` | `video`, `kit` | |
| `main` | `src/main` | `music`, `video` | |
<!-- layering table: end -->
)";

// The message holds just the words that tell why an include is refused, so the text around them
// can change without touching the cases. The name becomes part of the test's name and must be
// unique, of letters, digits and underscores.
struct IncludeCase {
    const char* name;
    const char* file;     // relative to the root
    const char* include;  // the whole directive
    const char* message;  // part of the violation's message, or null when it is allowed
};

// Many cases come in pairs, one directive allowed from one file and refused from another:
// "kit/kit_testing.h" passes in kit_core.cpp but not in music_player.cpp, although music may
// include kit. For the dots, dots_out_of_an_include_folder starts in src/platform/core/include:
// "core/.." leads back there, three more ".." climb to src, and the rest names
// src/main/include/main/demo_driver.h. The "names no file" cases need their target to stay absent
// from the list in SetUp.
const IncludeCase kCases[] = {
    {"clock_includes_main", "src/platform/core/clock.cpp", "#include \"main/demo_driver.h\"",
     "room core includes \"main/demo_driver.h\", which names src/main/include/main/demo_driver.h"
     " of room main"},
    {"vga_includes_kit", "src/platform/vga/ports.cpp", "#include \"kit/sound_kit.h\"",
     "of room kit"},
    {"kit_includes_vga", "src/platform/kit/kit_timer.cpp", "#include \"vga/ports.h\"", nullptr},
    {"own_room", "src/platform/kit/kit_timer.cpp", "#include \"kit/sound_kit.h\"", nullptr},
    {"own_testing_header", "src/platform/kit/kit_core.cpp", "#include \"kit/kit_testing.h\"",
     nullptr},
    {"other_rooms_testing_header", "src/music/music_player.cpp", "#include \"kit/kit_testing.h\"",
     "a test header of room kit"},
    {"private_header_beside", "src/platform/vga/ports.cpp", "#include \"vga_state.h\"", nullptr},
    {"private_header_elsewhere", "src/platform/kit/kit_timer.cpp", "#include \"vga_state.h\"",
     "names no file"},
    {"unknown_prefix", "src/video/vga_display.cpp", "#include \"platform/ports.h\"",
     "names no file"},
    {"sdl_in_the_demo", "src/video/vga_display.cpp", "#include <SDL.h>", "host header <SDL.h>"},
    {"sdl_in_the_kit", "src/platform/kit/kit_core.cpp", "#include <SDL.h>", nullptr},
    {"termios_in_the_kit", "src/platform/kit/kit_menu.cpp", "#  include <termios.h>",
     "host header <termios.h>"},
    {"standard_header", "src/main/main.cpp", "#include <cstdio>", nullptr},
    {"demo_going_down", "src/main/main.cpp", "#include \"music/music_player.h\"", nullptr},
    {"demo_going_up", "src/video/vga_display.cpp", "#include \"music/music_player.h\"",
     "of room music"},
    // Angle brackets name the tree's files as quotes do.
    {"angle_brackets_going_up", "src/platform/core/clock.cpp", "#include <main/demo_driver.h>",
     "room core includes <main/demo_driver.h>, which names src/main/include/main/demo_driver.h"},
    {"angle_brackets_along_an_arrow", "src/platform/kit/kit_timer.cpp", "#include <vga/ports.h>",
     nullptr},
    {"angle_brackets_test_header", "src/music/music_player.cpp", "#include <kit/kit_testing.h>",
     "a test header of room kit"},
    // ".." climbs out of the folder it follows, beside the file or in an
    // include folder, to the file it names.
    {"dots_beside_the_file", "src/platform/core/clock.cpp",
     "#include \"../../main/include/main/demo_driver.h\"", "of room main"},
    {"dots_out_of_an_include_folder", "src/platform/core/clock.cpp",
     "#include \"core/../../../../main/include/main/demo_driver.h\"",
     "names src/main/include/main/demo_driver.h of room main"},
    {"dots_in_angle_brackets", "src/video/vga_display.cpp",
     "#include <video/../../../music/include/music/music_player.h>", "of room music"},
    {"dots_to_a_private_header", "src/platform/kit/kit_timer.cpp",
     "#include \"../vga/vga_state.h\"",
     "names src/platform/vga/vga_state.h, a private header of room vga"},
    {"dots_within_the_own_room", "src/platform/kit/kit_timer.cpp",
     "#include \"../kit/include/kit/../../kit_state.h\"", nullptr},
    {"dots_out_of_the_tree", "src/platform/core/clock.cpp", "#include \"../../../tools/writer.h\"",
     "names tools/writer.h, in no folder of the layering table"},
    {"dots_to_no_file", "src/platform/core/clock.cpp", "#include \"core/../../missing.h\"",
     "names no file"},
};

// Each case gets its own fixture, hence a new folder and tree, so an include written by one case
// cannot show up in another.
class LayeringCheck : public ::testing::TestWithParam<IncludeCase> {
  protected:
    // The files hold a comment and no include, so whatever the check reports comes from the one
    // line the case adds. They have to exist, as a verdict on a room depends on finding the file
    // that a directive names.
    void SetUp() override {
        // The files every case may point at: sources, public headers in
        // each folder's include/<name>/, private headers of the VGA model and
        // the kit, and a file outside src/.
        for (const char* file :
             {"src/platform/core/clock.cpp", "src/platform/core/include/core/clock.h",
              "src/platform/vga/ports.cpp", "src/platform/vga/include/vga/ports.h",
              "src/platform/vga/vga_state.h", "src/platform/kit/kit_timer.cpp",
              "src/platform/kit/kit_core.cpp", "src/platform/kit/kit_menu.cpp",
              "src/platform/kit/kit_state.h", "src/platform/kit/include/kit/sound_kit.h",
              "src/platform/kit/include/kit/kit_testing.h", "src/music/music_player.cpp",
              "src/music/include/music/music_player.h", "src/video/vga_display.cpp",
              "src/video/include/video/vga_display.h", "src/main/main.cpp",
              "src/main/include/main/demo_driver.h", "tools/writer.h"})
            write(file, "// empty\n");
        std::string error;
        // A fatal failure here keeps the test body from running, so no case is judged against a
        // table that was only partly read.
        ASSERT_TRUE(layering::parseTable(kTable, table_, error)) << error;
    }
    void write(const std::string& file, const std::string& text) { folder_.write(file, text); }

    // Must stay declared before root_, which is initialised from it: members are set up in the
    // order of their declaration.
    support::TempFolder folder_;
    const fs::path root_ = folder_.path();
    layering::Table table_;
};

TEST_P(LayeringCheck, NamesTheFileAndLineOfAnIncludeAgainstTheTable) {
    const IncludeCase& c = GetParam();
    write(c.file, std::string("// line 1\n\n") + c.include + "\n");
    const auto violations = layering::checkTree(root_, table_);
    if (c.message == nullptr) {
        // The streamed part is evaluated only when the expectation fails, so front() is never
        // called on an empty list.
        EXPECT_TRUE(violations.empty()) << violations.front().file << ":" << violations.front().line
                                        << ": " << violations.front().message;
        return;
    }
    // Fatal, because the lines below index the first element. Exactly one also means that a single
    // bad include is not reported twice.
    ASSERT_EQ(violations.size(), 1u);
    // The path is reported relative to the root, with no trace of the temporary folder.
    EXPECT_EQ(violations[0].file, c.file);
    EXPECT_EQ(violations[0].line, 3);
    EXPECT_NE(violations[0].message.find(c.message), std::string::npos) << violations[0].message;
}

INSTANTIATE_TEST_SUITE_P(Includes, LayeringCheck, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<IncludeCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

// The vga row allows `core`, but no row defines that room. The error has to name the missing room,
// so that whoever edits the table can find the slip.
TEST(LayeringTable, ATableNamingARoomWithoutARowIsRefused) {
    const std::string table = R"(<!-- layering table: begin -->
| room | folder | may include | host headers |
|---|---|---|---|
| `vga` | `src/platform/vga` | `core` | |
<!-- layering table: end -->)";
    layering::Table parsed;
    std::string error;
    EXPECT_FALSE(layering::parseTable(table, parsed, error));
    EXPECT_NE(error.find("core"), std::string::npos) << error;
    // Text without the begin and end markers is refused as well, not taken for a table with no
    // rooms.
    EXPECT_FALSE(layering::parseTable("no table here", parsed, error));
}

TEST(LayeringTable, TheArchitectureDocumentHasEveryFolderOfTheSourceTree) {
    std::ifstream doc(fs::path(DEMO_SOURCE_DIR) / "docs" / "architecture.md");
    std::stringstream text;
    // If the document cannot be opened, the text stays empty and the failure shows at the parse
    // below.
    text << doc.rdbuf();
    layering::Table table;
    std::string error;
    ASSERT_TRUE(layering::parseTable(text.str(), table, error)) << error;
    // The rooms are written out by hand, so renaming a row in the document means changing its name
    // here too.
    for (const char* room : {"core", "vga", "kit", "host", "console", "trace", "recorder",
                             "machine", "video", "music", "image", "effects", "main"})
        EXPECT_EQ(table.rooms.count(room), 1u) << room;
    // With no room allowed to it, core stays at the bottom of the table. Here at() throws if the
    // row is gone, which also fails the test.
    EXPECT_TRUE(table.rooms.at("core").may_include.empty());
}

}  // namespace
