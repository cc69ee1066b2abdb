/*
 * Locates the sample files that tests run over, in a directory fixed at build time or named by the
 * environment, and loads each one whole as raw bytes.
 */
#include "support/corpus.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace vorn_test {

std::vector<std::filesystem::path> corpus_files() {
    std::filesystem::path dir = VORN_CORPUS_DIR;
    if (const char *override_dir = std::getenv("VORN_CORPUS_DIR")) {
        dir = override_dir;
    }
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // With an error code, a missing directory yields an empty list instead of an exception.
    if (!std::filesystem::is_directory(dir, error)) {
        return files;
    }
    for (const auto &entry : std::filesystem::directory_iterator(dir, error)) {
        if (entry.is_regular_file() && entry.path().filename() != "MANIFEST.md") {
            files.push_back(entry.path());
        }
    }
    // Directory iteration order is unspecified, so sorting keeps runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

Bytes read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vorn_test
