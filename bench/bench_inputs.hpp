// Inputs shared by the micro-benchmarks: the corpus files (by default the
// corpus folder; VORN_CORPUS names another) and their containers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vorn.h"

namespace vorn_bench {

// Reads the corpus files into memory and encodes each one, so that callers get the text and its
// container ready made. The first call to samples() does all the work; later calls return the same
// list.
struct Sample {
    std::string name;
    std::vector<std::uint8_t> text;
    std::vector<std::uint8_t> container;
};

inline const std::vector<Sample> &samples() {
    static const std::vector<Sample> loaded = [] {
        const char *env = std::getenv("VORN_CORPUS");
        const std::filesystem::path dir = env != nullptr ? env : VORN_CORPUS_DIR;
        std::vector<Sample> out;
        std::error_code error;
        // With the error code passed, a folder that cannot be opened yields an end iterator, so
        // the list comes out empty instead of the constructor throwing.
        for (const auto &entry : std::filesystem::directory_iterator(dir, error)) {
            if (!entry.is_regular_file() || entry.path().filename() == "MANIFEST.md") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            Sample s{entry.path().filename().string(),
                     std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}),
                     {}};
            s.container.resize(VORN_CONTAINER_BOUND(s.text.size()));
            std::size_t len = 0;
            if (vorn_structured_text_encode(s.text.data(), s.text.size(), VORN_MAX_DICTIONARY_ENTRIES, 0,
                                            s.container.data(), s.container.size(), &len) != STATUS_OK) {
                // A file that fails to encode is dropped, so every listed sample has a container.
                continue;
            }
            s.container.resize(len);
            out.push_back(std::move(s));
        }
        // Directory order is unspecified; sorting by name keeps the order stable between runs.
        std::sort(out.begin(), out.end(), [](const Sample &a, const Sample &b) { return a.name < b.name; });
        return out;
    }();
    return loaded;
}

}  // namespace vorn_bench
