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

// The host path for a DOS name, or an empty string when there is none (or
// when it names something other than a regular file).
std::string dosResolvePath(const char* dos_name);

// The resolved name opened for reading (`mode` is "rb" or "r"). Null with
// errno ENOENT when the name is refused, not found or not a regular file (a
// FIFO, a device and a folder count as missing, and the open never blocks);
// null with the open's own errno (EACCES, ...) when the file is there but
// cannot be opened.
std::FILE* dosOpen(const char* dos_name, const char* mode);

}  // namespace platform
