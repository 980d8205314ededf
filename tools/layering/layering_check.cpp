// Checks every #include under src/ against the layering table of
// docs/architecture.md; prints one line per violation, file and line first,
// and fails when there is any. With FOLDER (relative to the root, say
// src/platform/vga), only the files under it: the build checks each
// library's folder before compiling it.
//   layering_check PROJECT_ROOT [FOLDER]
#include <cstdio>
#include <fstream>
#include <sstream>

#include "layering_rules.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: layering_check PROJECT_ROOT [FOLDER]\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const std::string folder = argc == 3 ? argv[2] : "src";
    std::ifstream doc(root / "docs" / "architecture.md");
    std::stringstream text;
    text << doc.rdbuf();
    layering::Table table;
    std::string error;
    if (!layering::parseTable(text.str(), table, error)) {
        std::fprintf(stderr, "docs/architecture.md: %s\n", error.c_str());
        return 1;
    }
    std::error_code status;
    if (!std::filesystem::is_directory(root / folder, status)) {
        std::fprintf(stderr, "layering_check: %s is not a folder of %s\n", folder.c_str(),
                     root.c_str());
        return 2;
    }
    const auto violations = layering::checkTree(root, table, folder);
    for (const auto& v : violations)
        std::fprintf(stderr, "%s:%d: %s\n", v.file.c_str(), v.line, v.message.c_str());
    if (!violations.empty()) return 1;
    if (argc == 2)
        std::printf("every #include under src/ follows the layering table (%zu rooms)\n",
                    table.rooms.size());
    return 0;
}
