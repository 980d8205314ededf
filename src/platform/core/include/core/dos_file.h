// DOS file names on the host file system.
//
// The program names its files as DOS did: relative to the current directory,
// backslash as separator, letter case not significant. dosOpen maps such a
// name onto the host: the exact name first, then a case-insensitive match of
// each component. Absolute names, drive letters and ".." components are
// refused, so nothing outside the current directory can be reached.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// The host path for a DOS name, or an empty string when there is none.
std::string dosResolvePath(const char* dos_name);

// fopen of the resolved name; null when the name is refused or not found.
std::FILE* dosOpen(const char* dos_name, const char* mode);

}  // namespace platform
