// decompress --offset/--length of a regular file: the seekable reader finds
// every block through the streams' indexes and restores the range from the
// blocks that hold it alone.
#pragma once

#include "input_file.hpp"
#include "output_file.hpp"
#include "settings.hpp"
#include "stream_codec.hpp"

namespace vorn_cli {

// Whether 'input' can be read at any offset (a regular file, also as
// standard input).
bool can_seek(const InputFile &input);

// Writes 'range' of the text of 'input' (which can_seek) into 'output',
// with the threads and -M limit of 'settings'. Damaged data that the range
// needs, an index that disagrees with its blocks, or a read that fails
// throws a data error naming the file; text already written stays.
StreamTotals read_range(InputFile &input, ByteSink &output, const Settings &settings, const TextRange &range);

}  // namespace vorn_cli
