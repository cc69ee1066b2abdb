/*
 * Checks layout codes and names them, reading both from the nibbles of the code: the low one picks
 * the arrangement, and a nonzero high one asks for the decimal mapping.
 */
#include "file/numeric/layout.hpp"

namespace vorn::numeric {

bool layout_valid(unsigned element_size, unsigned code) noexcept {
    if (element_size != 1 && element_size != 2 && element_size != 4 && element_size != 8) return false;
    // Without this, 0x101 would pass for 8-byte elements as arrangement 1 with decimal exponent
    // 15, past the end of POWERS_OF_TEN.
    if (code > 0xFF) return false;
    const unsigned arrangement = arrangement_of(code);
    if (arrangement < 1 || arrangement > ARRANGEMENT_COUNT) return false;
    // The decimal mapping is for floats; every high nibble 1..15 names an
    // exponent 0..14.
    return !is_decimal(code) || element_size >= 4;
}

const char *arrangement_name(unsigned code) noexcept {
    switch (arrangement_of(code)) {
        case DELTA_BYTES:
            return "delta-bytes";
        case BYTES:
            return "bytes";
        case ZIGZAG_DELTA_BYTES:
            return "zigzag-bytes";
        case ZIGZAG_DELTA_BITS:
            return "zigzag-bits";
        case BITS:
            return "bits";
        default:
            return nullptr;
    }
}

}  // namespace vorn::numeric
