/* A host program built against an installed libvornfile: compresses a text
 * into a .vrn stream in pieces, restores it in one call and checks it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vornfile.h>

int main(void) {
    static const char line[] = "{\"name\": \"alpha\", \"value\": 1, \"children\": [{\"name\": \"beta\"}]}\n";
    const size_t line_len = sizeof line - 1;
    const size_t copies = 2000;
    const size_t text_len = line_len * copies;
    /* Room for the whole stream at once, because the loop below never empties the output buffer. */
    const size_t capacity = vornfile_compress_bound(text_len, 0);
    uint8_t *text = malloc(text_len), *stream = malloc(capacity), *restored = malloc(text_len);
    VornfileCCtx *cctx = vornfile_cctx_create();
    VornOutBuffer out;
    VornInBuffer in;
    /* pending starts at 1 so that the later test for zero can pass only if a compress call has set
       it. */
    size_t i, pending = 1, restored_len = 0;
    VornfileStatus status;
    VornfileFormCount counts[VORNFILE_FORMS];
    uint64_t blocks = 0;

    if (text == NULL || stream == NULL || restored == NULL) return 1;
    for (i = 0; i < copies; ++i) memcpy(text + i * line_len, line, line_len);
    /* Both parameters are set before the first piece goes in. */
    vornfile_cctx_set_parameter(cctx, VORNFILE_C_LEVEL, 5);
    vornfile_cctx_set_parameter(cctx, VORNFILE_C_THREADS, 2);
    out.dst = stream;
    out.size = capacity;
    out.pos = 0;
    /* out is set up once and its pos carries over from call to call, so the pieces of the stream
       join up. in is refilled for each line with pos back at 0. */
    for (i = 0; i < copies; ++i) {
        in.src = text + i * line_len;
        in.size = line_len;
        in.pos = 0;
        /* Only the last call, with i = 1999, passes VORNFILE_END and closes the stream. */
        status = vornfile_compress_stream(cctx, &out, &in, i + 1 == copies ? VORNFILE_END : VORNFILE_CONTINUE,
                                          &pending);
        if (status != VORNFILE_OK) {
            fprintf(stderr, "compress: %s\n", vornfile_error_name(status));
            return 1;
        }
    }
    /* Anything still pending after the end would mean that the stream in the buffer is incomplete. */
    if (pending != 0) return 1;
    /* out.pos is now the length of the finished stream, while capacity is only its upper limit. */
    status = vornfile_decompress(restored, text_len, stream, out.pos, &restored_len);
    if (status != VORNFILE_OK || restored_len != text_len || memcmp(restored, text, text_len) != 0) {
        fprintf(stderr, "decompress: %s\n", vornfile_error_name(status));
        return 1;
    }
    /* The library that runs is at least the one the header describes, and
     * counts every form the header knows. */
    if (vornfile_version_number() < VORNFILE_VERSION_NUMBER ||
        vornfile_get_form_counts(stream, out.pos, counts, VORNFILE_FORMS) != VORNFILE_OK) {
        fprintf(stderr, "libvornfile %s is older than its header (%s)\n", vornfile_version_string(),
                VORNFILE_VERSION_STRING);
        return 1;
    }
    /* counts has one element for each form in the header, so the sum is the block total of the
       stream. */
    for (i = 0; i < VORNFILE_FORMS; ++i) blocks += counts[i].blocks;
    printf("vornfile %s: %zu bytes -> %zu bytes in %llu block(s) -> %zu bytes\n", vornfile_version_string(),
           text_len, out.pos, (unsigned long long)blocks, restored_len);
    vornfile_cctx_free(cctx);
    free(text);
    free(stream);
    free(restored);
    return 0;
}
