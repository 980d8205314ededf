/*
 * Makes a folder with mkdtemp, enters it on request, and on destruction undoes both steps in
 * reverse.
 */
#include "support/temp_folder.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>

#include "support/files.h"

namespace support {

TempFolder::TempFolder(Enter enter) {
    std::string pattern = (std::filesystem::temp_directory_path() / "demo-test-XXXXXX").string();
    // mkdtemp fills in the X's in place, so pattern then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    if (enter == Enter::Yes) {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // Leaves the folder before removing it; previous_ is empty when it was not entered. The
    // error_code overloads keep the destructor from throwing.
    if (!previous_.empty()) std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path_, ec);
}

void TempFolder::write(const std::filesystem::path& relative, std::string_view contents) const {
    writeFile(path_ / relative, contents);
}

std::vector<std::string> TempFolder::names() const {
    std::vector<std::string> all;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        all.push_back(entry.path().filename());
    std::sort(all.begin(), all.end());
    return all;
}

}  // namespace support
