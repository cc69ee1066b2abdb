// Channel split of arbitrary bytes, and channel decode of arbitrary pairs of
// channels. The first byte picks which.
//
// Split: the status and both channels must be what the model of the format
// gives (validity first, then the capacities); nothing is written on failure;
// on success the channels merge back into the container, and decoding them
// agrees with the one-shot decoder.
// Decode: a pair is valid exactly when its literal header is valid, it has one
// index byte per marker, and the container they merge into decodes to the
// length asked for.
#include <algorithm>
#include <memory>

#include "support/fuzz_support.hpp"

using namespace vorn_fuzz;

namespace {

// A heap block of exactly the bytes given (at least one, so never null).
struct Block {
    explicit Block(const Bytes &bytes)
        : data(new std::uint8_t[std::max<std::size_t>(bytes.size(), 1)]), size(bytes.size()) {
        // With no spare bytes after the data, a memory checker can catch a read just past the end.
        std::copy(bytes.begin(), bytes.end(), data.get());
    }
    std::unique_ptr<std::uint8_t[]> data;
    // The logical length, which is 0 for empty input even though one byte is allocated.
    std::size_t size;
};

// Modes 0 and 3 give the container's length, which is enough for either channel because each takes
// a subset of its bytes. Mode 1 gives anything from 0 to that length, and mode 2 the largest
// possible value, to provoke overflow in capacity arithmetic.
std::size_t pick_capacity(std::uint8_t mode, std::uint16_t value, std::size_t container_len) {
    switch (mode % 4) {
        case 1:
            // The added 1 makes the full length reachable and avoids a division by zero for an
            // empty container. With 9 bytes, a value of 25 gives 25 % 10 = 5.
            return value % (container_len + 1);
        case 2:
            return SIZE_T_MAX;
        default:
            return container_len;
    }
}

void fuzz_split(Provider &provider) {
    // The order of these reads decides which input bytes mean what, so changing it gives stored
    // inputs a different meaning. The container must come last because it takes whatever remains.
    const auto literal_mode = provider.ConsumeIntegral<std::uint8_t>();
    const auto literal_value = provider.ConsumeIntegral<std::uint16_t>();
    const auto indices_mode = provider.ConsumeIntegral<std::uint8_t>();
    const auto indices_value = provider.ConsumeIntegral<std::uint16_t>();
    const auto length_mode = provider.ConsumeIntegral<std::uint8_t>();
    const auto length_value = provider.ConsumeIntegral<std::uint64_t>();
    const Block container(provider.ConsumeRemainingBytes<std::uint8_t>());
    const std::size_t n = container.size;

    const std::size_t literal_capacity = pick_capacity(literal_mode, literal_value, n);
    const std::size_t indices_capacity = pick_capacity(indices_mode, indices_value, n);
    // The buffer holds at most n bytes while the call is told the full capacity. SIZE_T_MAX bytes
    // could not be allocated, and a correct channel does not exceed n, so a longer write shows up
    // in the guards.
    GuardedBuffer literal(std::min(literal_capacity, n));
    GuardedBuffer indices(std::min(indices_capacity, n));
    // Marker values that a failing call must leave in place, which shows that the lengths are not
    // written on failure either.
    std::size_t literal_len = 0xDEAD;
    std::size_t indices_len = 0xBEEF;
    const StatusCode status =
        vorn_structured_text_split_channels(container.data.get(), n, literal.data(), literal_capacity,
                                            &literal_len, indices.data(), indices_capacity, &indices_len);

    // The channels the model expects.
    const auto text = model_decode(container.data.get(), n);
    Bytes want_literal;
    Bytes want_indices;
    if (text) {
        // Used without a test, relying on the model having just accepted the same bytes.
        const auto header = model_header(container.data.get(), n);
        const std::uint8_t *bytes = container.data.get();
        // The literal channel starts with the container's header, copied unchanged.
        want_literal.assign(bytes, bytes + header->stream_offset);
        // A marker 0xFF stays in the literal channel and the byte after it moves to the indices.
        // Stream bytes 41 FF 05 42 give literals 41 FF 42 and index 05. The inner increment steps
        // over the index, so an index byte equal to 0xFF is not taken for another marker.
        for (std::size_t pos = header->stream_offset; pos < n; ++pos) {
            want_literal.push_back(bytes[pos]);
            if (bytes[pos] == 0xFF) {
                want_indices.push_back(bytes[++pos]);
            }
        }
    }
    StatusCode want = STATUS_OK;
    if (!text) {
        // An invalid container gives this status even when a capacity is also too small.
        want = STATUS_INVALID_DATA;
    } else if (want_literal.size() > literal_capacity || want_indices.size() > indices_capacity) {
        want = STATUS_OUTPUT_TOO_SMALL;
    }
    FUZZ_CHECK(status == want);
    FUZZ_CHECK(literal.guards_intact() && indices.guards_intact());
    if (status != STATUS_OK) {
        // If only one channel lacks room, the other must still stay unwritten.
        FUZZ_CHECK(literal.untouched() && indices.untouched());
        FUZZ_CHECK(literal_len == 0xDEAD && indices_len == 0xBEEF);
        return;
    }
    FUZZ_CHECK(literal_len == want_literal.size() && indices_len == want_indices.size());
    // Each container byte lands in exactly one channel, so the two lengths must add up to the
    // whole.
    FUZZ_CHECK(literal_len + indices_len == n);
    const Bytes got_literal(literal.data(), literal.data() + literal_len);
    const Bytes got_indices(indices.data(), indices.data() + indices_len);
    FUZZ_CHECK(got_literal == want_literal && got_indices == want_indices);
    const auto merged = model_merge_channels(got_literal, got_indices);
    FUZZ_CHECK(merged && std::equal(merged->begin(), merged->end(), container.data.get()) &&
               merged->size() == n);

    // Channel decode agrees with the one-shot decoder, at the decoded length or
    // at any other length.
    const std::size_t length = pick_length(length_mode, length_value, text->size(), n);
    // Exact-size copies, so that reading past the end of either channel can be detected
    // separately.
    const Block literal_block(got_literal);
    const Block indices_block(got_indices);
    // The requested length can be far too large to allocate, so the buffers are sized by a bound
    // while both decoders receive the length itself.
    GuardedBuffer from_channels(writable_bound(length, n));
    GuardedBuffer from_container(writable_bound(length, n));
    const StatusCode channel_status = vorn_structured_text_decode_channels(
        literal_block.data.get(), literal_block.size, indices_block.data.get(), indices_block.size,
        from_channels.data(), length);
    const StatusCode oneshot_status =
        vorn_structured_text_decode(container.data.get(), n, from_container.data(), length);
    FUZZ_CHECK(channel_status == oneshot_status);
    // The container is known to be valid here, so a wrong length is the only reason left to fail,
    // and it counts as invalid data rather than as a capacity error.
    FUZZ_CHECK(channel_status == (text->size() == length ? STATUS_OK : STATUS_INVALID_DATA));
    if (channel_status == STATUS_OK) {
        FUZZ_CHECK(from_channels.equals(text->data(), text->size()));
        FUZZ_CHECK(from_container.equals(text->data(), text->size()));
    } else {
        FUZZ_CHECK(from_channels.untouched());
    }
}

// Cuts arbitrary bytes into a literal and an index channel, so most of the rules tying the two
// together can be broken, unlike in the split test, where the pair comes from a valid container.
void fuzz_decode_pair(Provider &provider) {
    const auto cut = provider.ConsumeIntegral<std::uint16_t>();
    const auto length_mode = provider.ConsumeIntegral<std::uint8_t>();
    const auto length_value = provider.ConsumeIntegral<std::uint64_t>();
    const Bytes rest = provider.ConsumeRemainingBytes<std::uint8_t>();
    // Either side may be empty. With 10 bytes left and a cut of 25, 25 % 11 = 3 gives 3 literal
    // and 7 index bytes.
    const std::size_t split = cut % (rest.size() + 1);
    const Bytes literal(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(split));
    const Bytes indices(rest.begin() + static_cast<std::ptrdiff_t>(split), rest.end());

    const auto merged = model_merge_channels(literal, indices);
    // A pair that does not merge and one that merges into an undecodable container both end up
    // without a text, and both must be reported as invalid data.
    const auto text = merged ? model_decode(merged->data(), merged->size()) : std::nullopt;
    const std::size_t length = pick_length(length_mode, length_value,
                                           text ? std::optional(text->size()) : std::nullopt, rest.size());
    // One literal byte (a marker) yields at most 64 text bytes.
    const std::size_t room = std::min(length, 64 * literal.size());

    const Block literal_block(literal);
    const Block indices_block(indices);
    GuardedBuffer output(room);
    // A null channel is an argument error even when its size is 0. Both null calls share the
    // output buffer with the real call, so the untouched check at the end also covers them.
    FUZZ_CHECK(vorn_structured_text_decode_channels(nullptr, literal.size(), indices_block.data.get(),
                                                    indices.size(), output.data(),
                                                    length) == STATUS_INVALID_ARGUMENT);
    FUZZ_CHECK(vorn_structured_text_decode_channels(literal_block.data.get(), literal.size(), nullptr,
                                                    indices.size(), output.data(),
                                                    length) == STATUS_INVALID_ARGUMENT);
    const StatusCode status =
        vorn_structured_text_decode_channels(literal_block.data.get(), literal.size(),
                                             indices_block.data.get(), indices.size(), output.data(), length);
    if (text && text->size() == length) {
        FUZZ_CHECK(status == STATUS_OK);
        FUZZ_CHECK(output.guards_intact() && output.equals(text->data(), text->size()));
    } else {
        FUZZ_CHECK(status == STATUS_INVALID_DATA);
        FUZZ_CHECK(output.untouched());
    }
}

}  // namespace

// An odd selector runs the pair decode and an even one the split, each on the rest of the input.
// Mismatches are reported through FUZZ_CHECK, not through the return value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Provider provider(data, size);
    if (provider.ConsumeIntegral<std::uint8_t>() & 1) {
        fuzz_decode_pair(provider);
    } else {
        fuzz_split(provider);
    }
    return 0;
}
