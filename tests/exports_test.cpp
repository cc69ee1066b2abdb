// The shared object exports exactly the functions that the public header
// declares, and nothing else (no C++ helpers, no template instantiations).
#include <cstdio>
#include <fstream>
#include <regex>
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
    std::set<std::string> names;
    const std::regex declaration(R"(VORN_API\s+[^;(]*?\b(vorn_[a-z0-9_]+)\s*\()");
    for (std::sregex_iterator it(source.begin(), source.end(), declaration), end; it != end; ++it) {
        names.insert((*it)[1]);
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

TEST(Exports, SharedObjectExportsOnlyHeaderFunctions) {
    const auto declared = declared_functions();
    const auto exported = exported_symbols();
    ASSERT_FALSE(exported.empty()) << "could not read the dynamic symbols of " VORN_SHARED_LIBRARY;
    for (const auto &name : exported) {
        EXPECT_TRUE(declared.count(name)) << "exported but not in the public header: " << name;
    }
    EXPECT_TRUE(exported.count("vorn_structured_text_decode"));
}

}  // namespace
