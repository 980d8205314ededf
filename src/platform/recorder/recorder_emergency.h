// How the emergency undoing empties a folder: with system calls alone on a
// native host (recorder_empty_folder.cpp), where a signal handler runs it;
// through the C library in a web page (recorder_empty_folder_web.cpp),
// which has no signals to run it from.
#pragma once

namespace platform::rec {

// Removes the files in the folder at `path` (one level, as a recording
// makes them); the folder stays.
void emptyFolderNow(const char* path);

}  // namespace platform::rec
