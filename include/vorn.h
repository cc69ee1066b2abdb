/*
 * vorn.h - public interface of the vorn structured-text library.
 *
 * vorn prepares structured text (JSON, logs, source code, XML, CSV) for a
 * general-purpose compressor and restores it exactly.  The encoder finds
 * identifiers that recur in a text, stores up to 254 of them in a small
 * dictionary, and replaces each occurrence by a two-byte code.  The result is
 * a self-describing container that any of the decoders below turns back into
 * exactly the bytes that were encoded.  Any byte sequence can be encoded,
 * binary data included.
 *
 * Conventions shared by every function:
 *
 *  - The caller owns every buffer.  The library reads no files or environment
 *    variables, keeps no global state, and writes only into buffers passed to
 *    it.  Every function runs synchronously on the calling thread.
 *
 *  - Arguments are checked first.  A pointer that a function requires must be
 *    non-NULL even when the length that goes with it is 0; a NULL pointer
 *    yields STATUS_INVALID_ARGUMENT before any data is read, any memory is
 *    allocated, or any caller-supplied function is called.
 *
 *  - The container does not record the length of the decoded text.  The host
 *    must store the text's length beside the data (and, for compressed
 *    storage, the container's length too) and pass it to the decoder, which
 *    accepts the container only if it decodes to exactly that many bytes.
 *    No decoder returns STATUS_OUTPUT_TOO_SMALL: a text longer than the stated
 *    length is invalid data.
 *
 *  - For data it does not trust, the host should bound the lengths it passes:
 *    the decoders refuse a length the data can never produce, but a length
 *    the data could produce is reserved in full before decoding.
 *
 *  - Memory exhaustion is not reported as a status.  When the heap refuses a
 *    request the library writes "memory allocation of N bytes failed" and a
 *    newline to standard error and calls abort().
 *
 *  - No exception, error text or log line ever leaves the library; the
 *    status code is the whole report.
 *
 *  - Thread safety: no function keeps shared mutable state, so any function
 *    may run on any number of threads at once, also on the same input, as
 *    long as no two calls write the same output memory.  Different threads may
 *    use different decoders at once; one decoder must not be used by two
 *    threads at once.
 */
#ifndef VORN_H
#define VORN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_VERSION_MAJOR 0
#define VORN_VERSION_MINOR 1
#define VORN_VERSION_PATCH 0
#define VORN_VERSION_STRING "0.1.0"

#if defined(VORN_BUILDING_LIBRARY) && defined(__GNUC__)
#define VORN_API __attribute__((visibility("default")))
#else
#define VORN_API
#endif

/* ========================================================================
 * Status codes
 * ======================================================================== */

/* Every status-returning function returns one of these six values. */
typedef int32_t StatusCode;

enum {
    /* The operation succeeded; every output of the call holds its result. */
    STATUS_OK = 0,
    /* A required pointer is NULL, or chunk_size lies outside 1..16777216. */
    STATUS_INVALID_ARGUMENT = 1,
    /* The input is not a valid container, does not decode to exactly the
     * length given, a streaming decoder has already failed, or compressed
     * data does not match the lengths given. */
    STATUS_INVALID_DATA = 2,
    /* The result was complete but longer than the capacity given for it. */
    STATUS_OUTPUT_TOO_SMALL = 3,
    /* The caller's create function returned NULL. */
    STATUS_CODEC_CREATE_FAILED = 4,
    /* The caller's is-error function reported an error for a code returned
     * by its init or decompress function or, on an otherwise successful
     * call, by its free function. */
    STATUS_CODEC_ERROR = 5
};

/* ========================================================================
 * Container limits
 * ======================================================================== */

/* The most dictionary entries a container carries. */
#define VORN_MAX_DICTIONARY_ENTRIES 254
/* The container's fixed header: the magic "STX1" and a 16-bit entry count. */
#define VORN_CONTAINER_HEADER_LEN 6
/* The shortest and the longest dictionary word, in bytes. */
#define VORN_MIN_ENTRY_LEN 3
#define VORN_MAX_ENTRY_LEN 64
/* In the token stream this byte opens a two-byte code; the code
 * VORN_LITERAL_FF_CODE stands for one literal 0xFF byte, a code below the
 * entry count for that entry's word. */
#define VORN_ESCAPE_BYTE 0xFF
#define VORN_LITERAL_FF_CODE 0xFE
/* The longest container of a text of 'n' bytes, with any 'max_entries': the
 * fixed header, the largest dictionary (a length byte and at most 64 bytes
 * per entry) and every text byte escaped.  Computed in 64 bits. */
#define VORN_CONTAINER_BOUND(n)            \
    ((uint64_t)VORN_CONTAINER_HEADER_LEN + \
     (uint64_t)(VORN_MAX_ENTRY_LEN + 1) * VORN_MAX_DICTIONARY_ENTRIES + 2 * (uint64_t)(n))
/* A two-byte code stands for at most VORN_MAX_ENTRY_LEN text bytes, so a
 * container decodes to at most this many bytes per container byte, and a
 * literal channel (which keeps one byte of each code) to twice as many. */
#define VORN_MAX_TEXT_PER_CONTAINER_BYTE (VORN_MAX_ENTRY_LEN / 2)
#define VORN_MAX_TEXT_PER_LITERAL_BYTE VORN_MAX_ENTRY_LEN

/* ========================================================================
 * Encoding
 * ======================================================================== */

/*
 * vorn_structured_text_encode() chooses a dictionary of recurring identifiers
 * in 'input' and writes a container into 'output'.
 *
 * 'input' and 'input_len' give the text: any bytes, 0 bytes included ('input'
 * must still be non-NULL).  'max_entries' is the most dictionary entries the
 * caller accepts; values above 254 act as 254, and 0 gives a container
 * without entries.  'sample_budget' is the number of input bytes examined
 * when choosing the dictionary: 0, or a value of at least 'input_len', counts
 * the whole text; a smaller value counts three windows taken from the start,
 * middle and end of the text (the whole text is still encoded).  'output'
 * and 'output_capacity' give the buffer for the container; 'output_len'
 * receives the container's length.
 *
 * The container never exceeds 6 + 65 * min(max_entries, 254) + 2 * input_len
 * bytes; a capacity of that size always suffices.  The container depends
 * only on the input bytes, 'max_entries' and 'sample_budget'.
 *
 * Returns:
 *   STATUS_OK               the container is in output[0 .. *output_len).
 *   STATUS_INVALID_ARGUMENT 'input', 'output' or 'output_len' is NULL.
 *   STATUS_OUTPUT_TOO_SMALL the container is longer than 'output_capacity'.
 *
 * On any status other than STATUS_OK, 'output' and '*output_len' are left
 * untouched; the required size is not reported.  'output' may overlap
 * 'input': nothing is written before the input has been read to its end.
 *
 * Memory: while it runs, the call holds from the C heap
 *   - a working buffer of input_len + 6 bytes (it grows only for a container
 *     that is longer), unless the container surely fits 'output' and
 *     'output' does not overlap 'input', in which case it is written there
 *     directly;
 *   - a table of the distinct identifiers counted: 40 to 80 bytes for each
 *     distinct identifier of 3 or more bytes, plus the bytes of those longer
 *     than 16 bytes;
 *   - when the whole text is counted ('sample_budget' 0 or at least
 *     'input_len'), what the counting learned about each identifier, so that
 *     the text is hashed once: input_len / 2 + 2 bytes (2 bytes for each
 *     identifier, of which a text holds at most one per 4 bytes) and at most
 *     64 KiB more.
 * It releases all of it before it returns.  Different threads may encode at
 * once, also the same input.
 */
VORN_API StatusCode vorn_structured_text_encode(const uint8_t *input, size_t input_len, size_t max_entries,
                                                size_t sample_budget, uint8_t *output, size_t output_capacity,
                                                size_t *output_len);

/* ========================================================================
 * One-shot decoding
 * ======================================================================== */

/*
 * vorn_structured_text_decode() decodes a whole container held in memory.
 *
 * 'container' and 'container_len' give the container; any length is
 * accepted (one that is too short is invalid data).  'output' receives
 * exactly 'output_len' bytes, the exact length of the decoded text.
 *
 * Returns:
 *   STATUS_OK               output[0 .. output_len) holds the text.
 *   STATUS_INVALID_ARGUMENT 'container' or 'output' is NULL (also when a
 *                           length is 0).
 *   STATUS_INVALID_DATA     the container is invalid, or does not decode to
 *                           exactly 'output_len' bytes.  A length that the
 *                           container can never produce (more than 32 bytes
 *                           per token-stream byte) is refused before any
 *                           memory is reserved.
 *
 * On any status other than STATUS_OK, 'output' is left untouched: the whole
 * container is checked, and its text measured, before anything is written.
 * 'output' may overlap 'container'; the text is then decoded into a working
 * buffer of 'output_len' bytes and copied out on success.
 */
VORN_API StatusCode vorn_structured_text_decode(const uint8_t *container, size_t container_len,
                                                uint8_t *output, size_t output_len);

/* ========================================================================
 * Streaming decoding
 * ======================================================================== */

/* Opaque streaming decoder.  Callers hold pointers to it only. */
typedef struct StructuredTextDecoder StructuredTextDecoder;

/*
 * vorn_structured_text_decoder_create() returns a new streaming decoder for
 * a text of exactly 'expected_len' bytes (any value, 0 included).  It never
 * returns NULL: allocation failure aborts the process.  The decoder must be
 * released with vorn_structured_text_decoder_free().
 */
VORN_API StructuredTextDecoder *vorn_structured_text_decoder_create(size_t expected_len);

/*
 * vorn_structured_text_decoder_update() feeds the next 'chunk_len' bytes of
 * the container to 'decoder'.  Chunks may have any size, 0 included.  The
 * decoded text is written straight into 'output' at the decoder's running
 * offset (the number of bytes decoded so far).  'output' and
 * 'output_capacity' describe the whole buffer that receives the text, not
 * the room for this call's piece: pass the same buffer and capacity on every
 * call.  The decoder keeps no pointer to 'chunk' or 'output' after the call,
 * and never reads 'output'.
 *
 * Returns:
 *   STATUS_OK               the whole chunk was consumed.
 *   STATUS_INVALID_ARGUMENT 'decoder', 'chunk' or 'output' is NULL (also when
 *                           'chunk_len' is 0); the decoder is not changed.
 *   STATUS_INVALID_DATA     the chunk breaks the container format, or the
 *                           text would exceed 'expected_len' or
 *                           'output_capacity', or the decoder had already
 *                           failed.  The decoder is now poisoned: every later
 *                           update and finish return STATUS_INVALID_DATA.
 *
 * After a failure the bytes written before the failing token stay in
 * 'output'; the token or run that failed writes nothing.
 */
VORN_API StatusCode vorn_structured_text_decoder_update(StructuredTextDecoder *decoder, const uint8_t *chunk,
                                                        size_t chunk_len, uint8_t *output,
                                                        size_t output_capacity);

/*
 * vorn_structured_text_decoder_finish() tells whether the stream fed so far
 * is a complete container that decoded to exactly 'expected_len' bytes.  It
 * changes nothing and may be called any number of times, also between
 * updates.
 *
 * Returns:
 *   STATUS_OK               the stream is complete and valid.
 *   STATUS_INVALID_ARGUMENT 'decoder' is NULL.
 *   STATUS_INVALID_DATA     the stream is incomplete (header or entries cut
 *                           short, an escape byte without its code byte,
 *                           fewer than 'expected_len' bytes decoded) or the
 *                           decoder is poisoned.
 */
VORN_API StatusCode vorn_structured_text_decoder_finish(StructuredTextDecoder *decoder);

/*
 * vorn_structured_text_decoder_free() releases 'decoder' and everything it
 * holds, whatever its state.  If 'decoder' is NULL, nothing happens.
 */
VORN_API void vorn_structured_text_decoder_free(StructuredTextDecoder *decoder);

/* ========================================================================
 * Channels
 * ======================================================================== */

/*
 * vorn_structured_text_split_channels() validates a whole container and
 * separates it into two channels that a compressor can model separately:
 * the literal channel (the container with the code byte of every escape pair
 * taken out; each escape byte 0xFF stays as a marker) and the index channel
 * (those code bytes alone, in order).  The two lengths add up to
 * 'container_len'; capacities of 'container_len' each always suffice.
 *
 * Returns:
 *   STATUS_OK               literal_out[0 .. *literal_len_out) and
 *                           indices_out[0 .. *indices_len_out) hold the
 *                           channels.
 *   STATUS_INVALID_ARGUMENT 'container', 'literal_out', 'literal_len_out',
 *                           'indices_out' or 'indices_len_out' is NULL.
 *   STATUS_INVALID_DATA     the container is invalid (checked before any
 *                           capacity).
 *   STATUS_OUTPUT_TOO_SMALL a channel is longer than its capacity.
 *
 * On any status other than STATUS_OK, neither buffer and neither length
 * output is touched.
 */
VORN_API StatusCode vorn_structured_text_split_channels(const uint8_t *container, size_t container_len,
                                                        uint8_t *literal_out, size_t literal_capacity,
                                                        size_t *literal_len_out, uint8_t *indices_out,
                                                        size_t indices_capacity, size_t *indices_len_out);

/*
 * vorn_structured_text_decode_channels() decodes the text straight from a
 * literal channel and an index channel made by
 * vorn_structured_text_split_channels().  'output' receives exactly
 * 'output_len' bytes, the exact length of the decoded text.
 *
 * Returns:
 *   STATUS_OK               output[0 .. output_len) holds the text.
 *   STATUS_INVALID_ARGUMENT 'literal', 'indices' or 'output' is NULL (also
 *                           when a length is 0).
 *   STATUS_INVALID_DATA     the literal channel's header is invalid, the
 *                           index channel has more or fewer bytes than there
 *                           are markers, an index byte is neither 0xFE nor
 *                           below the entry count, or the text does not have
 *                           exactly 'output_len' bytes.  A length the channels
 *                           can never produce (more than 64 bytes per
 *                           literal-channel byte) is refused before any
 *                           memory is reserved.
 *
 * On any status other than STATUS_OK, 'output' is left untouched.
 */
VORN_API StatusCode vorn_structured_text_decode_channels(const uint8_t *literal, size_t literal_len,
                                                         const uint8_t *indices, size_t indices_len,
                                                         uint8_t *output, size_t output_len);

/* ========================================================================
 * Zstandard-fed decoding
 * ======================================================================== */

/* Output descriptor handed to the decompress function; the layout of
 * ZSTD_outBuffer: destination, its size, bytes written so far. */
typedef struct VornOutBuffer {
    uint8_t *dst;
    size_t size;
    size_t pos;
} VornOutBuffer;

/* Input descriptor handed to the decompress function; the layout of
 * ZSTD_inBuffer: source, its size, bytes consumed so far. */
typedef struct VornInBuffer {
    const uint8_t *src;
    size_t size;
    size_t pos;
} VornInBuffer;

/* The caller's decompressor.  With the Zstandard library these are
 * ZSTD_createDStream, ZSTD_freeDStream, ZSTD_initDStream,
 * ZSTD_decompressStream and ZSTD_isError, cast to these types. */
typedef void *(*VornCreateFn)(void);
typedef size_t (*VornFreeFn)(void *handle);
typedef size_t (*VornInitFn)(void *handle);
typedef size_t (*VornDecompressFn)(void *handle, VornOutBuffer *output, VornInBuffer *input);
typedef uint32_t (*VornIsErrorFn)(size_t code);

/* The range of vorn_structured_text_zstd_decode()'s 'chunk_size'. */
#define VORN_MIN_CHUNK_SIZE 1
#define VORN_MAX_CHUNK_SIZE 16777216

/*
 * vorn_structured_text_zstd_decode() decodes a Zstandard-compressed
 * container in one call, through decompression functions that the caller
 * passes in.  The container is never held whole: it is decompressed into a
 * chunk buffer of at most 'chunk_size' bytes and each piece is fed to a
 * streaming decoder that writes the text into 'output'.
 *
 * 'compressed' and 'compressed_len' hold exactly one frame with the
 * container.  'container_len' is the container's exact length, 'output_len'
 * the text's exact length.  'chunk_size' (1..16777216) bounds the chunk
 * buffer.  The caller's functions are called on this thread in the order
 * create, init, is_error, then pairs of decompress and is_error, then free
 * (exactly once for the handle that create returned), then, on success only,
 * is_error once more for free's code.
 *
 * Returns:
 *   STATUS_OK                  output[0 .. output_len) holds the text.
 *   STATUS_INVALID_ARGUMENT    'compressed', 'output' or a function pointer
 *                              is NULL, or 'chunk_size' is outside
 *                              1..16777216; no caller function is called.
 *   STATUS_CODEC_CREATE_FAILED 'create_fn' returned NULL.
 *   STATUS_CODEC_ERROR         init or decompress reported an error, a
 *                              decompress call reported an output position
 *                              beyond the chunk buffer, or free reported an
 *                              error on an otherwise successful call.
 *   STATUS_INVALID_DATA        the decompressed stream is longer or shorter
 *                              than 'container_len', bytes follow the first
 *                              frame, the frame is cut short, or the
 *                              container is invalid or does not decode to
 *                              exactly 'output_len' bytes.
 *
 * After a failure 'output' may hold part of the text; its content is then
 * unspecified.
 */
VORN_API StatusCode vorn_structured_text_zstd_decode(const uint8_t *compressed, size_t compressed_len,
                                                     size_t container_len, uint8_t *output, size_t output_len,
                                                     size_t chunk_size, VornCreateFn create_fn,
                                                     VornFreeFn free_fn, VornInitFn init_fn,
                                                     VornDecompressFn decompress_fn,
                                                     VornIsErrorFn is_error_fn);

/* ========================================================================
 * Integer transform
 * ======================================================================== */

/*
 * vorn_delta_transpose() treats 'input' as little-endian 32-bit integers,
 * replaces each by its difference from the one before (modulo 2^32; the
 * first is kept as it is) and writes the differences as four byte planes,
 * least significant plane first.  The last input_len % 4 bytes are copied
 * unchanged after the planes.  'output' receives exactly 'input_len' bytes
 * and must not overlap 'input'.  Neither buffer needs any alignment.
 *
 * Returns STATUS_OK, or STATUS_INVALID_ARGUMENT when 'input' or 'output' is
 * NULL (nothing is written then).
 */
VORN_API StatusCode vorn_delta_transpose(const uint8_t *input, size_t input_len, uint8_t *output);

/*
 * vorn_inverse_delta_transpose() undoes vorn_delta_transpose() exactly.
 * Same arguments, same results.
 */
VORN_API StatusCode vorn_inverse_delta_transpose(const uint8_t *input, size_t input_len, uint8_t *output);

#ifdef __cplusplus
}
#endif

#endif /* VORN_H */
