// Finding every stream and block of a seekable source without reading the
// blocks: version 3 and 4 streams from the end of the source (end record,
// the stream header it leads to, the index record) and version 5 ones (the
// trailer, the header it leads to), one after the other towards the start;
// whatever lies before the last of them that has no index (a version 2
// stream, a version 1 file) walked header by header from the start.
#pragma once

#include "file/format/stream_format.hpp"
#include "file/seek/block_table.hpp"
#include "file/seek/data_source.hpp"

namespace vorn::file {

// Fills 'table' with the streams and blocks of 'source', making every check
// of the records it reads before it uses them, and before the table grows
// by what they announce; each block's text (from its index entry, or its
// header where there is no index) must pass 'limit'. 'scratch' holds what
// is read from a callback source. Returns VORNFILE_OK or the status the
// data earns (those of vornfile_decompress(), VORNFILE_ERROR_READ_FAILED
// and VORNFILE_ERROR_OUT_OF_MEMORY); the table is then unspecified.
VornfileStatus locate_blocks(const DataSource &source, BlockLimit &limit, BlockTable &table,
                             Bytes &scratch) noexcept;

}  // namespace vorn::file
