"""The two C libraries: their declarations, and finding and loading them.

Internal to the ``vorn`` package.  The libraries are called through cffi in
ABI mode: nothing is compiled when the package is installed, and calls pass
buffers to C through the buffer protocol (``ffi.from_buffer``).

What the libraries can report about themselves (parameter ranges and
defaults, block sizes, form names) is asked at import time elsewhere in the
package.  What only their headers say -- status and parameter numbers, the
container's limits, the layout of their structs and the prototypes -- is
written once, below; ``python/tests/test_headers.py`` compiles these declarations
against ``include/vorn.h`` and ``include/vornfile.h`` and compares every
number and every struct layout with the headers' own.
"""

from __future__ import annotations

import ctypes.util
import importlib.metadata
import os
import re
from typing import Any, List, Tuple

import cffi

__all__ = ["ffi", "lib", "file_lib", "library_path", "file_library_path", "package_version"]

# Types, status and parameter numbers and limits.  Every integer constant
# here is compared with the header's by the test.
TYPES = """
typedef int32_t StatusCode;
enum {
    STATUS_OK = 0,
    STATUS_INVALID_ARGUMENT = 1,
    STATUS_INVALID_DATA = 2,
    STATUS_OUTPUT_TOO_SMALL = 3,
    STATUS_CODEC_CREATE_FAILED = 4,
    STATUS_CODEC_ERROR = 5
};
#define VORN_MAX_DICTIONARY_ENTRIES 254
#define VORN_CONTAINER_HEADER_LEN 6
#define VORN_MAX_ENTRY_LEN 64
#define VORN_ESCAPE_BYTE 0xFF
#define VORN_MIN_CHUNK_SIZE 1
#define VORN_MAX_CHUNK_SIZE 16777216

typedef struct StructuredTextDecoder StructuredTextDecoder;
typedef struct VornOutBuffer { uint8_t *dst; size_t size; size_t pos; } VornOutBuffer;
typedef struct VornInBuffer { const uint8_t *src; size_t size; size_t pos; } VornInBuffer;
typedef void *(*VornCreateFn)(void);
typedef size_t (*VornFreeFn)(void *handle);
typedef size_t (*VornInitFn)(void *handle);
typedef size_t (*VornDecompressFn)(void *handle, VornOutBuffer *output, VornInBuffer *input);
typedef uint32_t (*VornIsErrorFn)(size_t code);

#define VORNFILE_FORMAT_VERSION 6
typedef int32_t VornfileStatus;
enum {
    VORNFILE_OK = 0,
    VORNFILE_ERROR_INVALID_ARGUMENT = 1,
    VORNFILE_ERROR_UNKNOWN_PARAMETER = 2,
    VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE = 3,
    VORNFILE_ERROR_WRONG_STAGE = 4,
    VORNFILE_ERROR_OUTPUT_TOO_SMALL = 5,
    VORNFILE_ERROR_NOT_VRN = 6,
    VORNFILE_ERROR_UNSUPPORTED_VERSION = 7,
    VORNFILE_ERROR_CORRUPT = 8,
    VORNFILE_ERROR_TRUNCATED = 9,
    VORNFILE_ERROR_TRAILING_DATA = 10,
    VORNFILE_ERROR_BLOCK_TOO_LARGE = 11,
    VORNFILE_ERROR_COMPRESSION_FAILED = 12,
    VORNFILE_ERROR_OUT_OF_MEMORY = 13,
    VORNFILE_ERROR_READ_FAILED = 14,
    VORNFILE_ERROR_WRITE_FAILED = 15
};
enum {
    VORNFILE_FORM_PLAIN = 0,
    VORNFILE_FORM_CONTAINER = 1,
    VORNFILE_FORM_CHANNELS = 2,
    VORNFILE_FORM_NUMERIC = 3,
    VORNFILE_FORM_FIELDS = 4
};
#define VORNFILE_INFO_FORMS 4
#define VORNFILE_PARAM_ZERO_ACCEPTED 1
#define VORNFILE_PARAM_POWERS_OF_TWO 2
typedef enum VornfileCParameter {
    VORNFILE_C_LEVEL = 1,
    VORNFILE_C_THREADS = 2,
    VORNFILE_C_BLOCK_SIZE = 3,
    VORNFILE_C_FORM_POLICY = 4,
    VORNFILE_C_MAX_ENTRIES = 5,
    VORNFILE_C_SAMPLE_BUDGET = 6,
    VORNFILE_C_ELEMENT_SIZE = 7
} VornfileCParameter;
typedef enum VornfileDParameter {
    VORNFILE_D_THREADS = 1,
    VORNFILE_D_MAX_BLOCK_SIZE = 2,
    VORNFILE_D_STOP_AT_STREAM_END = 3
} VornfileDParameter;
typedef struct VornfileParamBounds {
    int64_t lower; int64_t upper; int64_t default_value;
} VornfileParamBounds;
typedef enum VornfileDirective {
    VORNFILE_CONTINUE = 0,
    VORNFILE_FLUSH = 1,
    VORNFILE_END = 2
} VornfileDirective;
typedef struct VornfileCCtx VornfileCCtx;
typedef struct VornfileDCtx VornfileDCtx;
typedef struct VornfileInfo {
    uint32_t format_version;
    uint32_t stream_count;
    uint64_t block_size;
    uint64_t text_len;
    uint64_t data_len;
    uint64_t block_count;
    uint64_t form_blocks[VORNFILE_INFO_FORMS];
    uint64_t form_text[VORNFILE_INFO_FORMS];
} VornfileInfo;
typedef struct VornfileFormCount {
    uint64_t blocks;
    uint64_t text;
} VornfileFormCount;
typedef struct VornfileSource {
    void *opaque;
    int64_t (*read)(void *opaque, uint64_t offset, void *dst, size_t size);
    uint64_t size;
} VornfileSource;
typedef struct VornfileBlockEntry {
    uint64_t data_offset;
    uint64_t data_len;
    uint64_t text_offset;
    uint64_t text_len;
    uint64_t stream;
    uint32_t format_version;
    uint32_t block_size;
    int32_t form;
    uint32_t element_size;
} VornfileBlockEntry;
typedef struct VornfileReader VornfileReader;
"""

# The prototypes of the functions the package calls, as the headers write
# them (the test redeclares them after the headers: C refuses a mismatch).
VORN_FUNCTIONS = """
StatusCode vorn_structured_text_encode(const uint8_t *input, size_t input_len,
    size_t max_entries, size_t sample_budget, uint8_t *output, size_t output_capacity,
    size_t *output_len);
StatusCode vorn_structured_text_decode(const uint8_t *container, size_t container_len,
    uint8_t *output, size_t output_len);
StructuredTextDecoder *vorn_structured_text_decoder_create(size_t expected_len);
StatusCode vorn_structured_text_decoder_update(StructuredTextDecoder *decoder,
    const uint8_t *chunk, size_t chunk_len, uint8_t *output, size_t output_len);
StatusCode vorn_structured_text_decoder_finish(StructuredTextDecoder *decoder);
void vorn_structured_text_decoder_free(StructuredTextDecoder *decoder);
StatusCode vorn_structured_text_split_channels(const uint8_t *container, size_t container_len,
    uint8_t *literal, size_t literal_capacity, size_t *literal_len,
    uint8_t *indices, size_t indices_capacity, size_t *indices_len);
StatusCode vorn_structured_text_decode_channels(const uint8_t *literal, size_t literal_len,
    const uint8_t *indices, size_t indices_len, uint8_t *output, size_t output_len);
StatusCode vorn_structured_text_zstd_decode(const uint8_t *compressed, size_t compressed_len,
    size_t container_len, uint8_t *output, size_t output_len, size_t chunk_size,
    VornCreateFn create_fn, VornFreeFn free_fn, VornInitFn init_fn,
    VornDecompressFn decompress_fn, VornIsErrorFn is_error_fn);
StatusCode vorn_delta_transpose(const uint8_t *input, size_t input_len, uint8_t *output);
StatusCode vorn_inverse_delta_transpose(const uint8_t *input, size_t input_len, uint8_t *output);
"""

VORNFILE_FUNCTIONS = """
const char *vornfile_version_string(void);
const char *vornfile_error_name(VornfileStatus status);
VornfileStatus vornfile_cparam_get_flags(VornfileCParameter parameter, uint32_t *flags);
VornfileStatus vornfile_dparam_get_flags(VornfileDParameter parameter, uint32_t *flags);
VornfileStatus vornfile_cparam_check(VornfileCParameter parameter, int64_t value);
VornfileStatus vornfile_dparam_check(VornfileDParameter parameter, int64_t value);
size_t vornfile_dstream_out_size(void);
VornfileStatus vornfile_cparam_get_bounds(VornfileCParameter parameter,
    VornfileParamBounds *bounds);
VornfileStatus vornfile_dparam_get_bounds(VornfileDParameter parameter,
    VornfileParamBounds *bounds);
size_t vornfile_default_block_size(int level);
const char *vornfile_form_name(int form);
VornfileCCtx *vornfile_cctx_create(void);
void vornfile_cctx_free(VornfileCCtx *cctx);
VornfileStatus vornfile_cctx_set_parameter(VornfileCCtx *cctx, VornfileCParameter parameter,
    int64_t value);
VornfileStatus vornfile_compress_stream(VornfileCCtx *cctx, VornOutBuffer *output,
    VornInBuffer *input, VornfileDirective directive, size_t *pending);
VornfileDCtx *vornfile_dctx_create(void);
void vornfile_dctx_free(VornfileDCtx *dctx);
VornfileStatus vornfile_dctx_set_parameter(VornfileDCtx *dctx, VornfileDParameter parameter,
    int64_t value);
VornfileStatus vornfile_decompress_stream(VornfileDCtx *dctx, VornOutBuffer *output,
    VornInBuffer *input, size_t *pending);
uint64_t vornfile_dctx_refused_block_len(const VornfileDCtx *dctx);
size_t vornfile_compress_bound(size_t text_len, size_t block_size);
VornfileStatus vornfile_cctx_compress(VornfileCCtx *cctx, uint8_t *output,
    size_t output_capacity, const uint8_t *text, size_t text_len, size_t *output_len);
VornfileStatus vornfile_dctx_decompress(VornfileDCtx *dctx, uint8_t *output,
    size_t output_capacity, const uint8_t *data, size_t data_len, size_t *output_len);
VornfileStatus vornfile_get_info(const uint8_t *data, size_t data_len, VornfileInfo *info);
VornfileStatus vornfile_get_form_counts(const uint8_t *data, size_t data_len, VornfileFormCount *counts,
                                        size_t count);
VornfileReader *vornfile_reader_create(void);
void vornfile_reader_free(VornfileReader *reader);
VornfileStatus vornfile_reader_set_parameter(VornfileReader *reader,
    VornfileDParameter parameter, int64_t value);
VornfileStatus vornfile_reader_open(VornfileReader *reader, const VornfileSource *source);
uint64_t vornfile_reader_refused_block_len(const VornfileReader *reader);
uint64_t vornfile_reader_text_len(const VornfileReader *reader);
uint64_t vornfile_reader_block_count(const VornfileReader *reader);
VornfileStatus vornfile_reader_get_block(VornfileReader *reader, uint64_t index,
    VornfileBlockEntry *entry);
VornfileStatus vornfile_reader_read(VornfileReader *reader, uint64_t offset, uint8_t *dst,
    size_t size, size_t *read);
"""

ffi = cffi.FFI()
ffi.cdef(TYPES)
ffi.cdef(VORN_FUNCTIONS)
ffi.cdef(VORNFILE_FUNCTIONS)

# (file names looked for in a folder, soname, environment variable, short name)
_LIBVORN = (("libvorn.so", "libvorn.so.0", "libvorn.dylib", "vorn.dll"), "libvorn.so.0",
            "VORN_LIBRARY", "vorn")
_LIBVORNFILE = (("libvornfile.so", "libvornfile.so.0", "libvornfile.dylib", "vornfile.dll"),
                "libvornfile.so.0", "VORNFILE_LIBRARY", "vornfile")


_Spec = Tuple[Tuple[str, ...], str, str, str]


def _candidates(spec: _Spec, folders: List[str]) -> Tuple[List[str], str]:
    """Where a library is looked for, in order: its environment variable
    (final: a wrong path must not fall back silently to another installed
    copy), then each of ``folders``, then the system's library search path."""
    names, soname, variable, short = spec
    chosen = os.environ.get(variable)
    if chosen:
        return [chosen], variable
    found = []
    for folder in folders:
        for name in names:
            path = os.path.join(folder, name)
            if os.path.exists(path) and path not in found:
                found.append(path)
    found.append(soname)
    system = ctypes.util.find_library(short)
    if system:
        found.append(system)
    where = " or ".join(folders + ["the system library path"])
    return found, where


def _load(spec: _Spec, folders: List[str], declarations: str) -> Tuple[Any, str]:
    """The first candidate of ``spec`` that loads and exports every function
    of ``declarations``, and its path."""
    paths, where = _candidates(spec, folders)
    errors = []
    for path in paths:
        try:
            library = ffi.dlopen(path)
        except OSError as error:
            errors.append("%s: %s" % (path, error))
            continue
        for name in re.findall(r"(\w+)\(", declarations):
            if not hasattr(library, name):
                raise ImportError("%s does not export %s: not a matching lib%s"
                                  % (path, name, spec[3]))
        return library, path
    raise ImportError("cannot load lib%s from %s (%s)" % (spec[3], where, "; ".join(errors)))


_HERE = os.path.dirname(os.path.abspath(__file__))

# libvorn first: libvornfile depends on libvorn.so.0, and the dynamic linker
# meets that dependency with the copy already loaded (it matches loaded
# objects by soname), wherever the two files lie.
lib, library_path = _load(_LIBVORN, [_HERE], VORN_FUNCTIONS)
_folders = [_HERE]
if os.sep in library_path:  # a path, not a bare name the linker searched for
    # Beside libvorn first, so that $VORN_LIBRARY alone picks a build.
    _folders.insert(0, os.path.dirname(os.path.abspath(library_path)))
file_lib, file_library_path = _load(_LIBVORNFILE, _folders, VORNFILE_FUNCTIONS)


def package_version() -> str:
    """The version of this package, which is the version of the libraries
    it was built with: from its installed metadata (setup.py takes it from
    vorn.h), or in a source tree from vorn.h itself."""
    try:
        dist: Any = importlib.metadata.distribution("vorn")
    except importlib.metadata.PackageNotFoundError:
        dist = None
    # Another copy of the package installed elsewhere does not count.
    here = os.path.realpath(_HERE)
    if dist is not None and os.path.realpath(str(dist.locate_file("vorn"))) == here:
        version: str = dist.version
        return version
    header = os.path.join(os.path.dirname(os.path.dirname(_HERE)), "include", "vorn.h")
    try:
        with open(header, encoding="utf-8") as f:
            match = re.search(r'#define VORN_VERSION_STRING "([^"]+)"', f.read())
    except OSError:
        match = None
    return match.group(1) if match else "0+unknown"
