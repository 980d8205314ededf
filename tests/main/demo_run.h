// Running the built demo program as a child process in a folder of its own,
// with standard input fed from a pipe, standard output and error captured,
// and its --trace read back as rows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/files.h"
#include "xm_writer.h"

// A song that reaches position 13 past row 50 within a few seconds (thirteen
// positions of a 4-row pattern, then a 64-row one), or, without that last
// position, one that loops for ever without getting there.
inline xmw::Module quickSong(bool reaches_the_end_point = true) {
    xmw::Module song;
    song.channels = 1;
    song.speed = 1;
    song.bpm = 250;
    song.instruments.push_back(xmw::synthInstrument("tone", xmw::Wave::Sine));
    song.addPattern(4).at(0, 0) = xmw::Cell{xmw::note("C-4"), 1};
    song.addPattern(64).at(0, 0) = xmw::Cell{xmw::note("C-5"), 1};
    song.orders = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (reaches_the_end_point) song.orders.push_back(1);
    return song;
}

struct TraceRow {
    long frame = 0;
    double time_ms = 0;
    uint32_t position = 0;
    uint32_t row = 0;
    std::string scene;
    std::string crc;
};

// The child's result, and the trace it wrote.
struct DemoRun : support::ChildResult {
    std::string trace_header;
    std::vector<TraceRow> trace;
};

inline std::vector<TraceRow> parseTrace(const std::string& text, std::string& header) {
    std::vector<TraceRow> rows;
    std::istringstream lines(text);
    std::getline(lines, header);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        TraceRow row;
        std::string field;
        std::getline(fields, field, '\t');
        row.frame = std::stol(field);
        std::getline(fields, field, '\t');
        row.time_ms = std::stod(field);
        std::getline(fields, field, '\t');
        row.position = static_cast<uint32_t>(std::stoul(field));
        std::getline(fields, field, '\t');
        row.row = static_cast<uint32_t>(std::stoul(field));
        std::getline(fields, row.scene, '\t');
        std::getline(fields, row.crc, '\t');
        rows.push_back(row);
    }
    return rows;
}

struct DemoRunOptions {
    std::vector<std::string> args;  // after the program name
    std::string input;              // standard input, then its end
    bool keep_display = false;      // pass DISPLAY and friends on
};

// Run the demo in `folder`; with "--trace" among the args naming a file
// relative to the folder, the trace is read back.
inline DemoRun runDemo(const std::filesystem::path& folder, const DemoRunOptions& options) {
    std::vector<std::string> argv = {DEMO_BINARY};
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    DemoRun run;
    static_cast<support::ChildResult&>(run) = support::runProgram(
        argv, {.input = options.input, .folder = folder, .without_display = !options.keep_display});
    for (size_t i = 0; i + 1 < options.args.size(); ++i) {
        if (options.args[i] == "--trace") {
            run.trace =
                parseTrace(support::readFile(folder / options.args[i + 1]), run.trace_header);
        }
    }
    return run;
}
