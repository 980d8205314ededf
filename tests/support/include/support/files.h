// Whole files in and out, for tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// The whole file; empty when it is missing or cannot be read.
std::string readFile(const std::filesystem::path& path);
// The same, as bytes.
std::vector<uint8_t> readFileBytes(const std::filesystem::path& path);

// Writes the file whole, making its folders; false when it cannot.
bool writeFile(const std::filesystem::path& path, std::string_view contents);
bool writeFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace support
