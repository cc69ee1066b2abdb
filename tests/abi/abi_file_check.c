/* ABI check of the file library's header in C: it compiles on its own under
 * strict C99 or C11, its status and enum values and the layout of
 * VornfileInfo (which hosts mirror in their foreign-function interfaces) are
 * fixed at compile time, and every function links under its C name. */
#include "vornfile.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ABI_ASSERT(cond, name) _Static_assert(cond, #name)
#else
#define ABI_ASSERT(cond, name) typedef char abi_assert_##name[(cond) ? 1 : -1]
#endif

ABI_ASSERT(sizeof(VornfileStatus) == 4, status_is_32_bits);
ABI_ASSERT(VORNFILE_OK == 0 && VORNFILE_ERROR_CORRUPT == 8 && VORNFILE_ERROR_TRUNCATED == 9 &&
               VORNFILE_ERROR_COMPRESSION_FAILED == 12,
           status_values);
ABI_ASSERT(VORNFILE_FORM_PLAIN == 0 && VORNFILE_FORM_DELTA == 3 && VORNFILE_FORM_FIELDS == 4 && VORNFILE_FORM_COUNT == 5,
           forms);
ABI_ASSERT(VORNFILE_POLICY_AUTO == 0 && VORNFILE_POLICY_DELTA == 5 && VORNFILE_POLICY_FIELDS == 6, policies);
ABI_ASSERT(VORNFILE_C_LEVEL == 1 && VORNFILE_C_SAMPLE_BUDGET == 6 && VORNFILE_D_MAX_BLOCK_SIZE == 2,
           parameters);
ABI_ASSERT(VORNFILE_CONTINUE == 0 && VORNFILE_FLUSH == 1 && VORNFILE_END == 2, directives);
ABI_ASSERT(offsetof(VornfileInfo, format_version) == 0, info_version);
ABI_ASSERT(offsetof(VornfileInfo, stream_count) == 4, info_streams);
ABI_ASSERT(offsetof(VornfileInfo, block_size) == 8, info_block_size);
ABI_ASSERT(offsetof(VornfileInfo, form_blocks) == 40, info_form_blocks);
ABI_ASSERT(offsetof(VornfileInfo, form_text) == 80, info_form_text);
ABI_ASSERT(sizeof(VornfileInfo) == 120, info_size);
ABI_ASSERT(VORNFILE_ERROR_OUT_OF_MEMORY == 13 && VORNFILE_ERROR_READ_FAILED == 14, reader_status);
ABI_ASSERT(offsetof(VornfileSource, opaque) == 0 && offsetof(VornfileSource, read) == sizeof(void *) &&
               offsetof(VornfileSource, size) == 2 * sizeof(void *),
           source_layout);
ABI_ASSERT(offsetof(VornfileBlockEntry, data_offset) == 0 && offsetof(VornfileBlockEntry, text_offset) == 16 &&
               offsetof(VornfileBlockEntry, stream) == 32 && offsetof(VornfileBlockEntry, format_version) == 40 &&
               offsetof(VornfileBlockEntry, form) == 48 && offsetof(VornfileBlockEntry, element_size) == 52,
           block_entry_layout);
ABI_ASSERT(sizeof(VornfileBlockEntry) == 56, block_entry_size);

/* A source over a buffer, as a host implements one over a file. */
struct buffer_source {
    const uint8_t *bytes;
};
static int64_t read_buffer(void *opaque, uint64_t offset, void *dst, size_t size) {
    const struct buffer_source *source = (const struct buffer_source *)opaque;
    memcpy(dst, source->bytes + offset, size);
    return (int64_t)size;
}

/* The second byte of the text, through a reader of either kind. */
static int second_byte(const uint8_t *stream, size_t stream_len, int callbacks) {
    struct buffer_source buffer;
    VornfileSource source;
    VornfileBlockEntry entry;
    VornfileReader *reader = vornfile_reader_create();
    uint8_t byte = 0;
    size_t got = 0;
    int ok;
    buffer.bytes = stream;
    source.opaque = &buffer;
    source.read = read_buffer;
    source.size = stream_len;
    ok = vornfile_reader_set_parameter(reader, VORNFILE_D_THREADS, 1) == VORNFILE_OK &&
         (callbacks ? vornfile_reader_open(reader, &source) : vornfile_reader_open_memory(reader, stream, stream_len)) ==
             VORNFILE_OK &&
         vornfile_reader_text_len(reader) == 3 && vornfile_reader_block_count(reader) == 1 &&
         vornfile_reader_get_block(reader, 0, &entry) == VORNFILE_OK && entry.text_len == 3 &&
         vornfile_reader_read(reader, 1, &byte, 1, &got) == VORNFILE_OK && got == 1 &&
         vornfile_reader_reset(reader) == VORNFILE_OK;
    vornfile_reader_free(reader);
    return ok ? byte : -1;
}

int main(void) {
    static const uint8_t text[] = "abc";
    uint8_t stream[256], back[4];
    size_t stream_len = 0, back_len = 0;
    if (vornfile_compress(stream, sizeof stream, text, 3, 1, &stream_len) != VORNFILE_OK ||
        vornfile_decompress(back, sizeof back, stream, stream_len, &back_len) != VORNFILE_OK ||
        back_len != 3) {
        fputs("round trip failed\n", stderr);
        return 1;
    }
    if (second_byte(stream, stream_len, 0) != 'b' || second_byte(stream, stream_len, 1) != 'b') {
        fputs("random access failed\n", stderr);
        return 1;
    }
    return 0;
}
