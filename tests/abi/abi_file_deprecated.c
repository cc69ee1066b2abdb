/* A program written against the file library's first header: the earlier
 * names of the numeric form and its policy, forms held in plain ints and
 * VornfileInfo's arrays.  It must keep compiling, as C and as C++, without
 * a warning, and keep working. */
#include "vornfile.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
    enum { COUNT = 20000 };
    const size_t text_len = COUNT * 4;
    const size_t capacity = vornfile_compress_bound(text_len, 0);
    uint8_t *text = (uint8_t *)malloc(text_len), *stream = (uint8_t *)malloc(capacity);
    uint8_t *back = (uint8_t *)malloc(text_len);
    size_t i, stream_len = 0, back_len = 0;
    int form = VORNFILE_FORM_DELTA, counted = 0;
    VornfileCCtx *cctx = vornfile_cctx_create();
    VornfileInfo info;
    VornfileParamBounds bounds;

    if (text == NULL || stream == NULL || back == NULL) return 1;
    for (i = 0; i < COUNT; ++i) {
        const uint32_t value = (uint32_t)(1000000 + 3 * i);
        memcpy(text + 4 * i, &value, 4);
    }
    if (vornfile_cparam_get_bounds(VORNFILE_C_FORM_POLICY, &bounds) != VORNFILE_OK ||
        bounds.upper < VORNFILE_POLICY_DELTA ||
        vornfile_cctx_set_parameter(cctx, VORNFILE_C_FORM_POLICY, VORNFILE_POLICY_DELTA) != VORNFILE_OK ||
        vornfile_cctx_compress(cctx, stream, capacity, text, text_len, &stream_len) != VORNFILE_OK ||
        vornfile_get_info(stream, stream_len, &info) != VORNFILE_OK ||
        vornfile_decompress(back, text_len, stream, stream_len, &back_len) != VORNFILE_OK ||
        back_len != text_len || memcmp(back, text, text_len) != 0) {
        fputs("numeric round trip failed\n", stderr);
        return 1;
    }
    for (form = 0; form < VORNFILE_FORM_COUNT; ++form) {
        switch (form) {
            case VORNFILE_FORM_DELTA:
                counted += (int)info.form_blocks[form];
                break;
            default:
                counted -= (int)info.form_blocks[form];
                break;
        }
    }
    if (counted != 1 || strcmp(vornfile_form_name(VORNFILE_FORM_DELTA), "numeric") != 0) {
        fputs("the numeric block is not counted under its old name\n", stderr);
        return 1;
    }
    vornfile_cctx_free(cctx);
    free(text);
    free(stream);
    free(back);
    return 0;
}
