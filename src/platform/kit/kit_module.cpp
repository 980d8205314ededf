// Modules and their playback: loading a file by its DOS name into a libxmp
// context of its own, starting it on the mixer (with or without looping),
// its play status, its volume, stopping and releasing it.
//
// The file is read whole and handed to libxmp from memory, so whatever the
// file is, libxmp sees only its bytes: a missing file, an unreadable one, an
// empty or foreign one and a damaged module each get their own error. Only a
// regular file is read (dosOpen), and one larger than kKitMaxModuleBytes is
// refused before a byte of it is read.
#include <sys/stat.h>
#include <xmp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/dos_file.h"
#include "kit_state.h"

namespace platform {

struct KitModule {
    xmp_context ctx = nullptr;
    std::string name;
};

namespace kit {
namespace {

std::vector<KitModule*>& modules() {
    static std::vector<KitModule*> list;
    return list;
}

KitModule* playing_module = nullptr;
KitPlayHandle playing_handle = 0;
KitPlayHandle last_handle = 0;

bool known(KitModuleHandle module) {
    const auto& list = modules();
    return module && std::find(list.begin(), list.end(), module) != list.end();
}

enum class ReadResult { Whole, Failed, TooLarge };

// Reads the file whole, but never more than `limit` bytes: a file may have
// grown since its size was looked at.
ReadResult readWhole(std::FILE* f, size_t limit, std::vector<uint8_t>& bytes) {
    uint8_t block[65536];
    for (;;) {
        const size_t got = std::fread(block, 1, sizeof block, f);
        if (bytes.size() + got > limit) return ReadResult::TooLarge;
        bytes.insert(bytes.end(), block, block + got);
        if (got < sizeof block) return std::ferror(f) == 0 ? ReadResult::Whole : ReadResult::Failed;
    }
}

int interpolationFor(KitQuality quality) {
    switch (quality) {
        case KitQuality::Nearest:
            return XMP_INTERP_NEAREST;
        case KitQuality::Linear:
            return XMP_INTERP_LINEAR;
        case KitQuality::Spline:
            return XMP_INTERP_SPLINE;
    }
    return XMP_INTERP_SPLINE;
}

void stopPlaying() {
    if (!playing_module) return;
    mixerStop();
    playing_module = nullptr;
    playing_handle = 0;
}

// Effects that libxmp makes from some formats' own and then plays unsafely
// with some parameters, by libxmp's own codes for them (its effects.h,
// 4.5.0). The Asylum loader takes effect codes from the file as they
// stand, so a damaged Asylum module can hold any of them.
//
// The alternating speed of ICE and SoundTracker 2.6 modules: a parameter xy
// plays rows at speed x and y in turn; with one nibble zero every other row
// has speed 0, by which the player then divides. The ICE loader makes it
// only from parameters with both nibbles set.
constexpr unsigned char kLibxmpAlternatingSpeedEffect = 0xa2;
// His Master's Noise's mega-arpeggio: the parameter picks one of 16 tables,
// and libxmp reads a parameter past 15 from beyond its own.
constexpr unsigned char kLibxmpMegaArpeggioEffect = 0xb2;
constexpr unsigned kLibxmpMegaArpeggioTables = 16;

// Impulse Tracker's instrument functions; parameters 4 to 6 set the
// playing note's new-note action to continue, off or fade. With no virtual
// channels beyond the module's own (most formats but Impulse Tracker's), the
// next note on that channel makes libxmp look for a free virtual channel
// past the end of its list, and write there.
constexpr unsigned char kLibxmpInstrumentFunctionEffect = 0x83;

bool newNoteActionKeepsNote(unsigned char type, unsigned char parameter) {
    return type == kLibxmpInstrumentFunctionEffect && parameter >= 4 && parameter <= 6;
}

// Whether libxmp's player has virtual channels beyond the module's own.
bool hasVirtualChannels(xmp_context ctx, const xmp_module& mod) {
    constexpr int kLowestRateHz = 8000;
    if (xmp_start_player(ctx, kLowestRateHz, XMP_FORMAT_MONO | XMP_FORMAT_8BIT) != 0) return false;
    xmp_frame_info frame{};
    xmp_get_frame_info(ctx, &frame);
    xmp_end_player(ctx);
    return frame.virt_channels > mod.chn;
}

bool zeroAlternatingSpeed(unsigned char type, unsigned char parameter) {
    return type == kLibxmpAlternatingSpeedEffect && parameter != 0 &&
           ((parameter & 0xf0) == 0 || (parameter & 0x0f) == 0);
}

bool missingMegaArpeggio(unsigned char type, unsigned char parameter) {
    return type == kLibxmpMegaArpeggioEffect && parameter >= kLibxmpMegaArpeggioTables;
}

// Whether a pattern that the order list plays holds an effect, first or
// second, for which `unsafe` holds.
bool playsEffect(const xmp_module& mod, bool (*unsafe)(unsigned char, unsigned char)) {
    for (int order = 0; order < mod.len; ++order) {
        const int number = mod.xxo[order];
        if (number >= mod.pat || mod.xxp[number] == nullptr) continue;
        const int* tracks = mod.xxp[number]->index;  // one a channel
        for (int channel = 0; channel < mod.chn; ++channel) {
            if (tracks[channel] < 0 || tracks[channel] >= mod.trk) continue;
            const xmp_track* track = mod.xxt[tracks[channel]];
            if (track == nullptr) continue;
            const xmp_event* events = track->event;
            for (int row = 0; row < track->rows; ++row) {
                if (unsafe(events[row].fxt, events[row].fxp) ||
                    unsafe(events[row].f2t, events[row].f2p))
                    return true;
            }
        }
    }
    return false;
}

// The guards against libxmp's own faults, found by fuzzing its loaders and
// player: modules that libxmp loads but then plays by touching memory it
// does not own or by dividing by zero. A module that cannot be played
// safely at all is refused, with the reason for the error's detail (null:
// keep it). Where one field of a loaded module alone leads libxmp astray
// and nothing audible depends on it, the field is set as libxmp itself sets
// it elsewhere and the module is kept. A module that libxmp plays safely
// sounds as it did.
const char* unsafeToPlay(xmp_context ctx) {
    xmp_module_info info{};
    xmp_get_module_info(ctx, &info);
    xmp_module* mod = info.mod;
    // No channels: the player reads past its own buffers; such a module has
    // nothing to play anyway.
    if (mod == nullptr || mod->chn <= 0) return "it has no channels";
    if (playsEffect(*mod, zeroAlternatingSpeed)) return "it sets a speed of 0";
    if (playsEffect(*mod, missingMegaArpeggio))
        return "it plays an arpeggio table that libxmp does not have";
    if (playsEffect(*mod, newNoteActionKeepsNote) && !hasVirtualChannels(ctx, *mod))
        return "it keeps notes playing on channels it does not have";
    // A sample libxmp skipped (past the file's end, empty or too large) has
    // no data but keeps its loop flags; the Protracker player's invert-loop
    // effect then writes through the missing data. A sample without data is
    // silent, looped or not, and libxmp clears these flags itself for the
    // samples it reads.
    for (int i = 0; i < mod->smp; ++i) {
        xmp_sample& sample = mod->xxs[i];
        if (sample.data == nullptr) sample.flg &= ~(XMP_SAMPLE_LOOP | XMP_SAMPLE_LOOP_BIDIR);
    }
    return nullptr;
}

}  // namespace

// The module file read and loaded into a libxmp context of its own; null
// with the kit's error code and its detail when it cannot be.
xmp_context loadModuleFile(const std::string& name, int& code, std::string& detail) {
    auto failWith = [&code, &detail](int error_code, const std::string& error_detail) {
        code = error_code;
        detail = error_detail;
    };
    errno = 0;
    std::FILE* f = dosOpen(name.c_str(), "rb");
    if (!f) {
        // Missing (or not a regular file), or there but not readable.
        if (errno == ENOENT || errno == 0)
            failWith(kKitErrFileNotFound, name);
        else
            failWith(kKitErrFileRead, name + ": " + std::strerror(errno));
        return nullptr;
    }
    struct stat file_status {};
    if (fstat(fileno(f), &file_status) == 0 && file_status.st_size > kKitMaxModuleBytes) {
        std::fclose(f);
        failWith(kKitErrModuleTooLarge, name + " (" + std::to_string(file_status.st_size) +
                                            " bytes; a module is at most " +
                                            std::to_string(kKitMaxModuleBytes >> 20) + " MiB)");
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(std::max<off_t>(file_status.st_size, 0)));
    errno = 0;
    const kit::ReadResult read = kit::readWhole(f, static_cast<size_t>(kKitMaxModuleBytes), bytes);
    const int read_errno = errno;
    std::fclose(f);
    if (read != kit::ReadResult::Whole) {
        if (read == kit::ReadResult::TooLarge)
            failWith(kKitErrModuleTooLarge, name + " (it grew past " +
                                                std::to_string(kKitMaxModuleBytes >> 20) +
                                                " MiB while it was read)");
        else
            failWith(kKitErrFileRead,
                     name + (read_errno != 0 ? ": " + std::string(std::strerror(read_errno)) : ""));
        return nullptr;
    }
    if (bytes.empty()) {
        failWith(kKitErrNotModule, name + " (the file is empty)");
        return nullptr;
    }
    xmp_context ctx = xmp_create_context();
    if (!ctx) {
        failWith(kKitErrOutOfMemory, {});
        return nullptr;
    }
    errno = 0;
    const int result =
        xmp_load_module_from_memory(ctx, bytes.data(), static_cast<long>(bytes.size()));
    // libxmp reports a failed allocation while loading as a load error; the
    // allocator's ENOMEM tells it from a damaged file.
    const bool out_of_memory = errno == ENOMEM;
    if (result != 0) {
        xmp_free_context(ctx);
        if (result == -XMP_ERROR_FORMAT)
            failWith(kKitErrNotModule, name);
        else if (result == -XMP_ERROR_SYSTEM || out_of_memory)
            failWith(kKitErrOutOfMemory, {});
        else
            failWith(kKitErrBadModule, name);
        return nullptr;
    }
    if (const char* reason = kit::unsafeToPlay(ctx)) {
        xmp_release_module(ctx);
        xmp_free_context(ctx);
        failWith(kKitErrBadModule, name + " (" + reason + ")");
        return nullptr;
    }
    return ctx;
}

void freeAllModules() {
    stopPlaying();
    for (KitModule* module : modules()) {
        xmp_release_module(module->ctx);
        xmp_free_context(module->ctx);
        delete module;
    }
    modules().clear();
}

}  // namespace kit

using kit::enter;
using kit::fail;

KitModuleHandle kitLoadModule(const char* file_name) {
    if (!enter("kitLoadModule")) return nullptr;
    if (!kit::state().started) {
        fail(kKitErrNotInitialised, "kitLoadModule before kitStartup");
        return nullptr;
    }
    const std::string name = file_name ? file_name : "";
    int code = kKitOk;
    std::string detail;
    xmp_context ctx = kit::loadModuleFile(name, code, detail);
    if (ctx == nullptr) {
        fail(code, detail);
        return nullptr;
    }
    auto* module = new KitModule{ctx, name};
    kit::modules().push_back(module);
    return module;
}

KitModuleReport kitHostInspectModule(const char* dos_name, uint32_t end_position,
                                     uint32_t end_after_row, TimeNs play_for_ns) {
    KitModuleReport report;
    const std::string name = dos_name ? dos_name : "";
    report.path = dosResolvePath(name.c_str());
    report.found = !report.path.empty();
    if (report.found) {
        struct stat file_status {};
        if (stat(report.path.c_str(), &file_status) == 0) report.size_bytes = file_status.st_size;
    }
    int code = kKitOk;
    std::string detail;
    xmp_context ctx = kit::loadModuleFile(name, code, detail);
    if (ctx == nullptr) {
        report.verdict = kit::errorText(code, detail);
        return report;
    }
    report.loads = true;
    xmp_module_info info{};
    xmp_get_module_info(ctx, &info);
    if (info.mod != nullptr) {
        report.title = info.mod->name;
        for (int i = 0; i < info.mod->len; ++i) {
            const int pattern = info.mod->xxo[i];
            const bool exists = pattern < info.mod->pat && info.mod->xxp[pattern] != nullptr;
            report.rows_per_position.push_back(exists ? info.mod->xxp[pattern]->rows : 0);
        }
    }
    // The lowest rate libxmp plays at: the song's timing does not depend on it.
    constexpr int kInspectRateHz = 8000;
    if (xmp_start_player(ctx, kInspectRateHz, XMP_FORMAT_MONO | XMP_FORMAT_8BIT) == 0) {
        for (;;) {
            if (xmp_play_frame(ctx) != 0) break;
            xmp_frame_info frame{};
            xmp_get_frame_info(ctx, &frame);
            const TimeNs at_ns = static_cast<TimeNs>(frame.time) * kNsPerMs;
            if (static_cast<uint32_t>(frame.pos) == end_position &&
                static_cast<uint32_t>(frame.row) > end_after_row) {
                report.reaches_end_point = true;
                report.end_point_ns = at_ns;
                break;
            }
            // One pass and its loop back are enough: a song that did not get
            // there then never will, as it plays the same again.
            if (frame.loop_count > 1 || at_ns > play_for_ns) break;
        }
        xmp_end_player(ctx);
    }
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    return report;
}

KitPlayHandle kitPlayModule(KitModuleHandle module, int loop_song) {
    if (!enter("kitPlayModule")) return 0;
    if (!kit::known(module))
        return static_cast<KitPlayHandle>(fail(kKitErrInvalidHandle, "no such module"));
    if (!kit::state().running || !kit::mixerIsOpen())
        return static_cast<KitPlayHandle>(
            fail(kKitErrNotInitialised, "kitPlayModule before kitInit"));
    kit::stopPlaying();
    errno = 0;
    const int started = xmp_start_player(module->ctx, kit::mixerRateHz(), kit::mixerFormatFlags());
    // A failed allocation, which libxmp may report as it does a rate it
    // cannot play: the allocator's ENOMEM tells them apart.
    if (started != 0 && (started == -XMP_ERROR_SYSTEM || errno == ENOMEM))
        return static_cast<KitPlayHandle>(fail(kKitErrOutOfMemory, {}));
    if (started != 0)
        return static_cast<KitPlayHandle>(
            fail(kKitErrNoDevice, "libxmp cannot play at the chosen rate"));
    xmp_set_player(module->ctx, XMP_PLAYER_INTERP,
                   kit::interpolationFor(kit::state().settings.quality));
    xmp_set_player(module->ctx, XMP_PLAYER_VOLUME, 100);
    kit::mixerPlay(module->ctx, loop_song != 0);
    kit::playing_module = module;
    kit::playing_handle = ++kit::last_handle == 0 ? ++kit::last_handle : kit::last_handle;
    return kit::playing_handle;
}

int kitGetPlayStatus(KitPlayHandle play, KitPlayStatus* status) {
    if (!enter("kitGetPlayStatus")) return 0;
    if (play == 0 || play != kit::playing_handle || !status)
        return fail(kKitErrInvalidHandle, "no such song");
    kit::mixerStatus(*status);
    return 1;
}

int kitSetMusicVolume(KitPlayHandle play, unsigned volume) {
    if (!enter("kitSetMusicVolume")) return 0;
    if (play == 0 || play != kit::playing_handle) return fail(kKitErrInvalidHandle, "no such song");
    kit::mixerSetVolume(static_cast<int>(std::min(volume, 64u)));
    return 1;
}

int kitStopModule(KitPlayHandle play) {
    if (!enter("kitStopModule")) return 0;
    if (play == 0 || play != kit::playing_handle) return fail(kKitErrInvalidHandle, "no such song");
    kit::stopPlaying();
    return 1;
}

int kitFreeModule(KitModuleHandle module) {
    if (!enter("kitFreeModule")) return 0;
    if (!kit::known(module)) return fail(kKitErrInvalidHandle, "no such module");
    if (kit::playing_module == module) kit::stopPlaying();
    auto& list = kit::modules();
    list.erase(std::find(list.begin(), list.end(), module));
    xmp_release_module(module->ctx);
    xmp_free_context(module->ctx);
    delete module;
    return 1;
}

}  // namespace platform
