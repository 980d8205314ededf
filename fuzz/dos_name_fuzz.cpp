// Fuzzing the DOS file-name lookup: any bytes as a DOS name, looked up in a
// fixed folder tree that holds the hard cases (names that differ only in
// letter case, a folder and a file of the same name, a FIFO, links inside
// and outside the tree, a folder beside it). Whatever the name, the lookup
// must not crash or hang, must never give a path that leads outside the
// tree, and a path it gives must be a regular file whose components match
// the name's, letter case ignored; a file it opens must be that file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/dos_file.h"

namespace {

namespace fs = std::filesystem;

fs::path root;

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The name's components as the lookup splits them (backslash and slash).
std::vector<std::string> components(const std::string& name) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : name) {
        if (c == '\\' || c == '/') {
            if (part != ".") parts.push_back(part);
            part.clear();
        } else {
            part += lower(c);
        }
    }
    if (part != ".") parts.push_back(part);
    return parts;
}

// The tree of names, made and entered at the first input. Not at start-up:
// with -jobs the first process only starts the others, and their logs go to
// the folder it was started in.
void makeTree() {
    std::string pattern = (fs::temp_directory_path() / "dos-name-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    const fs::path base = pattern;
    root = base / "tree";
    fs::create_directories(root / "img" / "Sub");
    fs::create_directories(root / "IMG");
    fs::create_directories(base / "outside");
    for (const char* file : {"DEMO.XM", "demo.xm", "img/loading.gif", "img/LOADING.GIF",
                             "IMG/isomaku.gif", "img/Sub/deep.gif", "Sub", "dot.", "..x"})
        std::ofstream(root / file) << file;
    std::ofstream(base / "outside" / "secret.gif") << "outside";
    mkfifo((root / "img" / "fifo.gif").c_str(), 0644);
    fs::create_symlink("loading.gif", root / "img" / "inside-link.gif");
    fs::create_symlink(base / "outside" / "secret.gif", root / "img" / "outside-link.gif");
    fs::create_symlink(base / "outside", root / "out");
    if (chdir(root.c_str()) != 0) std::abort();
    root = fs::canonical(root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool made = (makeTree(), true);
    (void)made;
    if (size > 256) return -1;  // names are short; long ones only repeat the cases
    const std::string name(reinterpret_cast<const char*>(data), size);
    if (name.find('\0') != std::string::npos) return -1;  // a C string ends there
    const std::string path = platform::dosResolvePath(name.c_str());
    std::FILE* file = platform::dosOpen(name.c_str(), "rb");
    if (path.empty()) {
        if (file != nullptr) std::abort();  // opened what it could not find
        return 0;
    }
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (ec) std::abort();
    const std::string real_text = real.string();
    if (real_text.compare(0, root.string().size() + 1, root.string() + "/") != 0)
        std::abort();  // outside
    if (!fs::is_regular_file(real)) std::abort();
    // The path's components are the name's, letter case ignored.
    std::vector<std::string> wanted = components(name);
    std::vector<std::string> got;
    for (const fs::path& part : fs::path(path)) {
        std::string text;
        for (char c : part.string()) text += lower(c);
        if (text != ".") got.push_back(text);
    }
    if (got != wanted) std::abort();
    if (file == nullptr) std::abort();
    struct stat opened {};
    struct stat found {};
    if (fstat(fileno(file), &opened) != 0 || stat(path.c_str(), &found) != 0) std::abort();
    if (opened.st_ino != found.st_ino || opened.st_dev != found.st_dev) std::abort();
    std::fclose(file);
    return 0;
}
