/* ABI check of the file library's header in C: it compiles on its own under
 * strict C99 or C11 without its deprecated names (the build defines
 * VORNFILE_NO_DEPRECATED), its status and enum values and the layout of
 * VornfileInfo (which hosts mirror in their foreign-function interfaces) are
 * fixed at compile time, and every function links under its C name. */
#include "vornfile.h"

#ifdef VORNFILE_FORM_DELTA
#error "VORNFILE_NO_DEPRECATED leaves the deprecated names out"
#endif

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
/* C11 has a built-in static assertion, so a false condition stops the build and prints the
   stringized name as its message. */
#define ABI_ASSERT(cond, name) _Static_assert(cond, #name)
#else
/* C99 has no static assertion, so a false condition asks for an array of size -1, which the
   compiler must reject. The name becomes part of a typedef, so it must be a valid identifier and
   should differ for each check. */
#define ABI_ASSERT(cond, name) typedef char abi_assert_##name[(cond) ? 1 : -1]
#endif

ABI_ASSERT(sizeof(VornfileStatus) == 4, status_is_32_bits);
ABI_ASSERT(VORNFILE_OK == 0 && VORNFILE_ERROR_CORRUPT == 8 && VORNFILE_ERROR_TRUNCATED == 9 &&
               VORNFILE_ERROR_COMPRESSION_FAILED == 12,
           status_values);
/* The number of forms is checked only from below, so adding a form keeps this true, while the
   values listed here must keep their meaning for existing callers. */
ABI_ASSERT(VORNFILE_FORM_PLAIN == 0 && VORNFILE_FORM_NUMERIC == 3 && VORNFILE_FORM_FIELDS == 4 &&
               VORNFILE_FORMS >= 5,
           forms);
/* C leaves the size of an enum to the implementation. A foreign caller passes these as plain ints,
   so a build with shorter enums must fail here. */
ABI_ASSERT(sizeof(VornfileForm) == sizeof(int) && sizeof(VornfilePolicy) == sizeof(int), enums_are_ints);
ABI_ASSERT(VORNFILE_POLICY_AUTO == 0 && VORNFILE_POLICY_CHANNELS == 4 && VORNFILE_POLICY_NUMERIC == 5 &&
               VORNFILE_POLICY_FIELDS == 6,
           policies);
ABI_ASSERT(VORNFILE_PARAM_ZERO_ACCEPTED == 1 && VORNFILE_PARAM_POWERS_OF_TWO == 2, parameter_flags);
/* Two decimal digits each go to minor and patch: 1.2.3 would give 10203, and versions compare
   correctly as numbers as long as both stay below 100. */
ABI_ASSERT(VORNFILE_VERSION_NUMBER ==
               VORNFILE_VERSION_MAJOR * 10000 + VORNFILE_VERSION_MINOR * 100 + VORNFILE_VERSION_PATCH,
           version_number);
ABI_ASSERT(sizeof(VornfileFormCount) == 16 && offsetof(VornfileFormCount, text) == 8, form_count_layout);
ABI_ASSERT(VORNFILE_C_LEVEL == 1 && VORNFILE_C_SAMPLE_BUDGET == 6 && VORNFILE_D_MAX_BLOCK_SIZE == 2,
           parameters);
ABI_ASSERT(VORNFILE_CONTINUE == 0 && VORNFILE_FLUSH == 1 && VORNFILE_END == 2, directives);
ABI_ASSERT(offsetof(VornfileInfo, format_version) == 0, info_version);
ABI_ASSERT(offsetof(VornfileInfo, stream_count) == 4, info_streams);
ABI_ASSERT(offsetof(VornfileInfo, block_size) == 8, info_block_size);
/* The 32 bytes between offsets 40 and 72 are room for four 8-byte counters. A second such array
   from 72 ends at 104, the total size checked below, so a fifth form has no slot in this
   structure. */
ABI_ASSERT(offsetof(VornfileInfo, form_blocks) == 40, info_form_blocks);
ABI_ASSERT(offsetof(VornfileInfo, form_text) == 72, info_form_text);
/* The layout of the first version, whatever forms are added. */
ABI_ASSERT(VORNFILE_INFO_FORMS == 4 && sizeof(VornfileInfo) == 104, info_size);
ABI_ASSERT(VORNFILE_ERROR_OUT_OF_MEMORY == 13 && VORNFILE_ERROR_READ_FAILED == 14, reader_status);
/* The offsets are multiples of the pointer size rather than fixed numbers, so the check holds for
   32-bit and 64-bit hosts alike; with 8-byte pointers they are 0, 8 and 16. */
ABI_ASSERT(offsetof(VornfileSource, opaque) == 0 && offsetof(VornfileSource, read) == sizeof(void *) &&
               offsetof(VornfileSource, size) == 2 * sizeof(void *),
           source_layout);
ABI_ASSERT(offsetof(VornfileBlockEntry, data_offset) == 0 &&
               offsetof(VornfileBlockEntry, text_offset) == 16 &&
               offsetof(VornfileBlockEntry, stream) == 32 &&
               offsetof(VornfileBlockEntry, format_version) == 40 &&
               offsetof(VornfileBlockEntry, form) == 48 && offsetof(VornfileBlockEntry, element_size) == 52,
           block_entry_layout);
/* The last field starts at 52, so four bytes for it end exactly at 56 and leave no padding at the
   tail of an array element. */
ABI_ASSERT(sizeof(VornfileBlockEntry) == 56, block_entry_size);
ABI_ASSERT(offsetof(VornfileLevelParams, block_size) == 0 &&
               offsetof(VornfileLevelParams, sample_budget) == 8 &&
               offsetof(VornfileLevelParams, worthwhile_gain) == 16 &&
               offsetof(VornfileLevelParams, probe_level) == 24,
           level_params_layout);

/* A source over a buffer, as a host implements one over a file. */
struct buffer_source {
    /* Borrowed, not owned: the bytes must stay valid for as long as a reader may call read_buffer. */
    const uint8_t *bytes;
};
/* The structure carries no length, so offset + size must lie within the size announced in the
   source. The whole request is served at once and the return value says so. */
static int64_t read_buffer(void *opaque, uint64_t offset, void *dst, size_t size) {
    const struct buffer_source *source = (const struct buffer_source *)opaque;
    memcpy(dst, source->bytes + offset, size);
    return (int64_t)size;
}

/* The second byte of the text, through a reader of either kind. */
static int second_byte(const uint8_t *stream, size_t stream_len, int callbacks) {
    /* The buffer and the source stay on this stack frame until the reader is freed, so the opaque
       pointer remains valid for each callback. */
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
    /* The order matters and each step runs only if the one before it succeeded: set the parameter,
       open, query, read, reset. For "abc" in one block, reading one byte at text offset 1 must
       give 'b'. */
    ok = vornfile_reader_set_parameter(reader, VORNFILE_D_THREADS, 1) == VORNFILE_OK &&
         (callbacks ? vornfile_reader_open(reader, &source)
                    : vornfile_reader_open_memory(reader, stream, stream_len)) == VORNFILE_OK &&
         vornfile_reader_text_len(reader) == 3 && vornfile_reader_block_count(reader) == 1 &&
         vornfile_reader_get_block(reader, 0, &entry) == VORNFILE_OK && entry.text_len == 3 &&
         vornfile_reader_read(reader, 1, &byte, 1, &got) == VORNFILE_OK && got == 1 &&
         vornfile_reader_reset(reader) == VORNFILE_OK;
    /* The chain's result was stored rather than returned, so the reader is released after a failed
       step too. */
    vornfile_reader_free(reader);
    /* A byte is 0 to 255, so -1 cannot be mistaken for one. */
    return ok ? byte : -1;
}

/* The version, the rules of a parameter, buffer sizes and the form counts,
 * each through its C name. */
static int what_the_library_tells(const uint8_t *stream, size_t stream_len) {
    VornfileFormCount counts[VORNFILE_FORMS];
    uint32_t flags = 0;
    const VornfilePolicy policy = VORNFILE_POLICY_NUMERIC;
    const VornfileForm form = VORNFILE_FORM_PLAIN;
    /* The library may be newer than the header, hence >= for the version. An element size of 3 is
       refused because it is not a power of two. The three-byte text makes one block, and the sum
       of three counts accepts it in whichever of those forms it was stored. The counts are read
       only after the call that fills them succeeded. */
    return vornfile_version_number() >= VORNFILE_VERSION_NUMBER && vornfile_version_string()[0] != '\0' &&
           vornfile_cparam_get_flags(VORNFILE_C_ELEMENT_SIZE, &flags) == VORNFILE_OK &&
           flags == VORNFILE_PARAM_POWERS_OF_TWO &&
           vornfile_dparam_get_flags(VORNFILE_D_THREADS, &flags) == VORNFILE_OK &&
           vornfile_cparam_check(VORNFILE_C_ELEMENT_SIZE, 3) == VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE &&
           vornfile_cparam_check(VORNFILE_C_FORM_POLICY, policy) == VORNFILE_OK &&
           vornfile_dparam_check(VORNFILE_D_THREADS, 1) == VORNFILE_OK && vornfile_cstream_in_size() > 0 &&
           vornfile_cstream_out_size() > 0 && vornfile_dstream_in_size() > 0 &&
           vornfile_dstream_out_size() > 0 &&
           vornfile_get_form_counts(stream, stream_len, counts, VORNFILE_FORMS) == VORNFILE_OK &&
           counts[form].blocks + counts[VORNFILE_FORM_CONTAINER].blocks +
                   counts[VORNFILE_FORM_CHANNELS].blocks ==
               1 &&
           vornfile_form_name(form) != NULL;
}

int main(void) {
    /* The array holds four bytes with its terminator, but only the three letters are compressed,
       which is why the lengths are compared with 3. */
    static const uint8_t text[] = "abc";
    uint8_t stream[256], back[4];
    size_t stream_len = 0, back_len = 0;
    if (vornfile_compress(stream, sizeof stream, text, 3, 1, &stream_len) != VORNFILE_OK ||
        vornfile_decompress(back, sizeof back, stream, stream_len, &back_len) != VORNFILE_OK ||
        back_len != 3) {
        fputs("round trip failed\n", stderr);
        return 1;
    }
    /* The same stream is read from memory first and through the callback second, and both must
       give the same answer. */
    if (second_byte(stream, stream_len, 0) != 'b' || second_byte(stream, stream_len, 1) != 'b') {
        fputs("random access failed\n", stderr);
        return 1;
    }
    if (!what_the_library_tells(stream, stream_len)) {
        fputs("the library's answers about itself are wrong\n", stderr);
        return 1;
    }
    return 0;
}
