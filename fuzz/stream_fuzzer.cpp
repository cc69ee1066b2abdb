// Streaming decode of arbitrary bytes under a fuzzer-chosen chunking, expected
// length and output capacity. Finish must report exactly what the model of
// the format says; nothing may be written past the capacity or the expected
// length; a failed update poisons the decoder for good.
#include <algorithm>

#include "support/fuzz_support.hpp"

using namespace vorn_fuzz;

namespace {

std::size_t pick_capacity(std::uint8_t mode, std::uint32_t value, std::size_t length, std::size_t data_len) {
    switch (mode % 8) {
        case 4:
            return length - std::min<std::size_t>(length, 1 + value % 8);
        case 5:
            return SIZE_T_MAX;
        case 6:
            return value % (writable_bound(length, data_len) + 1);
        case 7:
            return length + value % 16;
        default:
            return length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Provider provider(data, size);
    const auto mode = provider.ConsumeIntegral<std::uint8_t>();
    const auto value = provider.ConsumeIntegral<std::uint64_t>();
    const auto capacity_mode = provider.ConsumeIntegral<std::uint8_t>();
    const auto capacity_value = provider.ConsumeIntegral<std::uint32_t>();
    const Chunking chunking = Chunking::consume(provider);
    const Bytes container = provider.ConsumeRemainingBytes<std::uint8_t>();
    const std::size_t n = container.size();

    const auto text = model_decode(container.data(), n);
    const std::size_t length = pick_length(mode, value, text ? std::optional(text->size()) : std::nullopt, n);
    const std::size_t capacity = pick_capacity(capacity_mode, capacity_value, length, n);
    // The decoder may write at most min(capacity, length) bytes, and no more
    // than the data produces; the guard sits right behind that.
    const std::size_t room = std::min(capacity, writable_bound(length, n));
    // Two runs over buffers prefilled differently: a byte is written exactly
    // where the runs agree. The written bytes must form a prefix of the text
    // that the tokens before the first broken rule decode to.
    GuardedBuffer output(room, 0xA5);
    GuardedBuffer second(room, 0x00);
    const StatusCode finish =
        stream_decode(container.data(), n, length, output.data(), capacity, room, chunking);
    FUZZ_CHECK(stream_decode(container.data(), n, length, second.data(), capacity, room, chunking) == finish);
    FUZZ_CHECK(output.guards_intact() && second.guards_intact());
    const Bytes first_bytes = output.contents();
    const Bytes second_bytes = second.contents();
    const auto written = static_cast<std::size_t>(
        std::mismatch(first_bytes.begin(), first_bytes.end(), second_bytes.begin()).first -
        first_bytes.begin());
    for (std::size_t i = written; i < room; ++i) {
        FUZZ_CHECK(first_bytes[i] == 0xA5 && second_bytes[i] == 0x00);
    }
    const Bytes prefix = model_text_prefix(container.data(), n);
    FUZZ_CHECK(written <= prefix.size());
    FUZZ_CHECK(std::equal(first_bytes.begin(), first_bytes.begin() + static_cast<std::ptrdiff_t>(written),
                          prefix.begin()));

    if (text && text->size() == length && capacity >= length) {
        FUZZ_CHECK(finish == STATUS_OK);
        FUZZ_CHECK(output.equals(text->data(), text->size()));
    } else {
        FUZZ_CHECK(finish == STATUS_INVALID_DATA);
    }
    return 0;
}
