#include "layering_rules.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

namespace layering {
namespace {

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// The cells of a table row "| a | b |", trimmed.
std::vector<std::string> cells(const std::string& row) {
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(row.substr(row.find('|') + 1));
    // The closing '|' ends the last cell; getline gives no empty cell after it.
    while (std::getline(in, cell, '|')) out.push_back(trim(cell));
    return out;
}

// The names in a cell: `core`, `vga` -> {core, vga}.
std::set<std::string> names(const std::string& cell) {
    std::set<std::string> out;
    static const std::regex kName("`([^`]+)`");
    for (std::sregex_iterator it(cell.begin(), cell.end(), kName), end; it != end; ++it)
        out.insert((*it)[1]);
    return out;
}

std::string unquote(const std::string& cell) {
    const auto got = names(cell);
    return got.size() == 1 ? *got.begin() : cell;
}

bool isSourceFile(const std::filesystem::path& p) {
    const auto ext = p.extension().string();
    return ext == ".cpp" || ext == ".h" || ext == ".cc" || ext == ".hpp";
}

// The room whose folder holds `file` (the longest folder that is a prefix).
const Room* roomOf(const Table& table, const std::string& file) {
    const Room* best = nullptr;
    for (const auto& [name, room] : table.rooms) {
        const std::string prefix = room.folder + "/";
        if (file.compare(0, prefix.size(), prefix) == 0 &&
            (best == nullptr || room.folder.size() > best->folder.size()))
            best = &room;
    }
    return best;
}

// The file an include names, as the compiler finds it, relative to the root
// with every ".." resolved; empty when no file of the tree is named. The
// quoted form looks beside the including file first; both forms then look in
// the including room's own folder (its private headers) and in every room's
// public include folder, so that an include the table forbids still names
// its file. Each place is asked as the compiler asks it: every folder on the
// way must exist, and ".." climbs out of the folder it follows.
std::filesystem::path resolve(const std::filesystem::path& root, const Table& table,
                              const Room& own, const std::filesystem::path& file,
                              const std::string& header, bool quoted) {
    namespace fs = std::filesystem;
    std::vector<fs::path> places;
    if (quoted) places.push_back(file.parent_path());
    places.push_back(root / own.folder);
    places.push_back(root / own.folder / "include");
    for (const auto& [name, room] : table.rooms) places.push_back(root / room.folder / "include");
    std::error_code error;
    const fs::path canonical_root = fs::canonical(root, error);
    if (error) return {};
    for (const fs::path& place : places) {
        const fs::path candidate = place / header;
        if (!fs::is_regular_file(candidate, error)) continue;
        const fs::path named = fs::canonical(candidate, error);
        if (error) continue;
        const fs::path relative = named.lexically_relative(canonical_root);
        // A file outside the root keeps its whole path, which no room's folder starts.
        if (relative.empty() || *relative.begin() == "..") return named;
        return relative;
    }
    return {};
}

}  // namespace

bool isGuardedHostHeader(const std::string& header) {
    return header.rfind("SDL", 0) == 0 || header.rfind("SDL2/", 0) == 0 || header == "xmp.h" ||
           header == "termios.h" || header.rfind("emscripten", 0) == 0 ||
           header.rfind("pulse/", 0) == 0 || header.rfind("pipewire/", 0) == 0 ||
           header.rfind("spa/", 0) == 0;
}

bool parseTable(const std::string& markdown, Table& table, std::string& error) {
    const auto begin = markdown.find("<!-- layering table: begin -->");
    const auto end = markdown.find("<!-- layering table: end -->");
    if (begin == std::string::npos || end == std::string::npos || end < begin) {
        error = "no layering table between its begin and end markers";
        return false;
    }
    std::istringstream in(markdown.substr(begin, end - begin));
    std::string line;
    std::vector<std::string> header;
    while (std::getline(in, line)) {
        if (line.rfind("|", 0) != 0) continue;
        const auto row = cells(line);
        if (header.empty()) {
            header = row;
            continue;
        }
        if (!row.empty() && row[0].rfind("---", 0) == 0) continue;
        if (row.size() != header.size()) {
            error = "a table row has " + std::to_string(row.size()) + " cells, the header " +
                    std::to_string(header.size()) + ": " + line;
            return false;
        }
        Room room;
        for (size_t i = 0; i < header.size(); ++i) {
            if (header[i] == "room") room.name = unquote(row[i]);
            if (header[i] == "folder") room.folder = unquote(row[i]);
            if (header[i] == "may include") room.may_include = names(row[i]);
            if (header[i] == "host headers") room.host_headers = names(row[i]);
        }
        if (room.name.empty() || room.folder.empty()) {
            error = "a table row without a room or a folder: " + line;
            return false;
        }
        table.rooms[room.name] = room;
    }
    if (table.rooms.empty()) {
        error = "the layering table has no rows";
        return false;
    }
    for (const auto& [name, room] : table.rooms) {
        for (const auto& target : room.may_include) {
            if (!table.rooms.count(target)) {
                error = "room " + name + " may include " + target + ", which has no row";
                return false;
            }
        }
    }
    return true;
}

std::vector<Violation> checkTree(const std::filesystem::path& root, const Table& table,
                                 const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<Violation> violations;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
        if (entry.is_regular_file() && isSourceFile(entry.path())) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());

    static const std::regex kInclude(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    for (const fs::path& path : files) {
        const std::string file = fs::relative(path, root).generic_string();
        const Room* own = roomOf(table, file);
        std::ifstream in(path);
        std::string text;
        int line_number = 0;
        auto report = [&](const std::string& message) {
            violations.push_back({file, line_number, message});
        };
        if (own == nullptr) {
            line_number = 1;
            report("is in no folder of the layering table");
            continue;
        }
        while (std::getline(in, text)) {
            ++line_number;
            std::smatch m;
            if (!std::regex_search(text, m, kInclude)) continue;
            const bool quoted = m[1] == "\"";
            const std::string header = m[2];
            const std::string shown = quoted ? "\"" + header + "\"" : "<" + header + ">";
            const fs::path named = resolve(root, table, *own, path, header, quoted);
            if (named.empty()) {
                // Not a file of the tree: a host's or the compiler's header, which
                // only a quoted include may not be.
                if (quoted)
                    report("includes " + shown + ", which names no file beside it or in an " +
                           "include folder of the layering table");
                else if (isGuardedHostHeader(header) && !own->host_headers.count(header))
                    report("room " + own->name + " includes the host header " + shown +
                           ", which its row does not list");
                continue;
            }
            const std::string target_file = named.generic_string();
            const Room* target = roomOf(table, target_file);
            if (target == nullptr) {
                report("includes " + shown + ", which names " + target_file +
                       ", in no folder of the layering table");
                continue;
            }
            if (target == own) continue;
            const std::string public_folder = target->folder + "/include/";
            if (target_file.compare(0, public_folder.size(), public_folder) != 0) {
                report("room " + own->name + " includes " + shown + ", which names " + target_file +
                       ", a private header of room " + target->name);
                continue;
            }
            const std::string stem = named.stem().string();
            if (stem.size() > 8 && stem.compare(stem.size() - 8, 8, "_testing") == 0) {
                report("room " + own->name + " includes " + shown + ", a test header of room " +
                       target->name);
                continue;
            }
            if (!own->may_include.count(target->name))
                report("room " + own->name + " includes " + shown + ", which names " + target_file +
                       " of room " + target->name + ", against the layering table");
        }
    }
    return violations;
}

}  // namespace layering
