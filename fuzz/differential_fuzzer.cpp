// Differential decode: for arbitrary bytes and a fuzzer-chosen length, the
// one-shot decoder, the streaming decoder's finish (under a fuzzer-chosen
// chunking) and split-then-channel-decode must agree on valid or invalid and,
// when valid, on every byte.
#include <algorithm>

#include "support/fuzz_support.hpp"

using namespace vorn_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Provider provider(data, size);
    const auto mode = provider.ConsumeIntegral<std::uint8_t>();
    const auto value = provider.ConsumeIntegral<std::uint64_t>();
    const Chunking chunking = Chunking::consume(provider);
    const Bytes input = provider.ConsumeRemainingBytes<std::uint8_t>();
    const std::size_t n = input.size();
    Bytes container(std::max<std::size_t>(n, 1));  // a valid pointer even when empty
    std::copy(input.begin(), input.end(), container.begin());

    // The length: mostly the one the bytes decode to, as far as the streaming
    // decoder can tell (it reaches the end of the stream whatever the length).
    const auto text = model_decode(container.data(), n);
    const std::size_t length = pick_length(mode, value, text ? std::optional(text->size()) : std::nullopt, n);
    const std::size_t room = writable_bound(length, n);

    GuardedBuffer oneshot(room);
    const StatusCode oneshot_status =
        vorn_structured_text_decode(container.data(), n, oneshot.data(), length);

    GuardedBuffer streamed(room);
    const StatusCode stream_status =
        stream_decode(container.data(), n, length, streamed.data(), length, room, chunking);

    Bytes literal(std::max<std::size_t>(n, 1));
    Bytes indices(std::max<std::size_t>(n, 1));
    std::size_t literal_len = 0;
    std::size_t indices_len = 0;
    StatusCode channel_status = vorn_structured_text_split_channels(
        container.data(), n, literal.data(), n, &literal_len, indices.data(), n, &indices_len);
    GuardedBuffer channeled(room);
    if (channel_status == STATUS_OK) {
        channel_status = vorn_structured_text_decode_channels(literal.data(), literal_len, indices.data(),
                                                              indices_len, channeled.data(), length);
    } else {
        // Capacities of the container's length always suffice: the only other
        // outcome is an invalid container.
        FUZZ_CHECK(channel_status == STATUS_INVALID_DATA);
    }

    FUZZ_CHECK(oneshot_status == stream_status);
    FUZZ_CHECK(oneshot_status == channel_status);
    FUZZ_CHECK(oneshot.guards_intact() && streamed.guards_intact() && channeled.guards_intact());
    if (oneshot_status == STATUS_OK) {
        const Bytes bytes = oneshot.contents();
        FUZZ_CHECK(bytes.size() == length);
        FUZZ_CHECK(streamed.contents() == bytes);
        FUZZ_CHECK(channeled.contents() == bytes);
        FUZZ_CHECK(text && *text == bytes);
    } else {
        FUZZ_CHECK(oneshot_status == STATUS_INVALID_DATA);
        FUZZ_CHECK(!text || text->size() != length);
    }
    return 0;
}
