// The opaque handles of vornfile.h, for the entry points of every file in
// this folder: each wraps its context.
#pragma once

#include "file/compress/compress_context.hpp"
#include "file/decompress/decompress_context.hpp"

struct VornfileCCtx {
    vorn::file::CompressContext context;
};

struct VornfileDCtx {
    vorn::file::DecompressContext context;
};
