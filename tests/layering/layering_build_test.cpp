// The build keeps the layering table too. A copy of the tree (src/, tools/,
// the table and the top CMakeLists.txt) is configured once; each case puts
// one forbidden include into one source and builds only that source's
// object: the build fails naming the file and line, and so does the
// layering check on the copy. An include of another folder's header by its
// name does not even compile, as that folder is not on the include path;
// one that climbs there with ".." does, and the build's own check of the
// folder refuses it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Every command is bounded: a hung compiler fails the case instead of the run.
std::vector<std::string> bounded(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"timeout", "300"});
    return argv;
}

class LayeringBuild : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        copy_ = new support::TempFolder();
        const fs::path from = DEMO_SOURCE_DIR;
        const fs::path to = copy_->path() / "tree";
        fs::create_directories(to / "docs");
        fs::copy(from / "src", to / "src", fs::copy_options::recursive);
        fs::copy(from / "tools", to / "tools", fs::copy_options::recursive);
        fs::copy(from / "docs" / "architecture.md", to / "docs" / "architecture.md");
        fs::copy(from / "CMakeLists.txt", to / "CMakeLists.txt");
        // Without optimisation: only a few objects are built, and quickly.
        configured_ = support::runProgram(
            bounded({DEMO_CMAKE_COMMAND, "-S", to.string(), "-B", build().string(), "-G", "Ninja",
                     "-DCMAKE_BUILD_TYPE=", "-DDEMO_BUILD_TESTS=OFF", "-DDEMO_BUILD_BENCH=OFF"}));
    }
    static void TearDownTestSuite() {
        delete copy_;
        copy_ = nullptr;
    }
    void SetUp() override { ASSERT_CHILD_STATUS(configured_, 0); }

    static fs::path tree() { return copy_->path() / "tree"; }
    static fs::path build() { return copy_->path() / "build"; }

    static support::ChildResult buildObject(const std::string& object) {
        return support::runProgram(
            bounded({DEMO_CMAKE_COMMAND, "--build", build().string(), "--target", object}));
    }
    // The compiler alone, on the object's own command line (without the
    // build's check before it).
    static support::ChildResult compileAlone(const std::string& object) {
        const auto command =
            support::runProgram({"ninja", "-C", build().string(), "-t", "commands", "-s", object});
        return support::runProgram(
            bounded({"sh", "-c", "cd '" + build().string() + "' && " + command.out}));
    }
    static support::ChildResult checkCopy() {
        return support::runProgram({DEMO_LAYERING_CHECK, tree().string()});
    }

    static support::TempFolder* copy_;
    static support::ChildResult configured_;
};

support::TempFolder* LayeringBuild::copy_ = nullptr;
support::ChildResult LayeringBuild::configured_;

struct ForbiddenInclude {
    const char* form;
    const char* file;       // relative to the tree
    const char* include;    // the directive, added after the file's first line
    const char* object;     // the Ninja target of the file's object
    bool compiler_refuses;  // the include path alone keeps it out
};

const ForbiddenInclude kForbidden[] = {
    {"quoted", "src/video/vga_display.cpp", "#include \"main/demo_driver.h\"",
     "src/CMakeFiles/demo_video.dir/video/vga_display.cpp.o", true},
    {"angle brackets", "src/video/vga_display.cpp", "#include <kit/sound_kit.h>",
     "src/CMakeFiles/demo_video.dir/video/vga_display.cpp.o", true},
    {"dots", "src/platform/core/clock.cpp",
     "#include \"core/../../../../main/include/main/demo_driver.h\"",
     "src/CMakeFiles/demo_core.dir/platform/core/clock.cpp.o", false},
};

TEST_F(LayeringBuild, AForbiddenIncludeOfEachFormFailsTheBuildAndTheCheck) {
    for (const ForbiddenInclude& c : kForbidden) {
        SCOPED_TRACE(c.form);
        const fs::path file = tree() / c.file;
        const std::string original = support::readFile(file);
        // The object builds as the tree has it.
        ASSERT_CHILD_STATUS(buildObject(c.object), 0);

        const auto first_line_end = original.find('\n') + 1;
        support::writeFile(file, original.substr(0, first_line_end) + c.include + "\n" +
                                     original.substr(first_line_end));
        const std::string where = std::string(c.file) + ":2:";

        const auto built = buildObject(c.object);
        EXPECT_NE(built.status, 0) << support::describe(built);
        EXPECT_NE(built.out.find(where), std::string::npos) << support::describe(built);

        const auto checked = checkCopy();
        EXPECT_CHILD_STATUS(checked, 1);
        EXPECT_NE(checked.err.find(where), std::string::npos) << support::describe(checked);

        const auto compiled = compileAlone(c.object);
        if (c.compiler_refuses) {
            EXPECT_NE(compiled.status, 0) << support::describe(compiled);
            EXPECT_NE(compiled.err.find("No such file or directory"), std::string::npos)
                << support::describe(compiled);
        } else {
            EXPECT_CHILD_STATUS(compiled, 0);
        }
        support::writeFile(file, original);
    }
}

}  // namespace
