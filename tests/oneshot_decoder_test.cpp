#include <cstring>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

using namespace vorn_test;

namespace {

// The 26-byte worked example: entries "name" and "value", stream
// <name> '=' <value> ' ' 0xFF '\n'.
const Bytes EXAMPLE = hex("53 54 58 31 00 02 04 6E 61 6D 65 05 76 61 6C 75 65 FF 00 3D FF 01 20 FF FE 0A");

// Decodes into a buffer pre-filled with a sentinel and checks that the buffer
// is untouched unless the status is OK.
StatusCode decode_checked(const Bytes &container, std::size_t output_len, Bytes *text = nullptr) {
    Bytes out(output_len + 16, 0xA5);
    const StatusCode status =
        vorn_structured_text_decode(container.data(), container.size(), out.data(), output_len);
    for (std::size_t i = status == STATUS_OK ? output_len : 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i], 0xA5) << "byte " << i << " written with status " << status;
    }
    if (text) *text = Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(output_len));
    return status;
}

TEST(OneShotDecoder, WorkedExampleDecodesOnlyWithExactLength) {
    Bytes text;
    EXPECT_EQ(decode_checked(EXAMPLE, 13, &text), STATUS_OK);
    EXPECT_EQ(to_hex(text), "6E 61 6D 65 3D 76 61 6C 75 65 20 FF 0A");
    EXPECT_EQ(decode_checked(EXAMPLE, 12), STATUS_INVALID_DATA);
    EXPECT_EQ(decode_checked(EXAMPLE, 14), STATUS_INVALID_DATA);
}

}  // namespace
