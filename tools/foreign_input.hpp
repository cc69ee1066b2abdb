// Inputs to decompress and test that are not .vrn data: Zstandard frames,
// which the tool restores as zstd would, other compressors' files, which
// are named for what they are, and, with -dcf or --pass-through, anything
// else, which goes through unchanged as zcat -f and zstdcat -f pass it.
#pragma once

#include "input_file.hpp"
#include "output_file.hpp"
#include "settings.hpp"
#include "stream_codec.hpp"

namespace vorn_cli {

enum class Foreign {
    None,         // .vrn data, or data the .vrn reader will name as not .vrn
    Zstd,         // Zstandard frames
    PassThrough,  // not .vrn data: copied unchanged
};

// Looks at the first bytes of 'input' (which later reads still return).
// Another compressor's file is a data error that names it, unless
// 'pass_through'.
Foreign recognise(InputFile &input, bool pass_through);

// Restores Zstandard frames, or copies the input, into 'output'. Damage is a
// data error naming the input.
StreamTotals restore_foreign(Foreign kind, InputFile &input, ByteSink &output);

}  // namespace vorn_cli
