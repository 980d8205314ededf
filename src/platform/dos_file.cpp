// Placeholder: backslashes become slashes; the full mapping lands with the driver.
#include "platform/dos_file.h"

namespace platform {
std::string dosResolvePath(const char* dos_name) {
    std::string path = dos_name;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}
std::FILE* dosOpen(const char* dos_name, const char* mode) {
    const std::string path = dosResolvePath(dos_name);
    return path.empty() ? nullptr : std::fopen(path.c_str(), mode);
}
}  // namespace platform
