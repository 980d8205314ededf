#include "song.h"
namespace contentgen {
bool writeSong(const std::string&, std::string&) { return true; }
}  // namespace contentgen
