// demo --check: what the demo will make of a content folder, in words.
//
// The module goes through the sound kit's own loading (the same rules and
// error texts as at start-up) and a silent play from the start, to see
// whether and when the song reaches the end point. Each picture is looked
// up by its DOS name, as the demo looks it up, and its GIF structure is
// walked block by block (no pixel is decoded): the demo's reader takes the
// first image right behind the header and its global colour table, so it
// reads a picture as it is meant only when the file is laid out that way.
// Every rule a file breaks is named with what the demo then shows.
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

constexpr int kPictureWidthPx = 320;
constexpr int kPictureHeightPx = 200;
// A 320x200 GIF of 256 colours is at most a few hundred kilobytes; reading
// is stopped far above that.
constexpr size_t kMaxPictureBytes = 16u << 20;
// The song is played for at most this much song time to find the end point.
constexpr TimeNs kEndPointSearchNs = 3600 * kNsPerSecond;

struct GifFacts {
    bool is_gif = false;
    bool global_table = false;
    int image_width_px = 0;
    int image_height_px = 0;
    bool extension_first = false;
    bool local_table = false;
    bool interlaced = false;
    int code_size = 0;
    int images = 0;
    bool cut_short = false;
};

// The GIF's blocks, as far as the file is laid out as GIF.
GifFacts walkGif(const std::vector<uint8_t>& bytes) {
    GifFacts facts;
    size_t at = 0;
    auto has = [&](size_t n) { return at + n <= bytes.size(); };
    auto word = [&](size_t offset) { return bytes[offset] | (bytes[offset + 1] << 8); };
    auto skipSubBlocks = [&]() {
        while (has(1)) {
            const size_t length = bytes[at++];
            if (length == 0) return true;
            if (!has(length)) return false;
            at += length;
        }
        return false;
    };
    if (bytes.size() < 13 || bytes[0] != 'G' || bytes[1] != 'I' || bytes[2] != 'F') return facts;
    facts.is_gif = true;
    const uint8_t screen_flags = bytes[10];
    at = 13;
    if (screen_flags & 0x80) {
        facts.global_table = true;
        at += 3u << ((screen_flags & 0x07) + 1);
    }
    while (has(1)) {
        const uint8_t kind = bytes[at++];
        if (kind == 0x3B) return facts;  // the trailer
        if (kind == 0x21) {
            if (facts.images == 0) facts.extension_first = true;
            if (!has(1)) break;
            ++at;  // the extension's label
            if (!skipSubBlocks()) break;
            continue;
        }
        if (kind != 0x2C || !has(10)) break;
        const int width = word(at + 4);
        const int height = word(at + 6);
        const uint8_t flags = bytes[at + 8];
        at += 9;
        if (flags & 0x80) at += 3u << ((flags & 0x07) + 1);
        if (!has(1)) break;
        const int code_size = bytes[at++];
        if (facts.images == 0) {
            facts.image_width_px = width;
            facts.image_height_px = height;
            facts.local_table = (flags & 0x80) != 0;
            facts.interlaced = (flags & 0x40) != 0;
            facts.code_size = code_size;
        }
        ++facts.images;
        if (!skipSubBlocks()) break;
    }
    facts.cut_short = true;
    return facts;
}

// What the reader makes of it: each rule the file breaks, with what the
// demo then shows.
std::vector<std::string> pictureProblems(const GifFacts& f) {
    std::vector<std::string> problems;
    if (!f.is_gif) {
        problems.push_back("not a GIF file (it does not begin with \"GIF\"): the demo shows black");
        return problems;
    }
    if (f.images == 0) {
        problems.push_back("no image in it: the demo shows garbage or black");
        return problems;
    }
    if (!f.global_table)
        problems.push_back(
            "no global colour table: the reader takes the bytes after the header "
            "as the palette");
    if (f.extension_first)
        problems.push_back(
            "an extension block before the image: the reader takes it for the "
            "image, and shows garbage");
    if (f.image_width_px != kPictureWidthPx || f.image_height_px != kPictureHeightPx)
        problems.push_back("the image is " + std::to_string(f.image_width_px) + "x" +
                           std::to_string(f.image_height_px) + ", not 320x200: the demo shows it " +
                           "out of shape");
    if (f.local_table)
        problems.push_back(
            "a local colour table: the reader takes it for the picture's data, "
            "and shows garbage");
    if (f.interlaced) problems.push_back("interlaced: the rows come out in the wrong order");
    if (f.code_size < 2 || f.code_size > 9)
        problems.push_back("an LZW code size of " + std::to_string(f.code_size) +
                           " (the reader takes 2 to 9): the demo shows black");
    if (f.images > 1)
        problems.push_back(std::to_string(f.images) +
                           " frames: the demo shows the first one only, still");
    if (f.cut_short) problems.push_back("the file ends early or is damaged after the image");
    return problems;
}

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

int machineCheckContent(const std::vector<std::string>& picture_names, uint32_t end_position,
                        uint32_t end_after_row) {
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
            report("  never reaches " + end_point +
                   ": the show runs until a key, or offline until --limit (900 s by default)");
            ++needs_a_look;
        }
    }

    for (const std::string& name : picture_names) {
        const std::string path = dosResolvePath(name.c_str());
        std::FILE* file = path.empty() ? nullptr : dosOpen(name.c_str(), "rb");
        if (file == nullptr) {
            report(name + ": missing (no regular file of that name, in any letter case): the " +
                   "demo passes it over and shows black in its place");
            ++needs_a_look;
            continue;
        }
        std::vector<uint8_t> bytes;
        uint8_t block[65536];
        size_t got = 0;
        while ((got = std::fread(block, 1, sizeof block, file)) > 0 &&
               bytes.size() < kMaxPictureBytes)
            bytes.insert(bytes.end(), block, block + got);
        std::fclose(file);
        const GifFacts facts = walkGif(bytes);
        const std::vector<std::string> problems = pictureProblems(facts);
        std::string line =
            name + ": found as " + path + " (" + std::to_string(bytes.size()) + " bytes";
        if (facts.images > 0)
            line += ", " + std::to_string(facts.image_width_px) + "x" +
                    std::to_string(facts.image_height_px);
        line += ")";
        if (problems.empty()) {
            report(line + ": the reader takes it as it is");
            continue;
        }
        ++needs_a_look;
        report(line + ":");
        for (const std::string& problem : problems) report("  " + problem);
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
