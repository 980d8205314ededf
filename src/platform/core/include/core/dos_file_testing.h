// What tests see of the DOS file names beyond the program's own use: the
// names given to dosOpen, in order, while a test asks for them.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Start (true) or stop keeping the open log; starting clears it. Off by
// default: an ordinary run keeps nothing.
void setDosOpenLogEnabled(bool enabled);
// Every DOS name dosOpen was given since the log was started, found or not.
std::vector<std::string> dosOpenLog();

}  // namespace platform
