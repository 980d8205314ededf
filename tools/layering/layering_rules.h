// The layering rules of the source tree: which folder may include which, as
// the table in docs/architecture.md gives them, and a check of every
// #include under src/ against them.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace layering {

struct Room {
    std::string name;                    // also the include prefix: "core/clock.h"
    std::string folder;                  // relative to the project root, e.g. "src/platform/core"
    std::set<std::string> may_include;   // other rooms
    std::set<std::string> host_headers;  // guarded host headers this room may include
};

struct Table {
    std::map<std::string, Room> rooms;
};

// Reads the table between the "layering table: begin" and "end" markers of
// the architecture document. Returns false with a reason when it is missing
// or malformed (a row naming a room that has no row of its own, say).
bool parseTable(const std::string& markdown, Table& table, std::string& error);

struct Violation {
    std::string file;  // relative to the project root
    int line = 0;
    std::string message;
};

// Checks every #include of every source and header under root/folder
// (a folder of the tree, "src" or one room's, say "src/platform/vga").
std::vector<Violation> checkTree(const std::filesystem::path& root, const Table& table,
                                 const std::string& folder = "src");

// Host headers that only the rooms listing them may include.
bool isGuardedHostHeader(const std::string& header);

}  // namespace layering
