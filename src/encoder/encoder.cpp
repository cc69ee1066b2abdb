#include "encoder/encoder.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/cpu_support.hpp"
#include "encoder/dictionary.hpp"
#include "encoder/emitter.hpp"
#include "encoder/working_buffer.hpp"
#include "format/container_layout.hpp"

namespace vorn {

namespace {

// Number of 0xFF bytes in input[0..input_len): each is written as two bytes.
std::size_t count_escape_bytes(const std::uint8_t *input, std::size_t input_len) noexcept {
    std::size_t count = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i escapes = _mm_set1_epi8(static_cast<char>(ESCAPE_BYTE));
    for (; i + 16 <= input_len; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(input + i));
        count += static_cast<std::size_t>(
            __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, escapes)))));
    }
#endif
    for (; i < input_len; ++i) {
        count += static_cast<std::size_t>(input[i] == ESCAPE_BYTE);
    }
    return count;
}

// True when the container is sure to fit output[0..output_capacity): a token
// is either copied or replaced by a shorter code, and every other byte takes
// one byte, or two for a 0xFF, so the stream is at most input_len plus the
// number of 0xFF bytes long.
bool surely_fits(const std::uint8_t *input, std::size_t input_len, std::size_t header_len,
                 std::size_t output_capacity) noexcept {
    if (output_capacity < header_len || output_capacity - header_len < input_len) {
        return false;
    }
    const std::size_t room = output_capacity - header_len - input_len;
    return room >= input_len || count_escape_bytes(input, input_len) <= room;
}

bool overlaps(const std::uint8_t *a, std::size_t a_len, const std::uint8_t *b, std::size_t b_len) noexcept {
    const auto a0 = reinterpret_cast<std::uintptr_t>(a);
    const auto b0 = reinterpret_cast<std::uintptr_t>(b);
    return a0 < b0 + b_len && b0 < a0 + a_len;
}

}  // namespace

// The working memory of one encode, or of many when an Encoder keeps it.
struct EncoderMemory {
    DictionaryMemory dictionary;
    TokenRecord record;
    RankedWordList list;
    ByteBuffer code_table;  // the emission's code of each word id
    ByteBuffer staging;     // the container, when it may not fit 'output'
};

namespace {

StatusCode encode_in(EncoderMemory &memory, CpuBuild build, const std::uint8_t *input, std::size_t input_len,
                     std::size_t max_entries, std::size_t sample_budget, std::uint8_t *output,
                     std::size_t output_capacity, std::size_t *output_len) noexcept {
    RankedWordList &list = memory.list;
    TokenRecord &record = memory.record;
    choose_dictionary(input, input_len, max_entries, sample_budget, list, memory.dictionary, &record, build);

    std::size_t header_len = FIXED_HEADER_LEN;
    for (std::size_t i = 0; i < list.size; ++i) {
        header_len += 1 + list.length(i);
    }

    // When the container is sure to fit and 'output' does not share memory
    // with 'input', it is written straight into 'output': no working buffer,
    // no copy. Nothing can fail after the first byte is written, so 'output'
    // still holds only the finished container, and the bytes after it stay
    // untouched (see the emitter).
    if (!overlaps(input, input_len, output, output_capacity) &&
        surely_fits(input, input_len, header_len, output_capacity)) {
        WorkingBuffer container(output, output_capacity, memory.staging);
        emit_header(list, container);
        emit_token_stream(input, input_len, list, &record, container, memory.code_table, build);
        if (VORN_UNLIKELY(container.data() != output)) {
            // Not reached while the bound above holds; kept so that the
            // result would still be right if it did not.
            if (container.size() > output_capacity) return STATUS_OUTPUT_TOO_SMALL;
            std::memcpy(output, container.data(), container.size());
        }
        *output_len = container.size();
        return STATUS_OK;
    }

    // Room for the header and the text unchanged: enough whenever the codes
    // save at least what the entries and escapes add.
    constexpr std::size_t SIZE_LIMIT = std::numeric_limits<std::size_t>::max();
    const std::size_t initial =
        input_len > SIZE_LIMIT - FIXED_HEADER_LEN ? SIZE_LIMIT : input_len + FIXED_HEADER_LEN;
    WorkingBuffer container(memory.staging, initial);
    emit_header(list, container);
    emit_token_stream(input, input_len, list, &record, container, memory.code_table, build);

    // The input has been read to its end; only now may 'output' be written.
    if (container.size() > output_capacity) {
        return STATUS_OUTPUT_TOO_SMALL;
    }
    std::memcpy(output, container.data(), container.size());
    *output_len = container.size();
    return STATUS_OK;
}

}  // namespace

StatusCode encode_structured_text(const std::uint8_t *input, std::size_t input_len, std::size_t max_entries,
                                  std::size_t sample_budget, std::uint8_t *output,
                                  std::size_t output_capacity, std::size_t *output_len) noexcept {
    return encode_structured_text_with(cpu_build_for(input_len), input, input_len, max_entries, sample_budget,
                                       output, output_capacity, output_len);
}

StatusCode encode_structured_text_with(CpuBuild build, const std::uint8_t *input, std::size_t input_len,
                                       std::size_t max_entries, std::size_t sample_budget,
                                       std::uint8_t *output, std::size_t output_capacity,
                                       std::size_t *output_len) noexcept {
    EncoderMemory memory;
    return encode_in(memory, build, input, input_len, max_entries, sample_budget, output, output_capacity,
                     output_len);
}

Encoder::~Encoder() {
    if (memory_ != nullptr) {
        memory_->~EncoderMemory();
        release_bytes(memory_);
    }
}

StatusCode Encoder::encode(const std::uint8_t *input, std::size_t input_len, std::size_t max_entries,
                           std::size_t sample_budget, std::uint8_t *output, std::size_t output_capacity,
                           std::size_t *output_len) noexcept {
    if (memory_ == nullptr) {
        memory_ = new (allocate_bytes(sizeof(EncoderMemory))) EncoderMemory;
    }
    return encode_in(*memory_, cpu_build_for(input_len), input, input_len, max_entries, sample_budget, output,
                     output_capacity, output_len);
}

}  // namespace vorn
