// Placeholder console: plain standard output, no keys.
#include "platform/console.h"

#include <cstdarg>
#include <cstdio>

namespace platform {
void consoleSetUnbuffered() { std::setvbuf(stdout, nullptr, _IONBF, 0); }
void consolePrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
}
void consoleClearScreen() {}
bool consoleKeyWaiting() { return false; }
int consoleReadKey() { return 27; }
}  // namespace platform
