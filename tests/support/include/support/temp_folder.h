// A fresh folder under the system's temporary folder for one test, removed
// with everything in it at the end of the scope; on request the current
// folder while it lives (the program takes relative paths from there).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace support {

class TempFolder {
  public:
    enum class Enter { No, Yes };

    explicit TempFolder(Enter enter = Enter::No);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const {
        return path_ / relative;
    }

    // Writes `contents` to the file `relative`, making its folders.
    void write(const std::filesystem::path& relative, std::string_view contents) const;
    // The names in the folder (not below it), sorted.
    std::vector<std::string> names() const;

  private:
    std::filesystem::path path_;
    std::filesystem::path previous_;  // the current folder before, when entered
};

}  // namespace support
