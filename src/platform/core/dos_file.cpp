// DOS file names onto the host file system.
//
// A DOS name such as "img\loading.gif" is split at backslashes (slashes are
// taken too, for names a user typed) and walked one component at a time from
// the current directory. Each component is taken as written when that entry
// exists, else as the first entry of the directory, in byte order, whose name
// matches it with ASCII letter case ignored, as DOS would have found it.
//
// Nothing outside the current directory is reachable: absolute names, drive
// letters, empty components and ".." (or any name of dots only) are refused,
// and every step's real location must stay inside the current directory, so
// a symbolic link cannot lead out of the tree either.
//
// Only a regular file is a file here: a FIFO, a device, a socket or a folder
// under the name counts as missing. The open itself does not block (a FIFO
// with no writer would hold it for ever) and the kind is checked on the open
// file, so nothing swapped in between the lookup and the open is read.
#include "core/dos_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/dos_file_testing.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The open log, for tests only.
bool open_log_enabled = false;
std::vector<std::string>& openLog() {
    static std::vector<std::string> log;
    return log;
}

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return true;
}

bool onlyDots(std::string_view component) {
    return std::all_of(component.begin(), component.end(), [](char c) { return c == '.'; });
}

// The components of a DOS name, or false when the name is refused.
bool splitDosName(std::string_view name, std::vector<std::string>& components) {
    if (name.empty() || name.front() == '\\' || name.front() == '/') return false;
    if (name.find(':') != std::string_view::npos) return false;  // drive letters, devices
    size_t start = 0;
    for (;;) {
        const size_t end = name.find_first_of("\\/", start);
        const std::string_view component = name.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (component.empty()) return false;
        if (component != ".") {
            if (onlyDots(component)) return false;
            components.emplace_back(component);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return !components.empty();
}

bool entryExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The entry of `directory` named `component`: as written, else the first
// case-insensitive match. Empty when there is none.
std::string findEntry(const fs::path& directory, const std::string& component) {
    if (entryExists(directory / component)) return component;
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec) return {};
    std::string best;
    for (const fs::directory_entry& entry : it) {
        const std::string entry_name = entry.path().filename().string();
        if (sameIgnoringCase(entry_name, component) && (best.empty() || entry_name < best)) {
            best = entry_name;
        }
    }
    return best;
}

bool inside(const fs::path& root, const fs::path& path) {
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (ec) return false;
    auto root_it = root.begin();
    auto path_it = real.begin();
    for (; root_it != root.end(); ++root_it, ++path_it) {
        if (path_it == real.end() || *path_it != *root_it) return false;
    }
    return path_it != real.end();  // strictly below the root
}

}  // namespace

std::string dosResolvePath(const char* dos_name) {
    if (dos_name == nullptr) return {};
    std::vector<std::string> components;
    if (!splitDosName(dos_name, components)) return {};

    std::error_code ec;
    const fs::path root = fs::canonical(fs::current_path(ec), ec);
    if (ec) return {};

    fs::path relative;
    for (size_t i = 0; i < components.size(); ++i) {
        const std::string entry =
            findEntry(relative.empty() ? fs::path(".") : relative, components[i]);
        if (entry.empty()) return {};
        relative /= entry;
        if (!inside(root, relative)) return {};
        const bool last = i + 1 == components.size();
        // Regular files end the name, directories lead on.
        if (last ? !fs::is_regular_file(relative, ec) : !fs::is_directory(relative, ec)) return {};
    }
    return relative.string();
}

std::FILE* dosOpen(const char* dos_name, const char* mode) {
    if (open_log_enabled) openLog().emplace_back(dos_name);
    const std::string path = dosResolvePath(dos_name);
    if (path.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;  // errno says why: the file is there
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        errno = ENOENT;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = fdopen(fd, mode);
    if (file == nullptr) close(fd);
    return file;
}

void setDosOpenLogEnabled(bool enabled) {
    open_log_enabled = enabled;
    openLog().clear();
}

std::vector<std::string> dosOpenLog() {
    return openLog();
}

}  // namespace platform
