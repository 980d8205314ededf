// Fuzzing the module path: any bytes as DEMO.XM, loaded by the sound kit as
// the demo loads it (by its DOS name, through the size bound, into libxmp)
// and, when it loads, played for its first seconds on the virtual clock with
// the display-synchronised frame timer running and the play status polled
// as the frame loop polls it. Nothing may crash, hang, leak or touch memory
// it does not own (the sanitizers watch); a status must name a position of
// the module's order list.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/clock.h"
#include "kit/kit_host.h"
#include "kit/kit_testing.h"
#include "kit/sound_kit.h"
#include "vga/vga_model.h"

namespace {

constexpr platform::TimeNs kPlayNs = 3 * platform::kNsPerSecond;
constexpr platform::TimeNs kPollEveryNs = 16 * platform::kNsPerMs;  // about a frame

void onTick() {}

// A folder of its own for DEMO.XM, the current folder from the first input
// on. Not at start-up: with -jobs the first process only starts the others,
// and their logs go to the folder it was started in.
void enterOwnFolder() {
    static const bool entered = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "module-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) std::abort();
        return true;
    }();
    (void)entered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enterOwnFolder();
    std::FILE* file = std::fopen("DEMO.XM", "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    platform::kitHostReset();
    platform::useVirtualClock();
    platform::vga::resetAdapter();
    platform::kitStartup();
    platform::KitSettings settings;
    settings.device = platform::KitDevice::NoSound;
    settings.rate_hz = 11025;  // the lowest rate the set-up offers: the least mixing per tick
    settings.mode = platform::KitOutputMode::Mono8;
    settings.quality = platform::KitQuality::Nearest;
    platform::kitHostScriptSetup(platform::KitSetupAnswer::Accept, settings);
    if (!platform::kitSetupMenu() || !platform::kitInit()) std::abort();
    if (!platform::kitSetTimerCallbacks(60000, 1, onTick, nullptr, nullptr)) std::abort();

    platform::KitModuleHandle module = platform::kitLoadModule("DEMO.XM");
    if (module != nullptr) {
        const platform::KitPlayHandle play = platform::kitPlayModule(module, 1);
        if (play == 0) std::abort();
        const platform::TimeNs start_ns = platform::machineClock().now_ns();
        for (platform::TimeNs t = start_ns; t < start_ns + kPlayNs; t += kPollEveryNs) {
            platform::machineClock().sleep_until_ns(t);
            platform::KitPlayStatus status;
            if (!platform::kitGetPlayStatus(play, &status)) std::abort();
            if (status.position > 255 || status.row > 255) std::abort();
        }
        for (unsigned volume = 64; volume-- > 0;) platform::kitSetMusicVolume(play, volume);
        if (!platform::kitStopModule(play) || !platform::kitFreeModule(module)) std::abort();
    }
    platform::kitRemoveTimerCallbacks();
    platform::kitClose();
    return 0;
}
