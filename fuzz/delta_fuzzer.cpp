// Delta transpose round trips in both directions, on buffers at every
// alignment: inverse(forward(x)) = x and forward(inverse(x)) = x, and the
// forward output matches a plain computation of the four byte planes.
#include <algorithm>
#include <cstring>

#include "support/fuzz_support.hpp"

using namespace vorn_fuzz;

namespace {

Bytes planes_of(const Bytes &input) {
    const std::size_t n = input.size() / 4;
    Bytes out(input.size());
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t value = 0;
        for (int k = 3; k >= 0; --k) {
            value = value << 8 | input[4 * i + static_cast<std::size_t>(k)];
        }
        const std::uint32_t delta = value - previous;
        previous = value;
        for (std::size_t plane = 0; plane < 4; ++plane) {
            out[plane * n + i] = static_cast<std::uint8_t>(delta >> (8 * plane));
        }
    }
    std::copy(input.begin() + static_cast<std::ptrdiff_t>(4 * n), input.end(),
              out.begin() + static_cast<std::ptrdiff_t>(4 * n));
    return out;
}

// Runs 'transform' from a copy of 'input' placed at 'in_shift' bytes into its
// block to a guarded output whose first byte is 'out_shift' bytes off an
// aligned address.
template <class Transform>
Bytes run(Transform transform, const Bytes &input, std::size_t in_shift, std::size_t out_shift) {
    Bytes source(in_shift + input.size() + 1);
    std::copy(input.begin(), input.end(), source.begin() + static_cast<std::ptrdiff_t>(in_shift));
    GuardedBuffer output(out_shift + input.size());
    FUZZ_CHECK(transform(source.data() + in_shift, input.size(), output.data() + out_shift) == STATUS_OK);
    FUZZ_CHECK(output.guards_intact());
    const Bytes all = output.contents();
    for (std::size_t i = 0; i < out_shift; ++i) {
        FUZZ_CHECK(all[i] == 0xA5);  // nothing written before the output
    }
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(out_shift), all.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Provider provider(data, size);
    const auto shifts = provider.ConsumeIntegral<std::uint8_t>();
    const std::size_t in_shift = shifts & 31;
    const std::size_t out_shift = (shifts >> 5) & 7;
    const Bytes input = provider.ConsumeRemainingBytes<std::uint8_t>();

    std::uint8_t scratch[4] = {};
    FUZZ_CHECK(vorn_delta_transpose(nullptr, 0, scratch) == STATUS_INVALID_ARGUMENT);
    FUZZ_CHECK(vorn_inverse_delta_transpose(scratch, 0, nullptr) == STATUS_INVALID_ARGUMENT);

    const Bytes forward = run(vorn_delta_transpose, input, in_shift, out_shift);
    FUZZ_CHECK(forward == planes_of(input));
    FUZZ_CHECK(run(vorn_inverse_delta_transpose, forward, out_shift, in_shift) == input);

    const Bytes inverse = run(vorn_inverse_delta_transpose, input, in_shift, out_shift);
    FUZZ_CHECK(planes_of(inverse) == input);
    FUZZ_CHECK(run(vorn_delta_transpose, inverse, out_shift, in_shift) == input);
    return 0;
}
