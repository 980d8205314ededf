// demo --check: what the demo will make of a content folder, in words.
//
// The module goes through the sound kit's own loading (the same rules and
// error texts as at start-up) and a silent play from the start, to see
// whether and when the song reaches the end point. Each picture is looked
// up by its DOS name, as the demo looks it up, and handed to the demo's GIF
// reader for its verdict (its own walk of the file; no pixel is decoded).
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/dos_file.h"
#include "kit/kit_host.h"
#include "machine/machine.h"

namespace platform {
namespace {

// A 320x200 GIF of 256 colours is at most a few hundred kilobytes; reading
// is stopped far above that.
constexpr size_t kMaxPictureBytes = 16u << 20;
// The song is played for at most this much song time to find the end point.
constexpr TimeNs kEndPointSearchNs = 3600 * kNsPerSecond;

std::string minutesAndSeconds(TimeNs ns) {
    const long long tenths = ns / (kNsPerSecond / 10);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", tenths / 600, tenths / 10 % 60,
                  tenths % 10);
    return text;
}

// One line per position group: "rows per position: 64 x 12, 32, 64".
std::string rowsText(const std::vector<int>& rows) {
    std::string text;
    size_t i = 0;
    while (i < rows.size()) {
        size_t run = 1;
        while (i + run < rows.size() && rows[i + run] == rows[i]) ++run;
        if (!text.empty()) text += ", ";
        text += std::to_string(rows[i]);
        if (run > 1) text += " x " + std::to_string(run);
        i += run;
    }
    return text;
}

}  // namespace

int machineCheckContent(const DemoContent& content) {
    const uint32_t end_position = content.end_position;
    const uint32_t end_after_row = content.end_after_row;
    int needs_a_look = 0;
    auto report = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
    std::error_code ec;
    report("Content folder: " + std::filesystem::current_path(ec).string());

    const KitModuleReport song =
        kitHostInspectModule("DEMO.XM", end_position, end_after_row, kEndPointSearchNs);
    if (!song.found) {
        report("DEMO.XM: missing (no regular file of that name, in any letter case): " +
               song.verdict + "; the demo stops with that after the loading screen");
        ++needs_a_look;
    } else if (!song.loads) {
        report("DEMO.XM: found as " + song.path + " (" + std::to_string(song.size_bytes) +
               " bytes), but the sound kit refuses it: " + song.verdict);
        ++needs_a_look;
    } else {
        report("DEMO.XM: found as " + song.path + " (" + std::to_string(song.size_bytes) +
               " bytes); the sound kit loads it" +
               (song.title.empty() ? std::string() : " (\"" + song.title + "\")"));
        report("  " + std::to_string(song.rows_per_position.size()) +
               " positions; rows per position: " + rowsText(song.rows_per_position));
        const std::string end_point = "position " + std::to_string(end_position) + " past row " +
                                      std::to_string(end_after_row);
        if (song.reaches_end_point) {
            report("  reaches " + end_point + " at " + minutesAndSeconds(song.end_point_ns) +
                   " of song time: the show ends there by itself");
        } else {
            char limit[32];
            std::snprintf(limit, sizeof limit, "%g", kDefaultLimitSeconds);
            report("  never reaches " + end_point +
                   ": the show runs until a key, or offline until --limit (" + limit +
                   " s by default)");
            ++needs_a_look;
        }
    }

    for (const std::string& name : content.picture_names) {
        const std::string path = dosResolvePath(name.c_str());
        std::FILE* file = path.empty() ? nullptr : dosOpen(name.c_str(), "rb");
        if (file == nullptr) {
            report(name + ": missing (no regular file of that name, in any letter case): the " +
                   "demo passes it over and shows black in its place");
            ++needs_a_look;
            continue;
        }
        const PictureVerdict verdict = content.judge_picture(file, kMaxPictureBytes);
        std::fclose(file);
        const auto size_bytes = std::filesystem::file_size(path, ec);
        std::string line =
            name + ": found as " + path + " (" + std::to_string(ec ? 0 : size_bytes) + " bytes";
        if (verdict.has_size)
            line +=
                ", " + std::to_string(verdict.width_px) + "x" + std::to_string(verdict.height_px);
        line += ")";
        if (verdict.problems.empty()) {
            report(line + ": the reader takes it as it is");
            continue;
        }
        ++needs_a_look;
        report(line + ":");
        for (const std::string& problem : verdict.problems) report("  " + problem);
    }

    if (needs_a_look == 0) {
        report("All is well.");
        return 0;
    }
    report(std::to_string(needs_a_look) + (needs_a_look == 1 ? " file needs" : " files need") +
           " a look (the README's section on one's own content says how to fix pictures).");
    return 1;
}

}  // namespace platform
