// Each shared object exports exactly the functions that its public header
// declares, and nothing else (no C++ helpers, no template instantiations).
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// Every exported function is declared as "<MACRO> <type> <prefix>name(".
std::set<std::string> declared_functions(const std::string &header_name, const std::string &macro,
                                         const std::string &prefix) {
    // A header that cannot be opened leaves the text empty, so the result is an empty set rather
    // than an error; the count checks in the tests below then fail.
    std::ifstream header(VORN_SOURCE_DIR "/include/" + header_name);
    std::stringstream text;
    text << header.rdbuf();
    const std::string source = text.str();
    std::set<std::string> names;
    const std::string marker = macro + " ";
    for (std::size_t at = source.find(marker); at != std::string::npos; at = source.find(marker, at + 1)) {
        const std::size_t paren = source.find('(', at);
        // Searching backwards from the parenthesis takes the last prefix before it, so a return
        // type that starts with the same prefix is skipped: "VORN_API vorn_a vorn_b(" yields
        // vorn_b.
        const std::size_t name = source.rfind(prefix, paren);
        // A prefix found before the marker belongs to earlier text, as when the macro's own
        // #define is matched, so that match yields no name.
        if (paren == std::string::npos || name == std::string::npos || name < at) continue;
        names.insert(source.substr(name, paren - name));
    }
    return names;
}

// Runs nm on the library's dynamic symbol table and collects the names it defines. A failed popen
// or an nm that prints nothing gives an empty set, which expect_same reports.
std::set<std::string> exported_symbols(const std::string &library) {
    const std::string command = "nm -D --defined-only --format=posix '" + library + "'";
    std::set<std::string> names;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string name, type;
        // The posix format puts the name first and the type letter second, so the value and size
        // after them can be ignored.
        fields >> name >> type;
        // Absolute symbols such as the version-script node are not code or data.
        if (!name.empty() && type != "A") names.insert(name);
    }
    pclose(pipe);
    return names;
}

void expect_same(const std::set<std::string> &declared, const std::set<std::string> &exported,
                 const std::string &library) {
    // Without this stop, an unreadable library would be reported as one missing export for each
    // declared function. ASSERT leaves only this function, which must therefore return void.
    ASSERT_FALSE(exported.empty()) << "could not read the dynamic symbols of " << library;
    for (const auto &name : exported) {
        EXPECT_TRUE(declared.count(name)) << "exported but not in the public header: " << name;
    }
    for (const auto &name : declared) {
        EXPECT_TRUE(declared.count(name) && exported.count(name))
            << "declared in the public header but not exported: " << name;
    }
}

TEST(Exports, HeaderDeclaresElevenFunctions) {
    EXPECT_EQ(declared_functions("vorn.h", "VORN_API", "vorn_").size(), 11u);
}

TEST(Exports, SharedObjectExportsExactlyTheHeaderFunctions) {
    expect_same(declared_functions("vorn.h", "VORN_API", "vorn_"), exported_symbols(VORN_SHARED_LIBRARY),
                VORN_SHARED_LIBRARY);
}

#ifdef VORNFILE_SHARED_LIBRARY
TEST(Exports, FileLibraryExportsExactlyItsHeaderFunctions) {
    const auto declared = declared_functions("vornfile.h", "VORNFILE_API", "vornfile_");
    // A lower bound, so new functions can be added without editing it, while a parser that stops
    // early still fails.
    EXPECT_GE(declared.size(), 17u);
    // The header's parser sees the declarations of every section, the last ones too.
    for (const char *name :
         {"vornfile_version_number", "vornfile_version_string", "vornfile_cparam_get_flags",
          "vornfile_dparam_get_flags", "vornfile_cparam_check", "vornfile_dparam_check",
          "vornfile_cstream_in_size", "vornfile_cstream_out_size", "vornfile_dstream_in_size",
          "vornfile_dstream_out_size", "vornfile_get_form_counts", "vornfile_cctx_get_form_counts",
          "vornfile_reader_read"}) {
        EXPECT_TRUE(declared.count(name)) << name;
    }
    expect_same(declared, exported_symbols(VORNFILE_SHARED_LIBRARY), VORNFILE_SHARED_LIBRARY);
}
#endif

}  // namespace
