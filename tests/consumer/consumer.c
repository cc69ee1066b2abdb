/* A host program built against an installed vorn: encodes a text, decodes
 * the container and checks that the text comes back unchanged. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vorn.h>

int main(void) {
    static const char text[] =
        "{\"name\": \"alpha\", \"value\": 1, \"children\": [{\"name\": \"beta\"}]}\n"
        "{\"name\": \"gamma\", \"value\": 2, \"children\": [{\"name\": \"delta\"}]}\n"
        "{\"name\": \"omega\", \"value\": 3, \"children\": [{\"name\": \"sigma\"}]}\n";
    /* sizeof counts the terminating zero, which is not part of the text. */
    const size_t text_len = sizeof text - 1;
    /* Worst case: a 6-byte header, 254 entries of one length byte plus 64 letters, and two bytes
       for each text byte, as an escaped FF needs. That is 16516 + 2 * text_len. */
    const size_t capacity = 6 + 65 * 254 + 2 * text_len;
    uint8_t *container = malloc(capacity);
    uint8_t *decoded = malloc(text_len);
    size_t container_len = 0;
    StatusCode status;

    if (container == NULL || decoded == NULL) {
        fputs("out of memory\n", stderr);
        return 1;
    }
    status = vorn_structured_text_encode((const uint8_t *)text, text_len, 254, 0, container, capacity,
                                         &container_len);
    if (status != STATUS_OK) {
        fprintf(stderr, "encode failed with status %d\n", (int)status);
        return 1;
    }
    /* The names repeated across the three lines must save more than the header and dictionary
       cost, so a container no shorter than the text counts as a failure. */
    if (container_len >= text_len || memcmp(container, "STX1", 4) != 0) {
        fprintf(stderr, "unexpected container of %zu bytes\n", container_len);
        return 1;
    }
    status = vorn_structured_text_decode(container, container_len, decoded, text_len);
    /* The status is tested first, so decoded is compared only after a successful decode has filled
       it. */
    if (status != STATUS_OK || memcmp(decoded, text, text_len) != 0) {
        fprintf(stderr, "decode failed with status %d\n", (int)status);
        return 1;
    }
    printf("vorn %s: %zu bytes -> %zu bytes -> %zu bytes\n", VORN_VERSION_STRING, text_len, container_len,
           text_len);
    free(container);
    free(decoded);
    return 0;
}
