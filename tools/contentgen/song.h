// The demo's song, composed in code and written as an XM module.
#pragma once

#include <string>

namespace contentgen {

bool writeSong(const std::string& path, std::string& error);

}  // namespace contentgen
