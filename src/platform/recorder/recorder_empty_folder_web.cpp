// A folder emptied in a web page, through the C library: a page has no
// signals, so this never runs inside a handler.
#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "recorder_emergency.h"

namespace platform::rec {

void emptyFolderNow(const char* path) {
    DIR* folder = opendir(path);
    if (folder == nullptr) return;
    while (const dirent* entry = readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        unlink((std::string(path) + "/" + entry->d_name).c_str());
    }
    closedir(folder);
}

}  // namespace platform::rec
