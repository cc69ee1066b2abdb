// The shared object exports exactly the functions that the public header
// declares, and nothing else (no C++ helpers, no template instantiations).
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

std::set<std::string> declared_functions() {
    std::ifstream header(VORN_SOURCE_DIR "/include/vorn.h");
    std::stringstream text;
    text << header.rdbuf();
    const std::string source = text.str();
    // Every exported function is declared as "VORN_API <type> vorn_name(".
    std::set<std::string> names;
    for (std::size_t at = source.find("VORN_API "); at != std::string::npos;
         at = source.find("VORN_API ", at + 1)) {
        const std::size_t paren = source.find('(', at);
        const std::size_t name = source.rfind("vorn_", paren);
        if (paren == std::string::npos || name == std::string::npos || name < at) continue;
        names.insert(source.substr(name, paren - name));
    }
    return names;
}

std::set<std::string> exported_symbols() {
    const std::string command = "nm -D --defined-only --format=posix '" VORN_SHARED_LIBRARY "'";
    std::set<std::string> names;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string name, type;
        fields >> name >> type;
        // Absolute symbols such as the version-script node are not code or data.
        if (!name.empty() && type != "A") names.insert(name);
    }
    pclose(pipe);
    return names;
}

TEST(Exports, HeaderDeclaresElevenFunctions) { EXPECT_EQ(declared_functions().size(), 11u); }

TEST(Exports, SharedObjectExportsExactlyTheHeaderFunctions) {
    const auto declared = declared_functions();
    const auto exported = exported_symbols();
    ASSERT_FALSE(exported.empty()) << "could not read the dynamic symbols of " VORN_SHARED_LIBRARY;
    for (const auto &name : exported) {
        EXPECT_TRUE(declared.count(name)) << "exported but not in the public header: " << name;
    }
    for (const auto &name : declared) {
        EXPECT_TRUE(exported.count(name)) << "declared in the public header but not exported: " << name;
    }
}

}  // namespace
