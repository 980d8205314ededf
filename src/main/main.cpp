// The program entry: the port's options, the machine under the demo, then
// the demo itself. Every way out goes through machineExit, which gives the
// terminal, the window and the sound device back.
#include <cstdio>
#include <string>

#include "core/life.h"
#include "machine/machine.h"
#include "main/demo_driver.h"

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
    if (!platform::machineStart(options, error)) {
        std::fprintf(stderr, "demo: %s\n", error.c_str());
        platform::machineExit(1);
    }
    platform::machineExit(demoMain());
}
