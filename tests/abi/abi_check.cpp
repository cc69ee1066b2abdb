// ABI check in C++: the public header compiles on its own as C++ (included
// first), declares its functions with C linkage and exactly the documented
// types, and its descriptors match the Zstandard library's buffer structures.
#include "vorn.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <zstd.h>

static_assert(std::is_same_v<StatusCode, std::int32_t>);
static_assert(STATUS_OK == 0 && STATUS_INVALID_ARGUMENT == 1 && STATUS_INVALID_DATA == 2 &&
              STATUS_OUTPUT_TOO_SMALL == 3 && STATUS_CODEC_CREATE_FAILED == 4 && STATUS_CODEC_ERROR == 5);

// Descriptors: standard layout, same size and field offsets as the
// Zstandard structures whose place they take.
static_assert(std::is_standard_layout_v<VornOutBuffer> && std::is_trivial_v<VornOutBuffer>);
static_assert(std::is_standard_layout_v<VornInBuffer> && std::is_trivial_v<VornInBuffer>);
static_assert(sizeof(VornOutBuffer) == sizeof(ZSTD_outBuffer));
static_assert(offsetof(VornOutBuffer, dst) == offsetof(ZSTD_outBuffer, dst));
static_assert(offsetof(VornOutBuffer, size) == offsetof(ZSTD_outBuffer, size));
static_assert(offsetof(VornOutBuffer, pos) == offsetof(ZSTD_outBuffer, pos));
static_assert(sizeof(VornInBuffer) == sizeof(ZSTD_inBuffer));
static_assert(offsetof(VornInBuffer, src) == offsetof(ZSTD_inBuffer, src));
static_assert(offsetof(VornInBuffer, size) == offsetof(ZSTD_inBuffer, size));
static_assert(offsetof(VornInBuffer, pos) == offsetof(ZSTD_inBuffer, pos));
#if UINTPTR_MAX == UINT64_MAX
static_assert(sizeof(VornOutBuffer) == 24 && sizeof(VornInBuffer) == 24);
static_assert(offsetof(VornOutBuffer, size) == 8 && offsetof(VornOutBuffer, pos) == 16);
static_assert(offsetof(VornInBuffer, size) == 8 && offsetof(VornInBuffer, pos) == 16);
#endif

// The caller-function types accept the Zstandard functions as they are,
// apart from the descriptor and handle types, which differ only in name.
static_assert(std::is_same_v<VornCreateFn, void *(*)()>);
static_assert(std::is_same_v<VornFreeFn, std::size_t (*)(void *)>);
static_assert(std::is_same_v<VornInitFn, std::size_t (*)(void *)>);
static_assert(std::is_same_v<VornDecompressFn, std::size_t (*)(void *, VornOutBuffer *, VornInBuffer *)>);
static_assert(std::is_same_v<VornIsErrorFn, std::uint32_t (*)(std::size_t)>);
static_assert(std::is_same_v<decltype(&ZSTD_isError), unsigned (*)(std::size_t)>);

// Every function with exactly its documented signature.
static_assert(std::is_same_v<decltype(&vorn_structured_text_encode),
                             StatusCode (*)(const std::uint8_t *, std::size_t, std::size_t, std::size_t,
                                            std::uint8_t *, std::size_t, std::size_t *)>);
static_assert(std::is_same_v<decltype(&vorn_structured_text_decode),
                             StatusCode (*)(const std::uint8_t *, std::size_t, std::uint8_t *, std::size_t)>);
static_assert(
    std::is_same_v<decltype(&vorn_structured_text_decoder_create), StructuredTextDecoder *(*)(std::size_t)>);
static_assert(std::is_same_v<decltype(&vorn_structured_text_decoder_update),
                             StatusCode (*)(StructuredTextDecoder *, const std::uint8_t *, std::size_t,
                                            std::uint8_t *, std::size_t)>);
static_assert(
    std::is_same_v<decltype(&vorn_structured_text_decoder_finish), StatusCode (*)(StructuredTextDecoder *)>);
static_assert(
    std::is_same_v<decltype(&vorn_structured_text_decoder_free), void (*)(StructuredTextDecoder *)>);
static_assert(std::is_same_v<decltype(&vorn_structured_text_split_channels),
                             StatusCode (*)(const std::uint8_t *, std::size_t, std::uint8_t *, std::size_t,
                                            std::size_t *, std::uint8_t *, std::size_t, std::size_t *)>);
static_assert(std::is_same_v<decltype(&vorn_structured_text_decode_channels),
                             StatusCode (*)(const std::uint8_t *, std::size_t, const std::uint8_t *,
                                            std::size_t, std::uint8_t *, std::size_t)>);
static_assert(std::is_same_v<decltype(&vorn_structured_text_zstd_decode),
                             StatusCode (*)(const std::uint8_t *, std::size_t, std::size_t, std::uint8_t *,
                                            std::size_t, std::size_t, VornCreateFn, VornFreeFn, VornInitFn,
                                            VornDecompressFn, VornIsErrorFn)>);
static_assert(std::is_same_v<decltype(&vorn_delta_transpose),
                             StatusCode (*)(const std::uint8_t *, std::size_t, std::uint8_t *)>);
static_assert(std::is_same_v<decltype(&vorn_inverse_delta_transpose),
                             StatusCode (*)(const std::uint8_t *, std::size_t, std::uint8_t *)>);

// C linkage: a C++ caller reaches the same exported names as a C caller,
// which linking this program against the shared library proves.
int main() { return vorn_structured_text_decoder_finish(nullptr) == STATUS_INVALID_ARGUMENT ? 0 : 1; }
