// One-shot decode of arbitrary bytes with a fuzzer-chosen expected length,
// including lengths near 2^63 and SIZE_MAX. The result must match the model
// of the format exactly; on failure the output stays untouched; on success an
// in-place decode (output overlapping the container) gives the same text.
#include <algorithm>
#include <cstring>
#include <memory>

#include "support/fuzz_support.hpp"

using namespace vorn_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Provider provider(data, size);
    const auto mode = provider.ConsumeIntegral<std::uint8_t>();
    const auto value = provider.ConsumeIntegral<std::uint64_t>();
    const Bytes container = provider.ConsumeRemainingBytes<std::uint8_t>();
    const std::size_t n = container.size();

    // An exact-size heap block, so that an over-read lands in a redzone; never
    // null, so that an empty container is a data error, not an argument error.
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[std::max<std::size_t>(n, 1)]);
    std::copy(container.begin(), container.end(), bytes.get());

    const auto text = model_decode(bytes.get(), n);
    const std::size_t length = pick_length(mode, value, text ? std::optional(text->size()) : std::nullopt, n);
    const bool valid = text && text->size() == length;

    GuardedBuffer output(writable_bound(length, n));
    FUZZ_CHECK(vorn_structured_text_decode(nullptr, n, output.data(), length) == STATUS_INVALID_ARGUMENT);
    FUZZ_CHECK(vorn_structured_text_decode(bytes.get(), n, nullptr, length) == STATUS_INVALID_ARGUMENT);
    const StatusCode status = vorn_structured_text_decode(bytes.get(), n, output.data(), length);
    if (valid) {
        FUZZ_CHECK(status == STATUS_OK);
        FUZZ_CHECK(output.guards_intact());
        FUZZ_CHECK(output.equals(text->data(), text->size()));

        // Output overlapping the container: the container sits at the start of
        // the buffer that receives the text.
        Bytes shared(std::max(n, length) + 1);
        std::copy(container.begin(), container.end(), shared.begin());
        FUZZ_CHECK(vorn_structured_text_decode(shared.data(), n, shared.data(), length) == STATUS_OK);
        FUZZ_CHECK(std::equal(text->begin(), text->end(), shared.begin()));
    } else {
        FUZZ_CHECK(status == STATUS_INVALID_DATA);
        FUZZ_CHECK(output.untouched());
    }
    return 0;
}
