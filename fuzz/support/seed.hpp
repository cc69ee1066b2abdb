// Lays out a fuzz input the way the targets carve theirs: settings are taken
// from the end of the input (the last byte most significant), data from the
// front. A seed is therefore the data followed by the settings in reverse
// order of use; num() is called in the order the target consumes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn_fuzz {

class Seed {
public:
    using Bytes = std::vector<std::uint8_t>;

    // A setting of sizeof(T) bytes, as ConsumeIntegral<T>() or a range of
    // that width reads it back.
    template <class T>
    Seed &num(T value) {
        Bytes le(sizeof(T));
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            le[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
        }
        back_.push_back(le);
        return *this;
    }
    Seed &bytes(const Bytes &data) {
        front_.insert(front_.end(), data.begin(), data.end());
        return *this;
    }
    // Whole-stream chunking when 'lengths' is empty.
    Seed &chunking(const Bytes &lengths, std::uint8_t probe_mask) {
        num<std::uint8_t>(static_cast<std::uint8_t>(lengths.size()));
        for (const std::uint8_t length : lengths) {
            num<std::uint8_t>(length);
        }
        return num<std::uint8_t>(probe_mask);
    }
    Bytes build() const {
        Bytes out = front_;
        for (auto it = back_.rbegin(); it != back_.rend(); ++it) {
            out.insert(out.end(), it->begin(), it->end());
        }
        return out;
    }

private:
    Bytes front_;
    std::vector<Bytes> back_;
};

// A seed and its file name.
struct Named {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

}  // namespace vorn_fuzz
