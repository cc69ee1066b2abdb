// The encoder: chooses the dictionary and writes the container, with working
// memory of its own per call, or with memory that a caller keeps from call
// to call (Encoder).
#pragma once

#include "common/prelude.hpp"

#include "common/cpu_support.hpp"

namespace vorn {

// Encodes 'input' into a container: chooses the dictionary, builds the whole
// container in a working buffer, and copies it to 'output' only when it fits
// 'output_capacity'. Arguments are assumed non-null (checked by the entry
// point). 'output' may overlap 'input'. The scanner build is the one
// cpu_build_for() gives for the input's length. The working memory is taken
// for the call and given back before it returns.
StatusCode encode_structured_text(const std::uint8_t *input, std::size_t input_len, std::size_t max_entries,
                                  std::size_t sample_budget, std::uint8_t *output,
                                  std::size_t output_capacity, std::size_t *output_len) noexcept;

// The same with the given scanner build, which the processor must run: for
// tests and fuzzers that hold every build to the same container.
StatusCode encode_structured_text_with(CpuBuild build, const std::uint8_t *input, std::size_t input_len,
                                       std::size_t max_entries, std::size_t sample_budget,
                                       std::uint8_t *output, std::size_t output_capacity,
                                       std::size_t *output_len) noexcept;

struct EncoderMemory;

// An encoder that keeps its working memory (the counting map, the record of
// the tokens' words, the emission's table, the staging buffer) between
// calls, so that a caller encoding block after block uses the same pages
// again instead of taking fresh ones from the system for every block. The
// memory grows to what the largest input needed and is given back when the
// encoder is destroyed. Its containers are byte for byte those of
// encode_structured_text. One encoder must not be used by two threads at once.
class Encoder {
public:
    Encoder() noexcept = default;
    ~Encoder();
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;

    // encode_structured_text with this encoder's memory.
    StatusCode encode(const std::uint8_t *input, std::size_t input_len, std::size_t max_entries,
                      std::size_t sample_budget, std::uint8_t *output, std::size_t output_capacity,
                      std::size_t *output_len) noexcept;

private:
    EncoderMemory *memory_ = nullptr;  // made at the first call
};

}  // namespace vorn
