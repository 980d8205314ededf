// The program entry: the port's options, the machine under the demo, then
// the demo itself. Every way out goes through machineExit, which gives the
// terminal, the window and the sound device back.
#include <cstdio>
#include <string>
#include <vector>

#include "core/life.h"
#include "machine/machine.h"
#include "main/demo_driver.h"

namespace {

// What --check looks at: the pictures loadPictureSet reads, in its order;
// the song's end point is the frame loop's (position 13 past row 50).
const std::vector<std::string> kContentPictures = {
    "img\\loading.gif", "img\\isologo.gif", "img\\ihmis.gif",  "img\\soppa0.gif", "img\\soppa1.gif",
    "img\\soppa2.gif",  "img\\soppa3.gif",  "img\\soppa4.gif", "img\\aika0.gif",  "img\\aika1.gif",
    "img\\aika2.gif",   "img\\soppa5.gif",  "img\\soppaC.gif", "img\\isomaku.gif"};

}  // namespace

int main(int argc, char** argv) {
    platform::MachineOptions options;
    std::string error;
    if (!platform::parseMachineOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "demo: %s (demo --help lists the options)\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(platform::machineHelpText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(platform::machineVersionText().c_str(), stdout);
        return 0;
    }
    if (!platform::machineEnterContent(options, error)) {
        std::fprintf(stderr, "demo: %s\n", error.c_str());
        return 1;
    }
    if (options.check) return platform::machineCheckContent(kContentPictures, 13, 50);
    if (!platform::machineStart(options, error)) {
        std::fprintf(stderr, "demo: %s\n", error.c_str());
        platform::machineExit(1);
    }
    platform::machineExit(demoMain());
}
