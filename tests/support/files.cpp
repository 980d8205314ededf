/*
 * Reads and writes whole files as raw bytes; the byte versions go through the text ones.
 */
#include "support/files.h"

#include <fstream>
#include <iterator>

namespace support {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty string, like an empty one.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> readFileBytes(const std::filesystem::path& path) {
    const std::string text = readFile(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

bool writeFile(const std::filesystem::path& path, std::string_view contents) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // Closing flushes what is still buffered, so a write that fails only then also makes the
    // result false.
    out.close();
    return static_cast<bool>(out);
}

bool writeFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    return writeFile(path,
                     std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace support
