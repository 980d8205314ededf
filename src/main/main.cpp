// The program entry: the port's options, the machine under the demo, then
// the demo itself. Every way out goes through machineExit, which gives the
// terminal, the window and the sound device back.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/life.h"
#include "image/gif_reader.h"
#include "image/picture_set.h"
#include "machine/machine.h"
#include "main/demo_driver.h"

namespace {

// The demo's own facts for --help and --check: the pictures loadPictureSet
// reads, in its order, the frame loop's end point, and the GIF reader's
// verdict on a picture from its own walk of the file.
platform::DemoContent demoContent() {
    platform::DemoContent content;
    for (const PictureFile& file : kPictureFiles) content.picture_names.push_back(file.fileName);
    content.end_position = kEndPosition;
    content.end_after_row = kEndAfterRow;
    content.judge_picture = [](std::FILE* file, size_t max_bytes) {
        const GifWalk walk = walkGifStream(file, max_bytes);
        platform::PictureVerdict verdict;
        verdict.has_size = walk.separator == 0x2C;  // an image descriptor where the reader looks
        verdict.width_px = walk.width;
        verdict.height_px = walk.height;
        verdict.problems = gifProblems(walk);
        return verdict;
    };
    return content;
}

// What was written to standard output since errno was cleared reached it:
// status 1 with the reason when it did not (a full disk, a closed pipe), so
// that a failed --help, --version or --check never looks like a good one.
int outputStatus(int status, const char* what) {
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
    std::fprintf(stderr, "demo: cannot write %s: %s\n", what,
                 errno != 0 ? std::strerror(errno) : "write error");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    platform::guardProcess();
    platform::MachineOptions options;
    std::string error;
    if (!platform::parseMachineOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "demo: %s (demo --help lists the options)\n", error.c_str());
        return 2;
    }
    errno = 0;
    if (options.help) {
        std::fputs(platform::machineHelpText(demoContent()).c_str(), stdout);
        return outputStatus(0, "the help text");
    }
    if (options.version) {
        std::fputs(platform::machineVersionText().c_str(), stdout);
        return outputStatus(0, "the version");
    }
    if (!platform::machineEnterContent(options, error)) {
        std::fprintf(stderr, "demo: %s\n", error.c_str());
        return 1;
    }
    if (options.check)
        return outputStatus(platform::machineCheckContent(demoContent()), "the report");
    if (!platform::machineStart(options, error)) {
        std::fprintf(stderr, "demo: %s\n", error.c_str());
        platform::machineExit(1);
    }
    platform::machineExit(demoMain());
}
