// Recording to DIR: every display frame is written once, at its own time,
// as a PNG of the capture's size into DIR.part (PngFolderWriter), with its times in frames.txt and
// the audio in audio.wav; DIR.part becomes DIR at the end. An empty folder that was there already
// is filled where it is, and emptied again when the run fails.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "kit/kit_host.h"
#include "recorder_recording.h"

namespace platform::rec {
namespace {

namespace fs = std::filesystem;

// Everything in `folder`, which stays.
void emptyFolder(const std::string& folder) {
    // Each removal has an error code of its own, so one entry that cannot be removed does not stop
    // the others. remove_all takes subfolders along with their contents.
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        std::error_code remove_ec;
        fs::remove_all(entry.path(), remove_ec);
    }
}

}  // namespace

bool startFolder(Recording& r, std::string& error) {
    std::error_code ec;
    const fs::path target(r.final_path);
    // symlink_status looks at the link itself, so a dangling link counts as existing and is
    // refused below. A link to an empty folder passes, as is_directory and is_empty follow it.
    const bool exists = fs::exists(fs::symlink_status(target, ec));
    if (exists && !(fs::is_directory(target, ec) && fs::is_empty(target, ec))) {
        error = alreadyThere(r.final_path, " and is not an empty folder");
        return false;
    }
    if (exists) {
        // An empty folder the user made is filled where it is; its parent
        // need not be writable.
        if (access(r.final_path.c_str(), W_OK | X_OK) != 0) {
            error = "cannot record to " + r.final_path + ": the folder is not writable (" +
                    std::strerror(errno) + ")";
            return false;
        }
        // This flag later selects emptying over removing the folder, and skips the rename.
        r.in_place = true;
        r.folder_part = r.final_path;
    } else {
        if (!folderWritable(target, error)) return false;
        r.folder_part = r.final_path + ".part";
        if (fs::exists(fs::symlink_status(r.folder_part, ec))) {
            error = r.folder_part + " is in the way (left from an earlier run?); remove it first";
            return false;
        }
        // create_directories returns false without an error when the folder is already there, so
        // the message adds a reason only if there is one.
        if (!fs::create_directories(r.folder_part, ec) || ec) {
            error = "cannot create " + r.folder_part + (ec ? ": " + ec.message() : "");
            return false;
        }
    }
    // Listed only once the folder is known to be empty or newly made, and before the first file
    // goes in, so an emergency removes nothing but the recording's own files.
    removeInEmergency(r.folder_part, true, r.in_place);
    r.times = std::fopen((fs::path(r.folder_part) / "frames.txt").c_str(), "w");
    if (r.times == nullptr) {
        error = "cannot write in " + r.folder_part + ": " + std::strerror(errno);
        if (r.in_place) {
            emptyFolder(r.folder_part);
        } else {
            fs::remove_all(r.folder_part, ec);
        }
        return false;
    }
    std::fputs("# frame frame_start_ns retrace_start_ns frame_rate_mhz\n", r.times);
    // Made before the frame writer, whose consumer keeps a bare pointer to it; it must outlive the
    // writer's thread.
    r.pngs = std::make_unique<PngFolderWriter>(r.folder_part, r.settings.width_px,
                                               r.settings.height_px, r.aspect_x, r.aspect_y,
                                               PngFolderWriter::defaultWorkers());
    PngFolderWriter* pngs = r.pngs.get();
    auto failed = r.writer_failed_flag;
    r.writer = std::make_unique<FrameWriter>(
        [pngs, failed](const std::vector<uint32_t>& scaled, bool changed) {
            // The flag is turned round: the consumer is told whether the picture changed, add
            // whether it is the same as before.
            const bool ok = pngs->add(scaled, !changed);
            if (!ok) *failed = true;
            return ok;
        },
        8, r.settings.width_px, r.settings.height_px);
    kitHostSetWavOutput((fs::path(r.folder_part) / "audio.wav").string());
    return true;
}

// Returns false only when the recording itself failed. A run cut short is cleaned up and noticed,
// but returns true.
bool finishFolder(Recording& r, bool run_ok, std::string& error) {
    // close lets the thread work off its queue and joins it, so no picture can reach `pngs` once
    // finish is called. The other order would let pictures arrive after the finish.
    bool frames_ok = r.writer->close();
    if (!r.pngs->finish(*r.writer_error)) frames_ok = false;
    // fclose writes out what is still buffered, so a full disk may show only here.
    const bool times_ok = std::fclose(r.times) == 0;
    r.times = nullptr;
    std::error_code ec;
    auto clean = [&r, &ec] {
        if (r.in_place) {
            emptyFolder(r.folder_part);
        } else {
            fs::remove_all(r.folder_part, ec);
        }
    };
    if (!run_ok) {
        clean();
        noticeCutShort(r);
        return true;
    }
    std::string wav_error;
    // A missing audio.wav is no failure and brings only a notice; one that exists must also have
    // been written well.
    const bool with_audio = fs::exists(fs::path(r.folder_part) / "audio.wav", ec);
    if (!frames_ok || !times_ok || (with_audio && !kitHostWavOk(wav_error))) {
        // The writer's reason goes first, the sound's stands in when there is none, and with
        // neither the message ends at the folder's name.
        const std::string why = !r.writer_error->empty() ? *r.writer_error : wav_error;
        error = "cannot write the frames into " + r.folder_part + (why.empty() ? "" : ": " + why);
        clean();
        return false;
    }
    if (!with_audio) notice("no audio was recorded into " + r.final_path);
    if (r.in_place) return true;
    // Reached only with a .part folder. If the rename fails, the finished frames stay under that
    // name.
    fs::rename(r.folder_part, r.final_path, ec);
    if (ec) {
        error = "cannot rename " + r.folder_part + " to " + r.final_path + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace platform::rec
