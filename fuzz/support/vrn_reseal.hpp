// Makes arbitrary .vrn-like bytes pass every checksum they carry, so that the
// reader is fuzzed on what its checks of lengths, forms and records allow
// rather than on what a checksum happens to refuse (a mutated header would
// otherwise almost never get past its own XXH32). Written from the format's
// description, independently of the library.
#pragma once

#include <cstdint>
#include <vector>

namespace vorn_fuzz {

// Walks the streams in 'data' as far as their headers lead and the bytes
// last, and rewrites in place each stream header's, block header's and
// record's checksum, each block's frames checksum (over the frames the
// header announces, or those that are there), a version 1 file's two
// CRC-32s and a version 5 header's checksum. With 'rebuild_records' set,
// each block header's number and text offset, the index record, the end
// record and a version 5 trailer are also rewritten to agree with the
// blocks as they are. Left alone: the checksum of a block's restored text
// (version 5: of its frames and text) and the content checksums of version
// 2's Zstandard frames, which need the decoded data.
void reseal_streams(std::vector<std::uint8_t> &data, bool rebuild_records);

}  // namespace vorn_fuzz
