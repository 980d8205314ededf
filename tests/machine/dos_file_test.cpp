// DOS names onto the host file system: separators, letter case, and nothing
// outside the current directory.
#include "core/dos_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// outer/
//   outside.xm                  not reachable
//   cwd/                        the current directory
//     DEMO.XM  dup.gif  DUP.GIF  dir.gif/
//     img/loading.gif  img/ISOLOGO.GIF  img/Sub/Deep.GIF
//     out -> ..                 link out of the tree
//     link.xm -> ../outside.xm  link out of the tree
//     inlink.xm -> DEMO.XM      link inside the tree
//     fifo.xm                   a FIFO: no regular file
class DosFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        outer_.write("outside.xm", "outside");
        const fs::path cwd = outer_.path() / "cwd";
        outer_.write("cwd/DEMO.XM", "song");
        outer_.write("cwd/dup.gif", "lower");
        outer_.write("cwd/DUP.GIF", "upper");
        outer_.write("cwd/img/loading.gif", "loading");
        outer_.write("cwd/img/ISOLOGO.GIF", "isologo");
        outer_.write("cwd/img/Sub/Deep.GIF", "deep");
        fs::create_directories(cwd / "dir.gif");
        fs::create_directory_symlink("..", cwd / "out");
        fs::create_symlink("../outside.xm", cwd / "link.xm");
        fs::create_symlink("DEMO.XM", cwd / "inlink.xm");
        ASSERT_EQ(mkfifo((cwd / "fifo.xm").c_str(), 0644), 0);
        previous_ = fs::current_path();
        fs::current_path(cwd);
    }
    void TearDown() override { fs::current_path(previous_); }

    support::TempFolder outer_;
    fs::path previous_;
};

struct ResolveCase {
    const char* dos_name;
    const char* host_path;  // "" when the name must not resolve
};

void PrintTo(const ResolveCase& c, std::ostream* os) {
    *os << "'" << c.dos_name << "'";
}

class DosResolveTest : public DosFileTest, public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(DosResolveTest, MapsNameOntoHostPath) {
    EXPECT_EQ(platform::dosResolvePath(GetParam().dos_name), GetParam().host_path)
        << "DOS name '" << GetParam().dos_name << "'";
}

const ResolveCase kResolveCases[] = {
    // As written, with either separator.
    {"DEMO.XM", "DEMO.XM"},
    {"img\\loading.gif", "img/loading.gif"},
    {"img/loading.gif", "img/loading.gif"},
    {".\\DEMO.XM", "DEMO.XM"},
    {"img\\.\\loading.gif", "img/loading.gif"},
    // Letter case ignored when the exact name is not there.
    {"demo.xm", "DEMO.XM"},
    {"IMG/LOADING.GIF", "img/loading.gif"},
    {"img\\isologo.gif", "img/ISOLOGO.GIF"},
    {"IMG\\SUB\\deep.gif", "img/Sub/Deep.GIF"},
    // The exact name wins; among case matches the first in byte order.
    {"dup.gif", "dup.gif"},
    {"DUP.GIF", "DUP.GIF"},
    {"Dup.Gif", "DUP.GIF"},
    // A link that stays in the tree is followed.
    {"inlink.xm", "inlink.xm"},
    // Missing, or not a file.
    {"missing.gif", ""},
    {"img\\missing.gif", ""},
    {"img", ""},
    {"dir.gif", ""},
    {"DEMO.XM\\inner", ""},
    {"fifo.xm", ""},
    {"FIFO.XM", ""},
    {"", ""},
    {".", ""},
    // Nothing outside the current directory.
    {"..\\outside.xm", ""},
    {"img\\..\\DEMO.XM", ""},
    {"img\\..\\..\\outside.xm", ""},
    {"...\\outside.xm", ""},
    {"\\DEMO.XM", ""},
    {"/etc/passwd", ""},
    {"C:DEMO.XM", ""},
    {"C:\\DEMO.XM", ""},
    {"out\\outside.xm", ""},
    {"OUT\\cwd\\DEMO.XM", ""},
    {"link.xm", ""},
    // Malformed names.
    {"img\\\\loading.gif", ""},
    {"img\\", ""},
};

// "3_img_loading_gif": the case's index and its name with only letters and
// digits kept.
std::string caseName(const ::testing::TestParamInfo<ResolveCase>& info) {
    std::string name = std::to_string(info.index) + "_";
    for (const char* c = info.param.dos_name; *c != '\0'; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Names, DosResolveTest, ::testing::ValuesIn(kResolveCases), caseName);

TEST_F(DosFileTest, OpensTheMatchedFileForReading) {
    std::FILE* file = platform::dosOpen("IMG\\Loading.GIF", "rb");
    ASSERT_NE(file, nullptr);
    char contents[16] = {};
    const size_t got = std::fread(contents, 1, sizeof contents, file);
    std::fclose(file);
    EXPECT_EQ(std::string(contents, got), "loading");
}

TEST_F(DosFileTest, RefusedOrMissingNamesOpenNothing) {
    EXPECT_EQ(platform::dosOpen("..\\outside.xm", "rb"), nullptr);
    EXPECT_EQ(platform::dosOpen("link.xm", "rb"), nullptr);
    EXPECT_EQ(platform::dosOpen("missing.gif", "rb"), nullptr);
    EXPECT_EQ(platform::dosOpen(nullptr, "rb"), nullptr);
}

}  // namespace
