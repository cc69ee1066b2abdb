/*
 * vornfile.h - public interface of libvornfile, the .vrn file library.
 *
 * libvornfile writes and reads the block-streamed .vrn format: a text of any
 * length is cut into blocks, each block is stored in the form that suits it
 * (the text itself, the vorn container, its two channels, or a numeric
 * layout of fixed-size numbers) and compressed with Zstandard, and the
 * blocks follow one another in a stream that can be written to a pipe and
 * read from a pipe.
 * Blocks are independent, so they are compressed and decompressed on several
 * threads at once; the bytes written are the same for every thread count.
 * docs/FILE-FORMAT.md describes the format byte by byte.
 *
 * The interface follows Zstandard's streaming API: a compression context and
 * a decompression context, each with parameters set one at a time and fed
 * and drained through in/out buffer descriptors in pieces of any size, and a
 * one-shot pair for whole buffers.  Every function returns a status code;
 * vornfile_error_name() names each one.
 *
 * Conventions:
 *
 *  - Argument order, as in Zstandard's API: the context or reader first;
 *    then, in the whole-buffer calls, the output and its capacity before
 *    the input and its length (libvorn's vorn.h puts the input first); the
 *    pointers that receive lengths last.  Buffers in pieces travel in
 *    VornInBuffer/VornOutBuffer descriptors.
 *
 *  - Pointers: a pointer that comes with a length may be NULL when that
 *    length is 0 (a buffer descriptor's 'src'/'dst' when its size is 0,
 *    'data' with 'data_len' 0), as Zstandard allows; this differs from
 *    vorn.h, which wants every buffer non-NULL.  Every other pointer a
 *    function needs must be non-NULL, or the call returns
 *    VORNFILE_ERROR_INVALID_ARGUMENT before it reads any data, reserves any
 *    memory or calls any function of the caller's (a function that returns
 *    no status says what it returns instead).  The optional outputs
 *    ('pending') may be NULL, and the free functions accept NULL.
 *
 *  - Growth: later versions add forms, policies, parameters, status codes
 *    and functions; the numbers given here keep their meaning and the
 *    structs their layout, while VORNFILE_FORMS and the parameters' bounds
 *    grow.  A program should expect forms, policies and statuses it does
 *    not know (vornfile_form_name() and vornfile_error_name() name every
 *    one), and count blocks by form with vornfile_get_form_counts(), whose
 *    array the caller sizes, rather than with VornfileInfo's arrays, which
 *    keep the first four forms.  Names kept from earlier versions are
 *    gathered under "Deprecated names" at the end.
 *
 *  - The caller owns every buffer it passes; the library keeps no pointer to
 *    one after a call returns, except the source a reader reads (see
 *    "Random access").  Contexts and readers own their memory and threads
 *    and release them in the matching free function.
 *
 *  - Memory: a context keeps what it holds for its lifetime and reuses it
 *    from block to block and stream to stream (buffers of a block's size sit
 *    on 2 MiB boundaries), so
 *    that in steady state it takes no fresh pages.  With B the block size
 *    and T the thread count:
 *      compression: T + 1 blocks of text in flight (T + 2 from two threads
 *      on) and each one's stored form (about its compressed size); per
 *      thread a Zstandard compression context (a few MiB up to level 16,
 *      far more at the highest levels), the encoder's working memory
 *      (about 1.25 B) and the buffers of the intermediate forms (about 3 B
 *      for a block stored as a container); and 8 bytes per block written,
 *      for the stream's index;
 *      decompression: T + 1 jobs (T + 2 from two threads on), each a
 *      block's compressed bytes and its text; per thread a Zstandard
 *      decompression context (a few hundred KiB) and the buffer of the
 *      block's intermediate form (up to 2 B).
 *    When the heap refuses the library's own working memory, the library
 *    writes "memory allocation of N bytes failed" and a newline to standard
 *    error and calls abort(), as libvorn does; memory that the data asks for
 *    (a block's frames, its text) is reserved only as the data shows it is
 *    needed, and when it cannot be had the call fails with
 *    VORNFILE_ERROR_OUT_OF_MEMORY instead.
 *
 *  - Threads: the contexts start a worker thread whenever a block is ready
 *    and every worker is busy, up to the thread count (so a stream of few
 *    blocks starts no more threads than it has blocks), and keep them, idle
 *    between streams, with the memory each holds (its Zstandard contexts
 *    and working buffers), until the thread count changes or
 *    vornfile_cctx_free()/vornfile_dctx_free() stops them.  A whole buffer
 *    of one block is compressed on the calling thread, where a thread would
 *    cost more than it saves.  Different threads may use different contexts at once; one
 *    context must not be used by two threads at once.  Every other function
 *    may run on any number of threads at once.
 *
 *  - Data that is not trusted: a decompression context refuses blocks whose
 *    text is longer than VORNFILE_D_MAX_BLOCK_SIZE, checks every header
 *    field and checksum before it uses it, and reserves memory for a block
 *    only as its bytes arrive and once its frames have passed their
 *    checksum.  Each block's restored text is checked against the checksum
 *    in its header before any of it is delivered.  The caller should still
 *    not act on output before the stream has ended cleanly (pending reaches
 *    0), since a stream may be cut short or damaged further on.
 */
#ifndef VORNFILE_H
#define VORNFILE_H

#include <stddef.h>
#include <stdint.h>

#include "vorn.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version; CMake reads these lines. */
#define VORNFILE_VERSION_MAJOR 0
#define VORNFILE_VERSION_MINOR 2
#define VORNFILE_VERSION_PATCH 0
#define VORNFILE_VERSION_STRING "0.2.0"
/* One number that orders versions: 10000 * major + 100 * minor + patch. */
#define VORNFILE_VERSION_NUMBER \
    (VORNFILE_VERSION_MAJOR * 10000 + VORNFILE_VERSION_MINOR * 100 + VORNFILE_VERSION_PATCH)

#if defined(VORNFILE_BUILDING_LIBRARY) && defined(__GNUC__)
#define VORNFILE_API __attribute__((visibility("default")))
#else
#define VORNFILE_API
#endif

/* The version of the library that runs, which may be newer than the header
 * a program was built with: VORNFILE_VERSION_NUMBER and
 * VORNFILE_VERSION_STRING as the library was built.  The string is static
 * and never NULL. */
VORNFILE_API unsigned vornfile_version_number(void);
VORNFILE_API const char *vornfile_version_string(void);

/* The newest .vrn format version that this library writes: version 5 for a
 * stream of at most one block, version 6 for longer ones.  It reads
 * versions 1 to 6. */
#define VORNFILE_FORMAT_VERSION 6

/* Default block size at levels 1..16: the length of text each block holds.
 * Higher levels, whose Zstandard window is 8 MiB and more, default to four
 * windows: 32 MiB at levels 17..19, 128 MiB at 20, 256 MiB at 21 and 22. */
#define VORNFILE_DEFAULT_BLOCK_SIZE (8u << 20)
#define VORNFILE_MIN_BLOCK_SIZE (64u << 10)
#define VORNFILE_MAX_BLOCK_SIZE (256u << 20)

/* ========================================================================
 * Status codes
 * ======================================================================== */

typedef int32_t VornfileStatus;

enum {
    /* The call succeeded. */
    VORNFILE_OK = 0,
    /* A required pointer is NULL. */
    VORNFILE_ERROR_INVALID_ARGUMENT = 1,
    /* The parameter is not one this context knows. */
    VORNFILE_ERROR_UNKNOWN_PARAMETER = 2,
    /* The parameter's value lies outside its range. */
    VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE = 3,
    /* Parameters may change only between streams, and a stream that ended
     * takes no more input until the context is reset or a new stream starts;
     * a reader's parameters change only while it has no source open, and it
     * reads only while it has one. */
    VORNFILE_ERROR_WRONG_STAGE = 4,
    /* A one-shot result does not fit the capacity given. */
    VORNFILE_ERROR_OUTPUT_TOO_SMALL = 5,
    /* The data does not start with the .vrn magic. */
    VORNFILE_ERROR_NOT_VRN = 6,
    /* The data is a .vrn stream of a format version this library cannot read. */
    VORNFILE_ERROR_UNSUPPORTED_VERSION = 7,
    /* A header field or a checksum is wrong, or a block does not decode to
     * exactly the text its header announces. */
    VORNFILE_ERROR_CORRUPT = 8,
    /* The data ends inside a stream. */
    VORNFILE_ERROR_TRUNCATED = 9,
    /* Bytes follow the end of a stream that do not begin another stream. */
    VORNFILE_ERROR_TRAILING_DATA = 10,
    /* A block holds more text than the decompression context accepts
     * (VORNFILE_D_MAX_BLOCK_SIZE). */
    VORNFILE_ERROR_BLOCK_TOO_LARGE = 11,
    /* Zstandard or the encoder failed on data that should compress; not
     * expected in practice. */
    VORNFILE_ERROR_COMPRESSION_FAILED = 12,
    /* The memory that a block of the data needs (its frames, its text) could
     * not be reserved.  The library's own working memory is not reported
     * this way: see "Memory" above. */
    VORNFILE_ERROR_OUT_OF_MEMORY = 13,
    /* The caller's read function reported an error, or a reader's source
     * did not deliver bytes inside the size it declared. */
    VORNFILE_ERROR_READ_FAILED = 14,
    /* The caller's write function reported an error. */
    VORNFILE_ERROR_WRITE_FAILED = 15
};

/* A short English name of 'status', such as "corrupt data"; never NULL.
 * Unknown values give "unknown status". */
VORNFILE_API const char *vornfile_error_name(VornfileStatus status);

/* ========================================================================
 * Forms and parameters
 * ======================================================================== */

/* The forms a block can be stored in; a block's header holds its form. */
typedef enum VornfileForm {
    VORNFILE_FORM_PLAIN = 0,     /* one frame of the text itself */
    VORNFILE_FORM_CONTAINER = 1, /* one frame of the vorn container */
    VORNFILE_FORM_CHANNELS = 2,  /* two frames: literal channel, index channel */
    VORNFILE_FORM_NUMERIC = 3,   /* one frame of the text as numbers of a fixed size, laid
                                    out for the compressor (for example as byte planes of
                                    the differences of successive values) */
    VORNFILE_FORM_FIELDS = 4     /* structured text (JSON) taken apart: a skeleton and the
                                    values of each key in streams of their own, numbers as
                                    numbers; two frames (format versions 4 to 6) */
} VornfileForm;
/* The number of forms this header knows, numbered from 0.  It grows when a
 * form is added; VornfileInfo's arrays do not (VORNFILE_INFO_FORMS). */
#define VORNFILE_FORMS 5

/* How a compression context picks each block's form (the values of
 * VORNFILE_C_FORM_POLICY). */
typedef enum VornfilePolicy {
    /* From cheap evidence: whether the encoder found dictionary entries, and
     * trial compressions of samples of the block in each candidate form; when
     * two forms come out close, both are compressed in full and the smaller
     * is kept.  The default. */
    VORNFILE_POLICY_AUTO = 0,
    /* Compress every form in full and keep the smallest (slow). */
    VORNFILE_POLICY_EXHAUSTIVE = 1,
    /* Always the form the policy is named for.  For VORNFILE_POLICY_NUMERIC,
     * the layout the numeric probe ranks best for VORNFILE_C_ELEMENT_SIZE,
     * or without an element size the differences of 32-bit integers in byte
     * planes. */
    VORNFILE_POLICY_PLAIN = 2,
    VORNFILE_POLICY_CONTAINER = 3,
    VORNFILE_POLICY_CHANNELS = 4,
    VORNFILE_POLICY_NUMERIC = 5,
    /* A block that the fields form cannot hold is stored plainly. */
    VORNFILE_POLICY_FIELDS = 6
} VornfilePolicy;

/* Compression parameters.  Each may be set while no stream is in progress:
 * after vornfile_cctx_create(), after a stream was ended with VORNFILE_END,
 * or after vornfile_cctx_reset(). */
typedef enum VornfileCParameter {
    /* Zstandard level, -131072..22 (default 3), as in Zstandard: 0 means the
     * default, levels below 1 are its fast levels (its --fast=N is -N), at
     * which the automatic policy never takes the container forms (encoding
     * the container costs more time than those levels save).  Levels 20..22
     * need far more memory. */
    VORNFILE_C_LEVEL = 1,
    /* Worker threads, 0..256; 0 (the default) means one per processor core.
     * The output is the same for every value. */
    VORNFILE_C_THREADS = 2,
    /* Text bytes per block, VORNFILE_MIN_BLOCK_SIZE..VORNFILE_MAX_BLOCK_SIZE,
     * or 0 (the default) for the level's default: VORNFILE_DEFAULT_BLOCK_SIZE
     * up to level 16, more above (see VORNFILE_DEFAULT_BLOCK_SIZE). */
    VORNFILE_C_BLOCK_SIZE = 3,
    /* A VornfilePolicy (default VORNFILE_POLICY_AUTO). */
    VORNFILE_C_FORM_POLICY = 4,
    /* Most dictionary entries per block, 0..254 (default 254). */
    VORNFILE_C_MAX_ENTRIES = 5,
    /* Bytes of each block that the encoder samples to choose its dictionary
     * (a value of at least the block size counts the whole block); 0, the
     * default, takes the level's (vornfile_level_get_params()): samples at
     * the fast levels, where counting the whole block costs more time than
     * its better dictionary is worth, the whole block above them. */
    VORNFILE_C_SAMPLE_BUDGET = 6,
    /* The size in bytes of the numbers the input holds, if the caller knows
     * it (the item size of an array): 1, 2, 4 or 8, or 0 (the default) for
     * unknown.  With a size, each block is also tried in the numeric form's
     * layouts for numbers of that size and of 2, 4 or 8 times it (records of
     * equal fields, such as pairs of offsets, are often best taken whole);
     * with VORNFILE_POLICY_NUMERIC, the numeric form takes the best of those
     * layouts.  Without one, binary blocks and blocks that look like 32-bit
     * integers are tried at every size.  A block's numbers are counted from
     * its start, which lies at a multiple of the block size (every default
     * block size is a multiple of 8) unless VORNFILE_FLUSH ended the block
     * before it early. */
    VORNFILE_C_ELEMENT_SIZE = 7
} VornfileCParameter;

/* Decompression parameters; set them while no stream is in progress. */
typedef enum VornfileDParameter {
    /* Worker threads, 0..256; 0 (the default) means one per processor core. */
    VORNFILE_D_THREADS = 1,
    /* Largest block text accepted, in bytes, VORNFILE_MIN_BLOCK_SIZE..
     * VORNFILE_MAX_BLOCK_SIZE (default VORNFILE_MAX_BLOCK_SIZE).  Each block
     * is judged by the text its header (or, for a reader, its index entry)
     * says it holds, not by its stream's nominal block size, so a short
     * text is read under a small limit whatever block size wrote it.  A
     * block that holds more fails with VORNFILE_ERROR_BLOCK_TOO_LARGE before
     * any memory is reserved for it; vornfile_dctx_refused_block_len() and
     * vornfile_reader_refused_block_len() then tell how much it holds. */
    VORNFILE_D_MAX_BLOCK_SIZE = 2,
    /* 0 (the default) or 1.  With 1, vornfile_decompress_stream() stops at
     * the end of each stream, as Zstandard's ZSTD_decompressStream() stops
     * at the end of a frame and liblzma's decoder does without
     * LZMA_CONCATENATED: the call that takes a stream's end record takes
     * no byte after it, waits for the stream's blocks while their text has
     * room, and returns with '*pending' 0 once all of the text is out and
     * 'input->pos' at the first byte after the stream.  The caller then
     * knows where the stream ended and may keep what follows for itself; a
     * next call given those bytes reads them as the next stream.  With 0,
     * streams one after the other are read as one text.  The whole-buffer
     * and caller-I/O calls and the seekable reader read every stream
     * either way. */
    VORNFILE_D_STOP_AT_STREAM_END = 3
} VornfileDParameter;

/* The range and default of a parameter, as the contexts check them. */
typedef struct VornfileParamBounds {
    int64_t lower;         /* the smallest value accepted */
    int64_t upper;         /* the largest value accepted */
    int64_t default_value; /* the value a new context has */
} VornfileParamBounds;

/* Fills '*bounds' for a compression or decompression parameter.  Returns
 * VORNFILE_OK, VORNFILE_ERROR_INVALID_ARGUMENT ('bounds' NULL) or
 * VORNFILE_ERROR_UNKNOWN_PARAMETER ('*bounds' untouched).  Some parameters
 * accept a value outside the range, or refuse some inside it: their flags
 * say which, and vornfile_cparam_check()/vornfile_dparam_check() decide. */
VORNFILE_API VornfileStatus vornfile_cparam_get_bounds(VornfileCParameter parameter,
                                                       VornfileParamBounds *bounds);
VORNFILE_API VornfileStatus vornfile_dparam_get_bounds(VornfileDParameter parameter,
                                                       VornfileParamBounds *bounds);

/* The rules of a parameter beyond its bounds, as bits of the flags that
 * vornfile_cparam_get_flags() reports.  Later versions may add bits. */
/* 0 is accepted besides the range, and means "the default" (the block
 * size's 0: by the level). */
#define VORNFILE_PARAM_ZERO_ACCEPTED 1u
/* Within the range only 0 and powers of two are accepted (the element
 * size: 0, 1, 2, 4 or 8). */
#define VORNFILE_PARAM_POWERS_OF_TWO 2u

/* Fills '*flags' with the VORNFILE_PARAM_* bits of a parameter (0: its
 * range says all).  Returns VORNFILE_OK, VORNFILE_ERROR_INVALID_ARGUMENT
 * ('flags' NULL) or VORNFILE_ERROR_UNKNOWN_PARAMETER ('*flags' untouched). */
VORNFILE_API VornfileStatus vornfile_cparam_get_flags(VornfileCParameter parameter, uint32_t *flags);
VORNFILE_API VornfileStatus vornfile_dparam_get_flags(VornfileDParameter parameter, uint32_t *flags);

/* Whether the contexts take 'value' for 'parameter', by the same rule that
 * vornfile_cctx_set_parameter() and vornfile_dctx_set_parameter() apply:
 * VORNFILE_OK, VORNFILE_ERROR_UNKNOWN_PARAMETER or
 * VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE.  Hosts check values given by
 * users with it instead of repeating the rules. */
VORNFILE_API VornfileStatus vornfile_cparam_check(VornfileCParameter parameter, int64_t value);
VORNFILE_API VornfileStatus vornfile_dparam_check(VornfileDParameter parameter, int64_t value);

/* The block size a stream gets at 'level' when VORNFILE_C_BLOCK_SIZE is 0;
 * 0 when 'level' lies outside the levels' range. */
VORNFILE_API size_t vornfile_default_block_size(int level);

/* The name of a form (a VornfileForm), such as "container"; NULL for a
 * value that names no form.  The names are the ones the tool and the Python
 * package show. */
VORNFILE_API const char *vornfile_form_name(int form);

/* What a compression level sets beside Zstandard's own parameters: the
 * defaults that a context takes at that level for the parameters left at
 * 0, and the rule by which VORNFILE_POLICY_AUTO weighs the container forms. */
typedef struct VornfileLevelParams {
    /* Text bytes per block when VORNFILE_C_BLOCK_SIZE is 0. */
    uint64_t block_size;
    /* Bytes of each block counted to choose its dictionary when
     * VORNFILE_C_SAMPLE_BUDGET is 0; 0 counts the whole block. */
    uint64_t sample_budget;
    /* The automatic choice takes a container form only where it is
     * estimated smaller than the plain form by at least this share of the
     * plain form's size (0.03 for 3 %): what encoding the container costs
     * in time is worth that much at this level.  1 or more: no container is
     * made at this level. */
    double worthwhile_gain;
    /* The Zstandard level of the automatic choice's quick probes. */
    int32_t probe_level;
} VornfileLevelParams;

/* Fills '*params' with what 'level' sets; 0 stands for the default level,
 * as for VORNFILE_C_LEVEL.  Returns VORNFILE_OK,
 * VORNFILE_ERROR_INVALID_ARGUMENT ('params' NULL) or
 * VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE ('level' outside the range that
 * vornfile_cparam_get_bounds() gives for VORNFILE_C_LEVEL); on failure
 * '*params' is untouched.  Any thread may call it at any time. */
VORNFILE_API VornfileStatus vornfile_level_get_params(int level, VornfileLevelParams *params);

/* ========================================================================
 * Streaming compression
 * ======================================================================== */

typedef struct VornfileCCtx VornfileCCtx;

/* A new compression context with default parameters.  Never NULL. */
VORNFILE_API VornfileCCtx *vornfile_cctx_create(void);

/* Stops the context's threads and releases it.  If 'cctx' is NULL, nothing
 * happens. */
VORNFILE_API void vornfile_cctx_free(VornfileCCtx *cctx);

/* Sets one parameter.  Returns VORNFILE_OK, VORNFILE_ERROR_INVALID_ARGUMENT
 * ('cctx' NULL), VORNFILE_ERROR_UNKNOWN_PARAMETER,
 * VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE or VORNFILE_ERROR_WRONG_STAGE (a
 * stream is in progress); on failure the parameter keeps its value. */
VORNFILE_API VornfileStatus vornfile_cctx_set_parameter(VornfileCCtx *cctx, VornfileCParameter parameter,
                                                        int64_t value);

/* Abandons the stream in progress, if any, and keeps the parameters. */
VORNFILE_API VornfileStatus vornfile_cctx_reset(VornfileCCtx *cctx);

/*
 * Buffer sizes for vornfile_compress_stream() that keep the calls few: any
 * sizes work, and smaller ones only mean more calls.  The context copies
 * input into the block it fills, so vornfile_cstream_in_size() is the
 * default block size (VORNFILE_DEFAULT_BLOCK_SIZE): a full input buffer
 * fills one block.  vornfile_cstream_out_size() holds a block of that size
 * stored plain with its header (Zstandard's bound for the text, and the
 * stream's header before the first block), the largest a block of the
 * automatic choice usually is, so that a call hands out a whole block.
 * At levels whose blocks are larger, larger buffers save calls in
 * proportion.
 */
VORNFILE_API size_t vornfile_cstream_in_size(void);
VORNFILE_API size_t vornfile_cstream_out_size(void);

/* How vornfile_compress_stream() treats the input it is given. */
typedef enum VornfileDirective {
    /* Collect input; blocks are compressed as they fill. */
    VORNFILE_CONTINUE = 0,
    /* Also close the current block early and deliver everything given so
     * far.  Short blocks compress less well: use it only when a reader must
     * see the data now. */
    VORNFILE_FLUSH = 1,
    /* The input is complete: close the last block and write the end record. */
    VORNFILE_END = 2
} VornfileDirective;

/*
 * vornfile_compress_stream() consumes input from 'input' (advancing
 * input->pos) and writes compressed bytes into 'output' (advancing
 * output->pos).  It returns when all of the input is consumed and no output
 * is ready, or when 'output' is full.  It blocks while the work in flight
 * is at its limit (about threads + 1 blocks), waiting for the oldest block.
 *
 * '*pending' (if 'pending' is not NULL) receives the number of compressed
 * bytes that are ready but did not fit, or 1 when work is still in flight.
 * With VORNFILE_END or VORNFILE_FLUSH, call again (with more output room)
 * until it is 0: then the stream is complete (END) or everything given so
 * far has been written (FLUSH).  After END completes, the next call starts a
 * new stream with the parameters then set.  Once the stream's end record is
 * being written (a call with END found every block done, or ended a stream
 * of one block or none), the stream takes no more input: a call that gives
 * some returns VORNFILE_ERROR_WRONG_STAGE
 * and takes none (the stream stays intact), and a call without input
 * delivers the rest of the stream, whatever its directive.
 *
 * Returns VORNFILE_OK, VORNFILE_ERROR_INVALID_ARGUMENT (a NULL pointer among
 * 'cctx', 'output', 'input', or a buffer whose pos exceeds its size, or
 * an unknown directive), VORNFILE_ERROR_WRONG_STAGE (input given while the
 * end record is being written) or VORNFILE_ERROR_COMPRESSION_FAILED.  After
 * any other error the stream is abandoned: reset the context to start again.
 */
VORNFILE_API VornfileStatus vornfile_compress_stream(VornfileCCtx *cctx, VornOutBuffer *output,
                                                     VornInBuffer *input, VornfileDirective directive,
                                                     size_t *pending);

/* ========================================================================
 * Streaming decompression
 * ======================================================================== */

typedef struct VornfileDCtx VornfileDCtx;

/* A new decompression context with default parameters.  Never NULL. */
VORNFILE_API VornfileDCtx *vornfile_dctx_create(void);

/* Stops the context's threads and releases it.  If 'dctx' is NULL, nothing
 * happens. */
VORNFILE_API void vornfile_dctx_free(VornfileDCtx *dctx);

/* Sets one parameter; the same results as vornfile_cctx_set_parameter().
 * Parameters may be set while no stream is in progress: after
 * vornfile_dctx_create() or vornfile_dctx_reset(), after a whole-buffer or
 * caller-I/O call, and between streams of vornfile_decompress_stream()
 * (once '*pending' was 0 and no byte of a next stream was given); a stream
 * in progress, or one that failed and was not reset, gives
 * VORNFILE_ERROR_WRONG_STAGE. */
VORNFILE_API VornfileStatus vornfile_dctx_set_parameter(VornfileDCtx *dctx, VornfileDParameter parameter,
                                                        int64_t value);

/* The text length of the block that 'dctx' refused with
 * VORNFILE_ERROR_BLOCK_TOO_LARGE: the smallest VORNFILE_D_MAX_BLOCK_SIZE
 * that accepts that block (later blocks may need more).  0 when the last
 * stream or call ended otherwise, after vornfile_dctx_reset(), or when
 * 'dctx' is NULL.  The text lengths are checked header fields, so the
 * figure is one that the data announces, not one that was reserved. */
VORNFILE_API uint64_t vornfile_dctx_refused_block_len(const VornfileDCtx *dctx);

/* Abandons the stream in progress, if any, and keeps the parameters. */
VORNFILE_API VornfileStatus vornfile_dctx_reset(VornfileDCtx *dctx);

/*
 * Buffer sizes for vornfile_decompress_stream() that keep the calls few; any
 * sizes work.  The context collects each block's stored bytes before it
 * decodes the block and then hands out the block's text, so
 * vornfile_dstream_in_size() is vornfile_cstream_out_size() (a block of the
 * default size, stored plain, with its header) and
 * vornfile_dstream_out_size() the default block size: a call then takes in
 * a block and hands out its text.
 */
VORNFILE_API size_t vornfile_dstream_in_size(void);
VORNFILE_API size_t vornfile_dstream_out_size(void);

/*
 * vornfile_decompress_stream() consumes .vrn data from 'input' and writes
 * the restored text into 'output'.  Streams of format versions 2 and 3 are
 * read block by block in bounded memory; a version 1 file is collected
 * whole and checked before its text is delivered (it is one block: its
 * text counts against VORNFILE_D_MAX_BLOCK_SIZE).  Several streams written
 * one after the other decode as one text, the concatenation of theirs,
 * unless VORNFILE_D_STOP_AT_STREAM_END is set (see there).
 *
 * Bytes after a stream's end that do not begin another stream are refused
 * only once the stream's text is out: the call that meets them first
 * delivers the text of every block read (waiting for them while 'output'
 * has room; when it fills, the call returns VORNFILE_OK and a later one
 * goes on), then returns VORNFILE_ERROR_TRAILING_DATA with 'input->pos' at
 * the first of those bytes, so that the caller knows where the data ended.
 * (Bytes that match the start of the magic and came in an earlier call
 * were taken by that call.)
 *
 * '*pending' (if not NULL) receives 0 when the data so far ends exactly at
 * the end of a stream and all of its text has been written; otherwise a
 * positive number (a hint of how many more input bytes are wanted, or 1).
 * A caller that reaches the end of its input with '*pending' not 0 holds a
 * truncated stream.
 *
 * Returns VORNFILE_OK or an error: VORNFILE_ERROR_INVALID_ARGUMENT,
 * VORNFILE_ERROR_NOT_VRN, VORNFILE_ERROR_UNSUPPORTED_VERSION,
 * VORNFILE_ERROR_CORRUPT, VORNFILE_ERROR_BLOCK_TOO_LARGE or
 * VORNFILE_ERROR_TRAILING_DATA.  After an error the context keeps returning
 * it until it is reset; text written before the error stays in 'output'.
 */
VORNFILE_API VornfileStatus vornfile_decompress_stream(VornfileDCtx *dctx, VornOutBuffer *output,
                                                       VornInBuffer *input, size_t *pending);

/* ========================================================================
 * Streaming through the caller's read and write functions
 * ======================================================================== */

/*
 * Where a context reads and writes when it runs the input and output
 * itself: the library then reads straight into its blocks and writes
 * straight from them, with no copy through buffers of the caller's, and
 * the caller's thread does the reading and writing while the worker
 * threads compress or decode.
 *
 * 'read' copies up to 'size' bytes of input into 'dst' and returns how many
 * it copied: at least 1 and at most 'size', or 0 only at the end of the
 * input, or a negative value on an error.  'write' writes all of 'size'
 * bytes and returns 0, or a nonzero value on an error.  Neither is asked
 * for 0 bytes, and 'read' is not called again once it returned 0 or an
 * error.  Both are called on the thread that called
 * vornfile_compress_io()/vornfile_decompress_io(), one call at a time, with
 * 'opaque' as their first argument.  They must not call the context, except
 * vornfile_cctx_get_info(), which then tells what was written so far.
 */
typedef struct VornfileIO {
    void *opaque;
    int64_t (*read)(void *opaque, uint8_t *dst, size_t size);
    int (*write)(void *opaque, const uint8_t *src, size_t size);
} VornfileIO;

/*
 * vornfile_compress_io() reads the input to its end and writes it as one
 * stream with the parameters of 'cctx' (any stream in progress there is
 * abandoned): the same bytes as vornfile_compress_stream() would give.
 * Returns VORNFILE_OK, VORNFILE_ERROR_INVALID_ARGUMENT (a NULL pointer),
 * VORNFILE_ERROR_READ_FAILED ('read' returned a negative value, or more
 * than it was asked for: a count the library cannot trust),
 * VORNFILE_ERROR_WRITE_FAILED ('write' returned nonzero) or
 * VORNFILE_ERROR_COMPRESSION_FAILED; after an error, what was written
 * stays written and the context is ready for the next stream.
 */
VORNFILE_API VornfileStatus vornfile_compress_io(VornfileCCtx *cctx, const VornfileIO *io);

/*
 * vornfile_decompress_io() reads .vrn data to the end of the input and
 * writes the text of every stream in it, in order, with the parameters of
 * 'dctx' (any stream in progress there is abandoned).  The text of a block
 * is written only after the whole block was checked.  Returns VORNFILE_OK,
 * the errors of vornfile_decompress_stream(), VORNFILE_ERROR_TRUNCATED (the
 * input ends inside a stream, or is empty), VORNFILE_ERROR_OUT_OF_MEMORY,
 * VORNFILE_ERROR_READ_FAILED or VORNFILE_ERROR_WRITE_FAILED; after an error
 * the text written before it stays written (so do not act on it before
 * the call returns VORNFILE_OK).
 */
VORNFILE_API VornfileStatus vornfile_decompress_io(VornfileDCtx *dctx, const VornfileIO *io);

/* ========================================================================
 * Whole buffers
 * ======================================================================== */

/* The largest stream that compressing 'text_len' bytes can produce, with
 * any block size of at least 'block_size' (0: the default) and any form.
 * Returns SIZE_MAX when that does not fit in a size_t. */
VORNFILE_API size_t vornfile_compress_bound(size_t text_len, size_t block_size);

/*
 * vornfile_compress() compresses 'text' into one stream at 'level' with
 * every other parameter at its default (threads: one per core).
 * vornfile_cctx_compress() uses the parameters of 'cctx' (any stream in
 * progress there is abandoned).  '*output_len' receives the stream's
 * length.  Returns VORNFILE_OK, VORNFILE_ERROR_INVALID_ARGUMENT,
 * VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE (level), VORNFILE_ERROR_OUTPUT_TOO_SMALL
 * (nothing useful is in 'output' then, and '*output_len' is not written) or
 * VORNFILE_ERROR_COMPRESSION_FAILED.  A capacity of
 * vornfile_compress_bound(text_len, 0) always suffices at the default
 * block size.
 */
VORNFILE_API VornfileStatus vornfile_compress(uint8_t *output, size_t output_capacity, const uint8_t *text,
                                              size_t text_len, int level, size_t *output_len);
VORNFILE_API VornfileStatus vornfile_cctx_compress(VornfileCCtx *cctx, uint8_t *output,
                                                   size_t output_capacity, const uint8_t *text,
                                                   size_t text_len, size_t *output_len);

/*
 * vornfile_decompress() restores the text of the stream or streams in
 * 'data', which must end exactly where the last stream ends.
 * vornfile_dctx_decompress() uses the parameters of 'dctx'.  '*output_len'
 * receives the text's length.  Returns VORNFILE_OK, the errors of
 * vornfile_decompress_stream(), VORNFILE_ERROR_TRUNCATED (the data ends
 * inside a stream), or VORNFILE_ERROR_OUTPUT_TOO_SMALL.  On failure the
 * content of 'output' is unspecified and '*output_len' is not written.
 */
VORNFILE_API VornfileStatus vornfile_decompress(uint8_t *output, size_t output_capacity, const uint8_t *data,
                                                size_t data_len, size_t *output_len);
VORNFILE_API VornfileStatus vornfile_dctx_decompress(VornfileDCtx *dctx, uint8_t *output,
                                                     size_t output_capacity, const uint8_t *data,
                                                     size_t data_len, size_t *output_len);

/* ========================================================================
 * Looking inside
 * ======================================================================== */

/* The forms that VornfileInfo's arrays count.  It stays 4 as forms are
 * added, so that the struct keeps its layout for programs built with it. */
#define VORNFILE_INFO_FORMS 4

/* What vornfile_get_info() finds in a buffer of .vrn data.  Blocks of every
 * form count in 'block_count' and 'text_len'; the arrays count the forms
 * below VORNFILE_INFO_FORMS only, and vornfile_get_form_counts() counts
 * every form. */
typedef struct VornfileInfo {
    uint32_t format_version;                   /* of the first stream: 1 to 6 */
    uint32_t stream_count;                     /* streams one after the other */
    uint64_t block_size;                       /* nominal block size of the first stream (0: versions 1, 5) */
    uint64_t text_len;                         /* length of the restored text */
    uint64_t data_len;                         /* bytes of .vrn data examined: all of 'data' */
    uint64_t block_count;                      /* blocks of every stream (a version 1 file counts as one) */
    uint64_t form_blocks[VORNFILE_INFO_FORMS]; /* blocks stored in each of forms 0..3 */
    uint64_t form_text[VORNFILE_INFO_FORMS];   /* text bytes stored in each of forms 0..3 */
} VornfileInfo;

/* The blocks stored in one form, and the text they hold. */
typedef struct VornfileFormCount {
    uint64_t blocks;
    uint64_t text;
} VornfileFormCount;

/*
 * vornfile_get_info() walks the headers of every block in 'data' without
 * decompressing anything, checking every header checksum and the end
 * records, and fills '*info'.  'data' must end exactly where the last
 * stream ends.  Returns VORNFILE_OK, VORNFILE_ERROR_INVALID_ARGUMENT,
 * VORNFILE_ERROR_NOT_VRN, VORNFILE_ERROR_UNSUPPORTED_VERSION,
 * VORNFILE_ERROR_CORRUPT, VORNFILE_ERROR_TRUNCATED or
 * VORNFILE_ERROR_TRAILING_DATA; '*info' is written only on success.
 * Frames are not checked: vornfile_decompress_stream() does that.
 */
VORNFILE_API VornfileStatus vornfile_get_info(const uint8_t *data, size_t data_len, VornfileInfo *info);

/*
 * vornfile_cctx_get_info() tells what the context's current stream (or,
 * between streams, the last one) holds so far, as vornfile_get_info() would
 * read it from the bytes delivered: the blocks written and the form of each,
 * their text, and the bytes handed out ('data_len'). Returns VORNFILE_OK or
 * VORNFILE_ERROR_INVALID_ARGUMENT (a NULL pointer).
 */
VORNFILE_API VornfileStatus vornfile_cctx_get_info(const VornfileCCtx *cctx, VornfileInfo *info);

/*
 * vornfile_get_form_counts() reads the headers of 'data' as
 * vornfile_get_info() does and fills counts[0 .. count), one entry per form
 * number: the caller's array decides how many forms are answered, so a
 * program built with this header passes VORNFILE_FORMS and keeps working
 * with a library that knows more forms.  Forms past the ones this
 * library knows get zeros ('counts' may be NULL when 'count' is 0).
 * vornfile_cctx_get_form_counts() counts the context's current or last
 * stream, as vornfile_cctx_get_info() does.  They return the statuses of
 * vornfile_get_info() and vornfile_cctx_get_info(); 'counts' is written
 * only on success.
 */
VORNFILE_API VornfileStatus vornfile_get_form_counts(const uint8_t *data, size_t data_len,
                                                     VornfileFormCount *counts, size_t count);
VORNFILE_API VornfileStatus vornfile_cctx_get_form_counts(const VornfileCCtx *cctx, VornfileFormCount *counts,
                                                          size_t count);

/* ========================================================================
 * Random access
 * ======================================================================== */

/*
 * A reader restores any range of the text of .vrn data held in a seekable
 * source, reading and decompressing only the blocks that hold the range.
 *
 * Opening a source reads no block: a version 3 stream is found from the end
 * of the source in three small reads (its end record, the stream header at
 * the start the end record gives, and its index record), then the stream
 * before it the same way.  Streams of version 2, which have no index, and
 * version 1 files are found by walking their headers from the start of the
 * source: one small read per block.  Every record is checked before it is
 * used, and a count or length that the source's bytes cannot hold is
 * refused before memory is reserved for it.  docs/FILE-FORMAT.md says
 * exactly what is read and checked.
 *
 * Each block a read needs is checked in full, as the streaming reader checks
 * it (header, frames checksum, text checksum), and against its index entry:
 * its number in the stream, where its text starts, and its stored and text
 * lengths.  A damaged index, or one that disagrees with the blocks read, is
 * refused with VORNFILE_ERROR_CORRUPT, never read as text at the wrong
 * place.
 *
 * Memory: 16 bytes per block and about 40 per stream that holds text; while
 * a source opens, the index record of one stream (8 bytes per block); while
 * a read runs, about (threads + 2) blocks and, for a source of callbacks,
 * their stored bytes; and the last block that a read used in part, so that
 * small reads one after the other decode each block once.  A block that
 * lies whole inside the range is decoded straight into the caller's buffer.
 * A version 1 file is one block: its text counts against
 * VORNFILE_D_MAX_BLOCK_SIZE like any block's.
 *
 * Threads: a read that spans several blocks decodes them on the reader's
 * worker threads (VORNFILE_D_THREADS), started with the first read and
 * stopped in vornfile_reader_reset() or vornfile_reader_free().  Different
 * threads may use different readers at once, also over one source if its
 * read function allows that; one reader must not be used by two threads at
 * once.
 */

/*
 * A source of .vrn data that a reader reads at any offset.  'read' copies
 * up to 'size' bytes found at 'offset' into 'dst' and returns how many it
 * copied, or a negative value on failure.  It may copy fewer bytes than
 * asked (the reader asks again for the rest) but must copy at least one;
 * the reader only asks for bytes that lie inside [0, size).  'read' is
 * called only on the thread that called the reader's function, never on
 * the reader's workers, and not after that function returned.
 */
typedef struct VornfileSource {
    void *opaque; /* handed to 'read' as it is */
    int64_t (*read)(void *opaque, uint64_t offset, void *dst, size_t size);
    uint64_t size; /* the length of the data, in bytes */
} VornfileSource;

/* Where one block lies, as vornfile_reader_get_block() reports it. */
typedef struct VornfileBlockEntry {
    uint64_t data_offset;    /* the first byte of its header in the source
                                (for version 1, of the file) */
    uint64_t data_len;       /* its header and frames, in bytes */
    uint64_t text_offset;    /* where its text starts in the whole text */
    uint64_t text_len;       /* bytes of text it holds */
    uint64_t stream;         /* which stream holds it, 0 for the first (streams
                                without text count too) */
    uint32_t format_version; /* of that stream: 1 to 6 */
    uint32_t block_size;     /* that stream's nominal block size; 0 for versions 1 and 5 */
    int32_t form;            /* VORNFILE_FORM_*, from the block's header */
    uint32_t element_size;   /* numeric form: bytes per number; otherwise 0 */
} VornfileBlockEntry;

typedef struct VornfileReader VornfileReader;

/* A new reader with default parameters and no source.  Never NULL. */
VORNFILE_API VornfileReader *vornfile_reader_create(void);

/* Closes the reader's source, stops its threads and releases it.  If
 * 'reader' is NULL, nothing happens. */
VORNFILE_API void vornfile_reader_free(VornfileReader *reader);

/* Sets one decompression parameter: VORNFILE_D_THREADS, the worker threads
 * of reads that span several blocks, or VORNFILE_D_MAX_BLOCK_SIZE, the
 * largest block (and version 1 text) that opening accepts, each judged by
 * the text it holds.  VORNFILE_D_STOP_AT_STREAM_END is taken and has no
 * effect: a reader reads every stream of its source.  Returns
 * VORNFILE_OK, VORNFILE_ERROR_INVALID_ARGUMENT ('reader' NULL),
 * VORNFILE_ERROR_UNKNOWN_PARAMETER, VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE or
 * VORNFILE_ERROR_WRONG_STAGE (a source is open: reset the reader first); on
 * failure the parameter keeps its value. */
VORNFILE_API VornfileStatus vornfile_reader_set_parameter(VornfileReader *reader,
                                                          VornfileDParameter parameter, int64_t value);

/* The text length of the block that the last vornfile_reader_open() of
 * 'reader' refused with VORNFILE_ERROR_BLOCK_TOO_LARGE (its index entry's,
 * or its header's where the stream has no index; for a version 1 file, its
 * text): the smallest VORNFILE_D_MAX_BLOCK_SIZE that accepts that block.
 * 0 when the last open ended otherwise, after vornfile_reader_reset(), or
 * when 'reader' is NULL. */
VORNFILE_API uint64_t vornfile_reader_refused_block_len(const VornfileReader *reader);

/* Closes the source, if any, stops the reader's threads and keeps the
 * parameters.  Returns VORNFILE_OK or VORNFILE_ERROR_INVALID_ARGUMENT. */
VORNFILE_API VornfileStatus vornfile_reader_reset(VornfileReader *reader);

/*
 * vornfile_reader_open() opens '*source' for reading (a source already open
 * is closed first); the reader keeps a copy of '*source', whose 'opaque'
 * must stay usable until the reader is reset, opened again or freed.
 * vornfile_reader_open_memory() opens the 'size' bytes at 'data', which the
 * reader reads in place: they must stay unchanged until then.
 *
 * The data must be one or more .vrn streams that end exactly where the
 * source ends, as for vornfile_decompress().  Returns VORNFILE_OK,
 * VORNFILE_ERROR_INVALID_ARGUMENT ('reader' or 'source' NULL, 'read' NULL,
 * or 'data' NULL with 'size' not 0), VORNFILE_ERROR_NOT_VRN,
 * VORNFILE_ERROR_UNSUPPORTED_VERSION, VORNFILE_ERROR_CORRUPT,
 * VORNFILE_ERROR_TRUNCATED, VORNFILE_ERROR_TRAILING_DATA,
 * VORNFILE_ERROR_BLOCK_TOO_LARGE, VORNFILE_ERROR_READ_FAILED or
 * VORNFILE_ERROR_OUT_OF_MEMORY (the index of the source's blocks cannot be
 * held).  On failure the reader has no source open.  A damaged block that
 * opening does not read is found by the first read that needs it.
 */
VORNFILE_API VornfileStatus vornfile_reader_open(VornfileReader *reader, const VornfileSource *source);
VORNFILE_API VornfileStatus vornfile_reader_open_memory(VornfileReader *reader, const uint8_t *data,
                                                        size_t size);

/* The length of the open source's whole text, and its number of blocks (a
 * version 1 file counts as one, as in VornfileInfo); 0 when 'reader' is
 * NULL or has no source open. */
VORNFILE_API uint64_t vornfile_reader_text_len(const VornfileReader *reader);
VORNFILE_API uint64_t vornfile_reader_block_count(const VornfileReader *reader);

/*
 * vornfile_reader_get_block() fills '*entry' for block 'index' (0 ..
 * block count - 1, in the order of the text).  It reads the block's header
 * from the source for its form and checks it against the index.  Returns
 * VORNFILE_OK, VORNFILE_ERROR_INVALID_ARGUMENT ('reader' or 'entry' NULL,
 * 'index' out of range), VORNFILE_ERROR_WRONG_STAGE (no source open),
 * VORNFILE_ERROR_CORRUPT, VORNFILE_ERROR_READ_FAILED or
 * VORNFILE_ERROR_OUT_OF_MEMORY; '*entry' is written only on success.
 */
VORNFILE_API VornfileStatus vornfile_reader_get_block(VornfileReader *reader, uint64_t index,
                                                      VornfileBlockEntry *entry);

/*
 * vornfile_reader_read() restores the text from 'offset' on into 'dst':
 * 'size' bytes, or fewer where the text ends first (none from an offset at
 * or past its end).  '*read' receives how many bytes were written.  Only
 * the blocks that hold the range are read from the source and decoded, on
 * the reader's threads when there are several, except one that the last
 * read used in part and kept.
 *
 * Returns VORNFILE_OK, VORNFILE_ERROR_INVALID_ARGUMENT ('reader' or 'read'
 * NULL, or 'dst' NULL with 'size' not 0), VORNFILE_ERROR_WRONG_STAGE (no
 * source open), VORNFILE_ERROR_CORRUPT (a block the range needs, or its
 * index entry, is damaged), VORNFILE_ERROR_READ_FAILED or
 * VORNFILE_ERROR_OUT_OF_MEMORY.  On failure '*read' is 0 and the content of
 * dst[0 .. size) is unspecified; the source stays open, and other ranges
 * may still be read.  On success the bytes of 'dst' past '*read' are left
 * untouched.
 */
VORNFILE_API VornfileStatus vornfile_reader_read(VornfileReader *reader, uint64_t offset, uint8_t *dst,
                                                 size_t size, size_t *read);

/* ========================================================================
 * Deprecated names
 * ======================================================================== */

/* Earlier names, kept so that programs written with them keep compiling;
 * new code uses the names they stand for.  Define VORNFILE_NO_DEPRECATED
 * to leave them out. */
#ifndef VORNFILE_NO_DEPRECATED
/* The numeric form and its policy, from when the form held one layout,
 * the differences of 32-bit integers. */
#define VORNFILE_FORM_DELTA VORNFILE_FORM_NUMERIC
#define VORNFILE_POLICY_DELTA VORNFILE_POLICY_NUMERIC
/* The size of VornfileInfo's arrays, under the name they were declared
 * with: it stays 4, so that programs that index the arrays by it keep
 * indexing inside them.  The number of forms is VORNFILE_FORMS. */
#define VORNFILE_FORM_COUNT VORNFILE_INFO_FORMS
#endif

#ifdef __cplusplus
}
#endif

#endif /* VORNFILE_H */
