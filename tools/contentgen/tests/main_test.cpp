// demo_contentgen's command line: options are never taken for the output
// folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/temp_folder.h"

namespace {

// One command line and the answer expected of it. `arguments` leaves out the program's own path,
// and `name` becomes the test's suffix, so it has to be unique and made of letters, digits or
// underscores.
struct ArgumentCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    bool usage_on_stdout;
};

class ContentgenArguments : public ::testing::TestWithParam<ArgumentCase> {};

// The child works inside a fresh temporary folder, so a relative name wrongly taken as the output
// folder would turn up there and fail the emptiness check.
TEST_P(ContentgenArguments, AnswerWithoutMakingAFolder) {
    support::TempFolder dir{support::TempFolder::Enter::Yes};
    std::vector<std::string> argv{CONTENTGEN_PATH};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const support::ChildResult run = support::runProgram(argv);
    EXPECT_CHILD_STATUS(run, GetParam().status);
    // Compared as two booleans, so a rejected command line that prints its usage on stdout fails
    // just as a help option that doesn't.
    EXPECT_EQ(run.out.find("usage: demo_contentgen OUTDIR") != std::string::npos,
              GetParam().usage_on_stdout);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a folder was made for an option";
}

INSTANTIATE_TEST_SUITE_P(Options, ContentgenArguments,
                         ::testing::Values(ArgumentCase{"LongHelp", {"--help"}, 0, true},
                                           ArgumentCase{"ShortHelp", {"-h"}, 0, true},
                                           ArgumentCase{"UnknownOption", {"--out"}, 2, false},
                                           ArgumentCase{"NoFolder", {}, 2, false},
                                           ArgumentCase{"TwoFolders", {"a", "b"}, 2, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ContentgenOutput, WritesTheSongAndPicturesIntoTheFolderGiven) {
    support::TempFolder dir{support::TempFolder::Enter::Yes};
    // The relative name resolves inside `dir`, hence the checks under dir/out.
    const support::ChildResult run = support::runProgram({CONTENTGEN_PATH, "out"});
    EXPECT_CHILD_STATUS(run, 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "out" / "DEMO.XM"));
    EXPECT_FALSE(std::filesystem::is_empty(dir.path() / "out" / "img"));
}

}  // namespace
