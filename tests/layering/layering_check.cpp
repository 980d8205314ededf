// Checks every #include under src/ against the layering table of
// docs/architecture.md; prints one line per violation, file and line first,
// and fails when there is any.
//   layering_check PROJECT_ROOT
#include <cstdio>
#include <fstream>
#include <sstream>

#include "layering_rules.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: layering_check PROJECT_ROOT\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    std::ifstream doc(root / "docs" / "architecture.md");
    std::stringstream text;
    text << doc.rdbuf();
    layering::Table table;
    std::string error;
    if (!layering::parseTable(text.str(), table, error)) {
        std::fprintf(stderr, "docs/architecture.md: %s\n", error.c_str());
        return 1;
    }
    const auto violations = layering::checkTree(root, table);
    for (const auto& v : violations)
        std::printf("%s:%d: %s\n", v.file.c_str(), v.line, v.message.c_str());
    if (!violations.empty()) return 1;
    std::printf("every #include under src/ follows the layering table (%zu rooms)\n",
                table.rooms.size());
    return 0;
}
