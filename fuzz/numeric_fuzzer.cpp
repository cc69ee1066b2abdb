// The numeric layouts of libvornfile in every build this processor runs,
// against their plain model (tests/support/numeric_model.cpp): the layout's
// bytes, decoding as the model's inverse on any bytes, round trips, and
// nothing written outside the output. The first input byte picks the
// element size, the arrangement, the decimal mapping, whether the data are
// made of numbers with few decimals (which random bytes almost never are)
// and whether the differences start from a previous element; the second
// picks the exponent and the buffers' offsets.
#include <algorithm>
#include <bit>
#include <cstring>

#include "file/numeric/layout.hpp"
#include "support/fuzz_support.hpp"
#include "support/numeric_model.hpp"

using namespace vorn_fuzz;
namespace numeric = vorn::numeric;

namespace {

constexpr unsigned ELEMENT_SIZES[] = {1, 2, 4, 8};

// Elements that are mostly the floats nearest to small numbers with e
// decimals, some of them with bits from the input: each element takes one
// control byte and one or w value bytes.
Bytes decimal_elements(unsigned w, unsigned e, const Bytes &raw) {
    Bytes out;
    std::size_t i = 0;
    std::int64_t k = 0;
    while (i + 1 + w <= raw.size()) {
        const std::uint8_t control = raw[i++];
        std::uint64_t bits = 0;
        if (control < 200) {
            k += static_cast<std::int8_t>(raw[i++]);
            double value = static_cast<double>(k);
            for (unsigned j = 0; j < e; ++j)
                value /= 10;  // not the library's division: near, not always equal
            bits = w == 8 ? std::bit_cast<std::uint64_t>(value)
                          : std::bit_cast<std::uint32_t>(static_cast<float>(value));
        } else {
            for (unsigned j = 0; j < w; ++j) bits |= std::uint64_t{raw[i++]} << (8 * j);
        }
        for (unsigned j = 0; j < w; ++j) out.push_back(static_cast<std::uint8_t>(bits >> (8 * j)));
    }
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(i), raw.end());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Provider provider(data, size);
    const auto mode = provider.ConsumeIntegral<std::uint8_t>();
    const auto extra = provider.ConsumeIntegral<std::uint8_t>();
    const unsigned w = ELEMENT_SIZES[mode & 3];
    const unsigned arrangement = 1 + ((mode >> 2) & 7) % numeric::ARRANGEMENT_COUNT;
    const unsigned e = (extra & 15) % (numeric::MAX_DECIMAL_EXPONENT + 1);
    const bool decimal = (mode & 0x20) != 0 && w >= 4;
    const unsigned code = decimal ? numeric::decimal_code(arrangement, e) : arrangement;
    FUZZ_CHECK(numeric::layout_valid(w, code));
    Bytes input = provider.ConsumeRemainingBytes<std::uint8_t>();
    if ((mode & 0x40) != 0 && w >= 4) input = decimal_elements(w, e, input);
    const std::size_t in_shift = (extra >> 4) & 7;
    const std::size_t out_shift = extra >> 7;
    // A previous element: the first w input bytes, which the rest follows.
    const std::uint8_t *previous = nullptr;
    Bytes previous_bytes;
    if ((mode & 0x80) != 0 && input.size() >= w) {
        previous_bytes.assign(input.begin(), input.begin() + w);
        input.erase(input.begin(), input.begin() + w);
        previous = previous_bytes.data();
    }

    const Bytes expected = vorn_model::numeric_encode(w, code, input, previous);
    Bytes source(in_shift + input.size() + 1);
    std::copy(input.begin(), input.end(), source.begin() + static_cast<std::ptrdiff_t>(in_shift));
    const numeric::LayoutPath *paths = nullptr;
    const std::size_t count = numeric::layout_paths(&paths);
    for (std::size_t p = 0; p < count; ++p) {
        GuardedBuffer layout(out_shift + input.size());
        paths[p].encode(w, code, source.data() + in_shift, input.size(), layout.data() + out_shift, previous);
        FUZZ_CHECK(layout.guards_intact());
        const Bytes laid = layout.contents();
        FUZZ_CHECK(std::equal(expected.begin(), expected.end(),
                              laid.begin() + static_cast<std::ptrdiff_t>(out_shift)));
        FUZZ_CHECK(std::all_of(laid.begin(), laid.begin() + static_cast<std::ptrdiff_t>(out_shift),
                               [](std::uint8_t b) { return b == 0xA5; }));
        if (previous == nullptr) {
            GuardedBuffer back(input.size());
            paths[p].decode(w, code, layout.data() + out_shift, input.size(), back.data());
            FUZZ_CHECK(back.guards_intact());
            FUZZ_CHECK(back.equals(input.data(), input.size()));
        }
        // Decoding any bytes gives what the model lays out as those bytes.
        GuardedBuffer decoded(input.size());
        paths[p].decode(w, code, source.data() + in_shift, input.size(), decoded.data());
        FUZZ_CHECK(decoded.guards_intact());
        FUZZ_CHECK(vorn_model::numeric_encode(w, code, decoded.contents()) == input);
    }
    // The four-byte delta layout is libvorn's delta transpose.
    if (w == 4 && code == numeric::DELTA_BYTES && previous == nullptr && !input.empty()) {
        Bytes transposed(input.size());
        FUZZ_CHECK(vorn_delta_transpose(input.data(), input.size(), transposed.data()) == STATUS_OK);
        FUZZ_CHECK(transposed == expected);
    }
    return 0;
}
