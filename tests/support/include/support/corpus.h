// The shared corpus of real XM modules and GIF files. Its place is the CMake
// cache variable DEMO_CORPUS_DIR, given to the build once; a test that needs
// a corpus file skips, naming the path, when the file is not there.
#pragma once

#include <filesystem>

namespace support {

inline std::filesystem::path corpusDir() {
    return DEMO_CORPUS_DIR;
}

}  // namespace support

// In a test body: skip the test when `path` (a corpus file or folder) is missing.
#define SKIP_WITHOUT_CORPUS_FILE(where)                                                           \
    do {                                                                                          \
        const std::filesystem::path corpus_path_ = (where);                                       \
        if (!std::filesystem::exists(corpus_path_))                                               \
            GTEST_SKIP() << "the shared corpus has no " << corpus_path_                           \
                         << " (the corpus is looked for in DEMO_CORPUS_DIR=" DEMO_CORPUS_DIR ")"; \
    } while (0)
