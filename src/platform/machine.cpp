// Placeholder machine lifecycle: the exit list and the end request.
#include "platform/machine.h"

#include <atomic>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {
std::vector<std::function<void()>>& exitList() {
    static std::vector<std::function<void()>> list;
    return list;
}
std::atomic<bool> end_requested{false};
MachineOptions current_options;
}  // namespace

bool parseMachineOptions(int, char**, MachineOptions& options, std::string&) {
    options = MachineOptions{};
    return true;
}
std::string machineHelpText() { return {}; }
const MachineOptions& machineOptions() { return current_options; }
bool machineStart(const MachineOptions& options, std::string&) {
    current_options = options;
    return true;
}
void atMachineExit(std::function<void()> fn) { exitList().push_back(std::move(fn)); }
void machineExit(int status) {
    auto& list = exitList();
    while (!list.empty()) {
        auto fn = std::move(list.back());
        list.pop_back();
        fn();
    }
    std::exit(status);
}
bool machineEndRequested() { return end_requested.load(); }
void requestMachineEnd() { end_requested.store(true); }
}  // namespace platform
